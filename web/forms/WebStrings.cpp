#include "web/forms/WebStrings.h"

#include "platform/AsciiText.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace web {

namespace {

using platform::EqualsIgnoreAsciiCase;

std::string ListErrorText(int index) {
  return "List index out of bounds (" + std::to_string(index) + ")";
}
std::string_view NamePart(std::string_view line) {
  auto eq = line.find('=');
  return eq == std::string_view::npos ? line : line.substr(0, eq);
}
}  // namespace

EListError::EListError(int index) : std::out_of_range(ListErrorText(index)), index_(index) {}

const std::shared_ptr<const std::string>& TSharedRows::Json() const {
  std::call_once(jsonOnce_, [this] {
    json_ = std::make_shared<const std::string>(
        nlohmann::json(lines_).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
  return json_;
}

TWebStrings::TWebStrings(std::initializer_list<std::string> lines)
    : rows_(std::make_shared<TSharedRows>(std::vector<std::string>(lines))) {}

const std::vector<std::string>& TWebStrings::Lines() const {
  static const std::vector<std::string> kNone;
  return rows_ ? rows_->lines_ : kNone;
}

std::vector<std::string>& TWebStrings::Own() {
  // Changed in place only when no other list holds the rows and no reply holds their JSON.
  if (!rows_) {
    rows_ = std::make_shared<TSharedRows>(std::vector<std::string>());
  } else if (rows_.use_count() > 1) {
    rows_ = std::make_shared<TSharedRows>(rows_->lines_);
  } else if (rows_->json_) {
    rows_ = std::make_shared<TSharedRows>(std::move(rows_->lines_));
  }
  return rows_->lines_;
}

const std::string& TWebStrings::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return Lines()[static_cast<std::size_t>(index)];
}

void TWebStrings::Put(int index, std::string value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  Own()[static_cast<std::size_t>(index)] = std::move(value);
  ++version_;
}

int TWebStrings::Add(std::string line) {
  Own().push_back(std::move(line));
  ++version_;
  return Count() - 1;
}

void TWebStrings::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) throw EListError(index);
  auto& lines = Own();
  lines.insert(lines.begin() + index, std::move(line));
  ++version_;
  if (index < Count() - 1) ++resets_;
}

void TWebStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(index);
  auto& lines = Own();
  lines.erase(lines.begin() + index);
  ++version_;
  ++resets_;
}

void TWebStrings::Clear() {
  rows_.reset();
  ++version_;
  ++resets_;
}

int TWebStrings::IndexOf(std::string_view line) const {
  const auto& lines = Lines();
  auto it = std::find(lines.begin(), lines.end(), line);
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

void TWebStrings::Assign(std::vector<std::string> lines) {
  rows_ = std::make_shared<TSharedRows>(std::move(lines));
  ++version_;
  ++resets_;
}

void TWebStrings::Assign(std::shared_ptr<const TSharedRows> rows) {
  // Never changed in place while another holder has them (Own() copies first).
  rows_ = std::const_pointer_cast<TSharedRows>(std::move(rows));
  ++version_;
  ++resets_;
}

std::shared_ptr<const TSharedRows> TWebStrings::Shared() const {
  if (!rows_) return std::make_shared<const TSharedRows>(std::vector<std::string>());
  return rows_;
}

int TWebStrings::IndexOfName(std::string_view name) const {
  const auto& lines = Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    auto eq = l.find('=');
    if (eq != std::string::npos && EqualsIgnoreAsciiCase(std::string_view(l).substr(0, eq), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TWebStrings::Values(std::string_view name) const { return std::string(ValueView(name)); }

std::string_view TWebStrings::ValueView(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return {};
  std::string_view l = Lines()[static_cast<std::size_t>(i)];
  return l.substr(l.find('=') + 1);
}

void TWebStrings::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append("=").append(value);
  if (i < 0) {
    Add(std::move(line));
  } else {
    Put(i, std::move(line));
  }
}

std::string TWebStrings::Names(int index) const {
  const std::string& l = (*this)[index];
  if (l.find('=') == std::string::npos) return {};
  return std::string(NamePart(l));
}

std::string TWebStrings::ValueFromIndex(int index) const {
  const std::string& l = (*this)[index];
  auto eq = l.find('=');
  return eq == std::string::npos ? std::string() : l.substr(eq + 1);
}

std::string TWebStrings::Text() const {
  std::string out;
  const auto& lines = Lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace web
