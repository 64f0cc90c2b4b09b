/*
 * Lists a folder the way the recorder's listings want it. FindEntries reads each entry with
 * opendir and readdir, keeps only the names MatchesMask accepts, maps lstat and stat results to
 * FileAttribute bits, and sorts the result with NameLess. In MatchesMask, "?" steps over a whole
 * UTF-8 sequence through CharLength, while literal characters are compared one byte at a time
 * after AsciiLower.
 */
#include "platform/FolderSearch.h"

#include "platform/AsciiText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace platform {
namespace {

// One UTF-8 character's length at s[i], so that "?" stands for a character, not a byte.
std::size_t CharLength(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the expected length: 110xxxxx gives two, 1110xxxx three and 11110xxx four,
  // while a stray continuation byte counts as one. Example: 0xC3 0xA9 gives n 2.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  std::size_t len = 1;
  // Only continuation bytes that are really present are counted, so a sequence cut short by the
  // end of the name or by an ASCII byte gives a shorter length and never reads past s.size().
  while (len < n && i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) {
    ++len;
  }
  return len;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Iterative wildcard match with one backtrack point for the last "*".
  std::size_t n = 0, m = 0;
  // starMask is the mask position of the last "*" seen (npos before any) and starName is the name
  // position that star has swallowed up to. A later "*" replaces both, so only the last star is
  // ever retried.
  std::size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      ++m;
      n += CharLength(name, n);
    } else if (m < mask.size() && AsciiLower(mask[m]) == AsciiLower(name[n])) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      // On a mismatch after a star, the star swallows one more character of the name and matching
      // restarts just after the star. Example: name "abcd", mask "a*d": "d" fails against "b", the
      // star takes "b", then "c", and then "d" matches.
      m = starMask + 1;
      starName += CharLength(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool NameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto fa = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto fb = static_cast<unsigned char>(AsciiLower(b[i]));
    if (fa != fb) return fa < fb;
  }
  // When the case-folded prefixes are equal, the shorter name comes first, and raw bytes break the
  // remaining ties. So "A" and "a" get a fixed order ("A" first, since 0x41 < 0x61), and the sort
  // never treats two distinct names as equal.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

std::optional<std::vector<FolderEntry>> FindEntries(const std::string& folder, std::string_view mask) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return std::nullopt;
  std::vector<FolderEntry> entries;
  while (const dirent* e = readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !MatchesMask(name, mask)) continue;
    const std::string path = folder + "/" + std::string(name);
    struct stat st {};
    std::uint32_t attributes = 0;
    if (lstat(path.c_str(), &st) != 0) continue;  // gone since readdir
    if (S_ISLNK(st.st_mode)) {
      attributes |= faSymLink;
      struct stat target {};
      if (stat(path.c_str(), &target) == 0) st = target;  // a dangling link stays a link
    }
    // For a link that resolves, the directory, archive and read-only bits describe the target. A
    // dangling link keeps its own lstat mode and so counts as archive.
    attributes |= S_ISDIR(st.st_mode) ? faDirectory : faArchive;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= faReadOnly;
    // Hidden follows the name alone, not any mode bit.
    if (name.front() == '.') attributes |= faHidden;
    entries.push_back({std::string(name), attributes});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameLess(a.name, b.name); });
  return entries;
}

}  // namespace platform
