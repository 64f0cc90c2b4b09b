#pragma once
// A folder search as the recorder lists its folders: a
// wildcard mask ("*" and "?") matched without regard to letter case, attributes mapped from
// Linux, and entries returned in name order compared without regard to case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Attribute bits of a found entry.
enum FileAttribute : std::uint32_t {
  faReadOnly = 0x01,   // the owner may not write
  faHidden = 0x02,     // the name starts with "."
  faDirectory = 0x10,
  faArchive = 0x20,    // every entry that is not a directory
  faSymLink = 0x400,   // the entry is a symbolic link (followed for the other bits)
};

struct FolderEntry {
  std::string name;  // the name alone, without the folder
  std::uint32_t attributes = 0;
};

// True when `name` matches `mask`: "*" any run of characters, "?" one character, other
// characters compared case-insensitively (ASCII letters).
bool MatchesMask(std::string_view name, std::string_view mask);

// Orders names as a listing does: case-insensitively, then by bytes for a stable result.
bool NameLess(std::string_view a, std::string_view b);

// Every entry of `folder` (not "." and "..") whose name matches `mask`, in name order.
// nullopt when the folder cannot be read (missing, not a folder, no rights).
std::optional<std::vector<FolderEntry>> FindEntries(const std::string& folder, std::string_view mask);

}  // namespace platform
