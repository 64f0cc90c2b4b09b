/*
 * Implements a copy-on-write string list whose rows are shared pointers to immutable strings, so
 * lists, listings and kept replies can hold the same rows without copying them. TSharedRows holds
 * one snapshot of rows and can build and cache the JSON array text for it. TWebStrings points at a
 * TSharedRows and, through Own(), copies it before any change whenever another holder shares it.
 * Every change bumps version_, and changes that shift or drop existing rows also bump resets_. The
 * name=value helpers match names case-insensitively in ASCII.
 */
#include "web/forms/WebStrings.h"

#include "platform/AsciiText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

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

TSharedRows::TSharedRows(std::vector<std::string> lines) {
  rows_.reserve(lines.size());
  for (auto& l : lines) rows_.push_back(std::make_shared<const std::string>(std::move(l)));
}

// Each line equal to one of the previous snapshot's rows takes that row's pointer, so unchanged
// rows stay the same objects. For example, with previous {"a","b"} and lines {"b","c"}, "b" reuses
// the old pointer and "c" gets a new string. When previous holds duplicates, emplace keeps the
// first. The map's keys view previous's strings, which the caller's pointer keeps alive for the
// whole loop.
std::shared_ptr<const TSharedRows> TSharedRows::Next(const std::shared_ptr<const TSharedRows>& previous,
                                                     std::vector<std::string> lines) {
  std::unordered_map<std::string_view, const TRow*> had;
  if (previous) {
    had.reserve(previous->rows_.size());
    for (const auto& r : previous->rows_) had.emplace(*r, &r);
  }
  std::vector<TRow> rows;
  rows.reserve(lines.size());
  for (auto& l : lines) {
    auto it = had.find(l);
    rows.push_back(it != had.end() ? *it->second : std::make_shared<const std::string>(std::move(l)));
  }
  return std::make_shared<const TSharedRows>(std::move(rows));
}

std::vector<std::string> TSharedRows::Lines() const {
  std::vector<std::string> out;
  out.reserve(rows_.size());
  for (const auto& r : rows_) out.push_back(*r);
  return out;
}

bool TSharedRows::Same(const std::vector<std::string>& lines) const {
  return std::equal(rows_.begin(), rows_.end(), lines.begin(), lines.end(),
                    [](const TRow& r, const std::string& l) { return *r == l; });
}

// The text is cached only weakly, so it lives as long as some caller holds it. With KeepJson(true)
// it is also pinned in keptJson_. Invalid UTF-8 in a row is replaced rather than throwing.
std::shared_ptr<const std::string> TSharedRows::Json() const {
  std::lock_guard lock(jsonMutex_);
  auto json = json_.lock();
  if (!json) {
    // Each row as its own JSON string, joined as the array's dump joins them.
    std::string text = "[";
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (i) text += ',';
      text += nlohmann::json(*rows_[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    text += ']';
    json = std::make_shared<const std::string>(std::move(text));
    json_ = json;
  }
  if (keepJson_) keptJson_ = json;
  return json;
}

void TSharedRows::KeepJson(bool keep) const {
  std::lock_guard lock(jsonMutex_);
  keepJson_ = keep;
  if (!keep) keptJson_.reset();
}

// Own() calls this before changing rows in place, so a cached or pinned text never outlives the
// rows it was built from.
void TSharedRows::ForgetJson() {
  std::lock_guard lock(jsonMutex_);
  keepJson_ = false;
  keptJson_.reset();
  json_.reset();
}

TWebStrings::TWebStrings(std::initializer_list<std::string> lines)
    : rows_(std::make_shared<TSharedRows>(std::vector<std::string>(lines))) {}

const std::vector<TRow>& TWebStrings::Rows() const {
  static const std::vector<TRow> kNone;
  return rows_ ? rows_->rows_ : kNone;
}

std::vector<std::string> TWebStrings::Lines() const { return rows_ ? rows_->Lines() : std::vector<std::string>(); }

// A shared snapshot is copied as a vector of pointers: the row strings stay shared, which is
// allowed because they are immutable.
std::vector<TRow>& TWebStrings::Own() {
  // Changed in place only when no other list, listing or kept reply holds the rows.
  if (!rows_) {
    rows_ = std::make_shared<TSharedRows>(std::vector<TRow>());
  } else if (rows_.use_count() > 1) {
    rows_ = std::make_shared<TSharedRows>(rows_->rows_);
  } else {
    rows_->ForgetJson();
  }
  return rows_->rows_;
}

const std::string& TWebStrings::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return *Rows()[static_cast<std::size_t>(index)];
}

void TWebStrings::Put(int index, std::string value) {
  if (index < 0 || index >= Count()) throw EListError(index);
  Own()[static_cast<std::size_t>(index)] = std::make_shared<const std::string>(std::move(value));
  ++version_;
}

int TWebStrings::Add(std::string line) {
  Own().push_back(std::make_shared<const std::string>(std::move(line)));
  ++version_;
  return Count() - 1;
}

void TWebStrings::Insert(int index, std::string line) {
  if (index < 0 || index > Count()) throw EListError(index);
  auto& lines = Own();
  lines.insert(lines.begin() + index, std::make_shared<const std::string>(std::move(line)));
  ++version_;
  // resets_ counts only inserts that shift rows already there. With Count 3, inserting at 3 leaves
  // index 3 == Count()-1 and no reset; inserting at 1 resets.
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
  const auto& rows = Rows();
  auto it = std::find_if(rows.begin(), rows.end(), [line](const TRow& r) { return *r == line; });
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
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

// An empty list returns a fresh empty snapshot on each call and does not store it.
std::shared_ptr<const TSharedRows> TWebStrings::Shared() const {
  if (!rows_) return std::make_shared<const TSharedRows>(std::vector<std::string>());
  return rows_;
}

// Lines without '=' never match, and the first match wins; "Key=1" matches the name "key".
int TWebStrings::IndexOfName(std::string_view name) const {
  const auto& rows = Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string& l = *rows[i];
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
  std::string_view l = *Rows()[static_cast<std::size_t>(i)];
  // IndexOfName only returns lines containing '=', so this offset is in range. The value is
  // everything after the first '=': "a=b=c" gives "b=c".
  return l.substr(l.find('=') + 1);
}

// The replaced line takes the name as passed: "Key=1" after SetValue("key","2") becomes "key=2".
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

// An index out of range throws EListError through operator[]; a line without '=' has an empty
// name.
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

// Rows are joined with '\n' and there is no trailing newline, so an empty list gives "".
std::string TWebStrings::Text() const {
  std::string out;
  const auto& rows = Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += '\n';
    out += *rows[i];
  }
  return out;
}

}  // namespace web
