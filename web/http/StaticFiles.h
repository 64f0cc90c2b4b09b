// Static folders: which URL prefixes map to which folders, the checks that keep a request
// inside its folder, and the one safe way to open a file below a folder.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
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
// the decoded path holds a backslash or NUL, or a segment is not a servable name
// (platform::IsServableName). Empty
// segments are skipped ("/temp//Audios/x" is "/temp/" + "Audios/x").
std::optional<StaticTarget> ResolveStatic(const std::vector<StaticRoot>& roots,
                                          std::string_view rawPath, std::string_view decodedPath);

// The safe open of every file the server sends: `relative` (plain segments joined with "/")
// below the folder `dir` refers to, read-only, following no link at all (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), without blocking (O_NONBLOCK: a FIFO opens at once and
// is then refused), and only when it is a regular file. Fills `st`. Empty with errno set when
// refused; EINVAL for a file that is not regular, ELOOP for a link.
platform::UniqueFd OpenBeneath(int dir, const std::string& relative, struct stat& st);
// The same rules without openat2, one segment at a time (O_NOFOLLOW); OpenBeneath's way on
// kernels that lack openat2. Does not check the file's kind.
platform::UniqueFd OpenBeneathBySegments(int dir, std::string_view relative);
// OpenBeneath in `folder`, opened for this call only.
platform::UniqueFd OpenInFolder(const std::filesystem::path& folder,
                                        const std::string& relative, struct stat& st);

// OpenBeneath in the target's root folder, whose handle each thread keeps open.
platform::UniqueFd OpenStatic(const StaticTarget& target, struct stat& st);

// Reads `n` bytes at `offset`; false when the file ends sooner or a read fails.
bool ReadFileAt(int fd, char* dst, std::size_t n, std::uint64_t offset);

// Percent-decodes a path or a query value once, as encodeURIComponent encodes: "+" stays "+".
// Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view s);

}  // namespace web
