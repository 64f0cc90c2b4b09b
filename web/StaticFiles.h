// Static folders: which URL prefixes map to which folders, and the checks that keep a request
// inside its folder. Also the pure helpers of file replies (ranges, validators, disposition).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace web {

struct StaticRoot {
  std::string prefix;           // "/files/"
  std::filesystem::path folder; // absolute folder
  // Holds files that users record or upload: served sandboxed, so that an uploaded page or
  // picture runs no script with this site's rights.
  bool userContent = false;
};

struct StaticTarget {
  const StaticRoot* root = nullptr;
  std::string relative;  // "Audios/x.mp3": plain segments joined with "/"
};

// Maps a request to a file below one of the roots, or nothing when the request must be refused:
// no root matches, the raw target holds encoded dots, slashes, backslashes, NUL or controls,
// the decoded path holds a backslash, NUL, a "." or ".." segment or a dot file, or names a
// key/certificate file. Empty segments are skipped ("/temp//Audios/x" is "/temp/" + "Audios/x").
std::optional<StaticTarget> ResolveStatic(const std::vector<StaticRoot>& roots,
                                          std::string_view rawPath, std::string_view decodedPath);

// Opens the target read-only without following any link out of its folder (openat2 with
// RESOLVE_BENEATH; a checked realpath where the kernel lacks it). Returns the descriptor of a
// regular file, or -1.
int OpenStatic(const StaticTarget& target, struct stat& st);

// Percent-decodes once; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s);

struct ByteRange {
  enum Kind { None, Satisfiable, Unsatisfiable } kind = None;
  std::uint64_t first = 0, last = 0;  // inclusive
};

// A single "bytes=" range against a file of `size` bytes. Several ranges or a malformed value
// count as None (the whole file is sent).
ByteRange ParseRange(std::string_view header, std::uint64_t size);

// A validator from size and modification time.
std::string MakeETag(std::uint64_t size, std::int64_t mtimeNs, bool gzip);

// If-None-Match holds `etag` (or "*"); weak comparison.
bool ETagMatches(std::string_view ifNoneMatch, std::string_view etag);

// RFC 7231 date, as used by Date and Last-Modified.
std::string HttpDate(std::int64_t unixSeconds);
// Parses an RFC 7231 IMF-fixdate; nothing when malformed.
std::optional<std::int64_t> ParseHttpDate(std::string_view s);

// Content-Disposition for a download: an ASCII fallback and the UTF-8 name in filename*.
std::string AttachmentDisposition(std::string_view name);

}  // namespace web
