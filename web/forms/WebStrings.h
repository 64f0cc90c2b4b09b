// A string list: the rows of a list control and the name=value parameters of an event.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A read or write of a row that does not exist (no row selected, or an index past the end).
class EListError : public std::out_of_range {
 public:
  explicit EListError(int index);
  int Index() const { return index_; }

 private:
  int index_;
};

// One row: an immutable string that several listings (and the lists showing them) hold at once.
using TRow = std::shared_ptr<const std::string>;

// Rows that many lists show at once (a folder's listing in every page of it): held once, never
// changed. Listings of a changing folder share the strings of the names they have in common, so a
// listing that differs from the one before by a name costs a pointer a row.
class TSharedRows {
 public:
  explicit TSharedRows(std::vector<std::string> lines);
  explicit TSharedRows(std::vector<TRow> rows) : rows_(std::move(rows)) {}
  // The rows of `lines`, holding the strings of `previous` for the lines it has too.
  static std::shared_ptr<const TSharedRows> Next(const std::shared_ptr<const TSharedRows>& previous,
                                                 std::vector<std::string> lines);

  std::size_t Count() const { return rows_.size(); }
  const std::string& operator[](std::size_t index) const { return *rows_[index]; }
  const std::vector<TRow>& Rows() const { return rows_; }
  std::vector<std::string> Lines() const;
  bool Same(const std::vector<std::string>& lines) const;

  // The rows as a JSON array, as a reply writes them. Made when asked and kept only while someone
  // holds it, or while KeepJson is on (the listing that pages of a folder show now).
  std::shared_ptr<const std::string> Json() const;
  void KeepJson(bool keep) const;

 private:
  friend class TWebStrings;
  void ForgetJson();  // its only holder changes the rows in place
  std::vector<TRow> rows_;
  mutable std::mutex jsonMutex_;
  mutable bool keepJson_ = false;
  mutable std::shared_ptr<const std::string> keptJson_;
  mutable std::weak_ptr<const std::string> json_;
};

class TWebStrings {
 public:
  TWebStrings() = default;
  TWebStrings(std::initializer_list<std::string> lines);

  int Count() const { return static_cast<int>(Rows().size()); }
  // Raise EListError("List index out of bounds (%d)") for an index outside 0..Count()-1.
  const std::string& operator[](int index) const;
  const std::string& Strings(int index) const { return (*this)[index]; }
  void Put(int index, std::string value);

  int Add(std::string line);
  void Insert(int index, std::string line);
  void Delete(int index);
  void Clear();
  int IndexOf(std::string_view line) const;  // -1 when absent; exact match
  void Assign(std::vector<std::string> lines);
  // Shows `rows` without a copy; a later change makes the list a copy of its own first.
  void Assign(std::shared_ptr<const TSharedRows> rows);
  // The rows as they are held now, shareable with other lists.
  std::shared_ptr<const TSharedRows> Shared() const;
  // Whether another holder (another list, a folder's listing) has these rows too.
  bool IsShared() const { return rows_.use_count() > 1; }

  // name=value rows. Names are compared without regard to ASCII case.
  int IndexOfName(std::string_view name) const;        // -1 when absent
  std::string Values(std::string_view name) const;      // "" when absent (copy)
  std::string_view ValueView(std::string_view name) const;  // view into the row
  void SetValue(std::string_view name, std::string_view value);
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;

  // A copy of the rows.
  std::vector<std::string> Lines() const;
  // Rows joined with "\n" (no trailing line break), like the Text of a string list.
  std::string Text() const;

  // Grows on every change; controls send their rows to the page when it moved.
  std::uint64_t Version() const { return version_; }
  // Grows when rows are removed, replaced or moved (not when added at the end or changed in
  // place): a list's selection does not survive it.
  std::uint64_t Resets() const { return resets_; }

 private:
  const std::vector<TRow>& Rows() const;
  // The rows for a change: a copy of their own when they are shared (a copy of the pointers).
  std::vector<TRow>& Own();
  std::shared_ptr<TSharedRows> rows_;
  std::uint64_t version_ = 0;
  std::uint64_t resets_ = 0;
};

}  // namespace web
