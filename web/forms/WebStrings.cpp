#include "web/forms/WebStrings.h"

#include "platform/AsciiText.h"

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

TWebStrings::TWebStrings(std::initializer_list<std::string> lines) : lines_(lines) {}

const std::string& TWebStrings::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return lines_[static_cast<std::size_t>(index)];
}

void TWebStrings::Put(int index, std::string value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  lines_[static_cast<std::size_t>(index)] = std::move(value);
  ++version_;
}

int TWebStrings::Add(std::string line) {
  lines_.push_back(std::move(line));
  ++version_;
  return Count() - 1;
}

void TWebStrings::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) throw EListError(index);
  lines_.insert(lines_.begin() + index, std::move(line));
  ++version_;
  if (index < Count() - 1) ++resets_;
}

void TWebStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(index);
  lines_.erase(lines_.begin() + index);
  ++version_;
  ++resets_;
}

void TWebStrings::Clear() {
  lines_.clear();
  ++version_;
  ++resets_;
}

int TWebStrings::IndexOf(std::string_view line) const {
  auto it = std::find(lines_.begin(), lines_.end(), line);
  return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
}

void TWebStrings::Assign(std::vector<std::string> lines) {
  lines_ = std::move(lines);
  ++version_;
  ++resets_;
}

int TWebStrings::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& l = lines_[i];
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
  std::string_view l = lines_[static_cast<std::size_t>(i)];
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
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

}  // namespace web
