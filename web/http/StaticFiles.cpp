// Static folders: mapping a request below its root, and the one safe open of files to send.
#include "web/http/StaticFiles.h"

#include "platform/AsciiText.h"
#include "platform/FileNames.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace web {

namespace {

using platform::HexDigitValue;
using platform::UniqueFd;

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<StaticTarget> ResolveStatic(const std::vector<StaticRoot>& roots,
                                          std::string_view rawPath, std::string_view decodedPath) {
  // Encoded dots, slashes, backslashes, NUL and control characters are refused outright:
  // no served file needs them and they are how filters get bypassed.
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    if (rawPath[i] != '%') continue;
    if (i + 2 >= rawPath.size()) return std::nullopt;
    const int hi = HexDigitValue(rawPath[i + 1]), lo = HexDigitValue(rawPath[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const int c = hi * 16 + lo;
    // "%25" stays allowed: the path is decoded once only, so a literal "%" in a file name is
    // harmless and recordings whose names hold one must still play.
    if (c == '.' || c == '/' || c == '\\' || c == 0 || c < 0x20 || c == 0x7f) {
      return std::nullopt;
    }
  }
  if (decodedPath.find('\\') != std::string_view::npos ||
      decodedPath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const StaticRoot* root = nullptr;
  for (const StaticRoot& r : roots) {
    if (decodedPath.starts_with(r.prefix) && (!root || r.prefix.size() > root->prefix.size())) {
      root = &r;
    }
  }
  if (!root) return std::nullopt;

  StaticTarget target{root, {}};
  std::string_view rest = decodedPath.substr(root->prefix.size());
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty()) continue;
    if (!platform::IsServableName(seg)) return std::nullopt;
    if (!target.relative.empty()) target.relative += '/';
    target.relative += seg;
  }
  if (target.relative.empty()) return std::nullopt;
  if (target.relative.size() > PATH_MAX / 2) return std::nullopt;
  return target;
}

namespace {

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

UniqueFd OpenFolder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Each thread keeps the served folders open (O_PATH), saving two system calls per request.
// A folder that was removed and made again is opened afresh when a name is not found.
class FolderHandles {
 public:
  int Get(const std::string& path, bool fresh) {
    for (auto& [p, fd] : handles_) {
      if (p != path) continue;
      if (fresh || !fd) fd = OpenFolder(path);
      return fd.get();
    }
    handles_.emplace_back(path, OpenFolder(path));
    return handles_.back().second.get();
  }

 private:
  std::vector<std::pair<std::string, UniqueFd>> handles_;
};

// Keeps the file if it is a regular one; a FIFO, device or folder is refused with EINVAL.
UniqueFd KeepRegular(UniqueFd fd, struct stat& st) {
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Reads of a regular file ignore O_NONBLOCK; it only kept a FIFO from blocking the open.
  return fd;
}

}  // namespace

UniqueFd OpenBeneathBySegments(int dir, std::string_view relative) {
  UniqueFd held;  // the folder reached so far, when below `dir`
  for (;;) {
    const auto slash = relative.find('/');
    const std::string seg(relative.substr(0, slash));
    if (seg.empty() || seg == "." || seg == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    const int at = held ? held.get() : dir;
    if (slash == std::string_view::npos) {
      return UniqueFd(::openat(at, seg.c_str(), kReadFlags | O_NOFOLLOW));
    }
    UniqueFd next(::openat(at, seg.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return next;
    held = std::move(next);
    relative.remove_prefix(slash + 1);
  }
}

UniqueFd OpenBeneath(int dir, const std::string& relative, struct stat& st) {
  open_how how{};
  how.flags = kReadFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)));
  // Kernels before 5.6 (or filters that hide openat2): the same rules, a segment at a time.
  if (!fd && errno == ENOSYS) fd = OpenBeneathBySegments(dir, relative);
  return KeepRegular(std::move(fd), st);
}

UniqueFd OpenInFolder(const std::filesystem::path& folder, const std::string& relative,
                      struct stat& st) {
  const UniqueFd dir = OpenFolder(folder.native());
  if (!dir) return UniqueFd();
  return OpenBeneath(dir.get(), relative, st);
}

UniqueFd OpenStatic(const StaticTarget& target, struct stat& st) {
  thread_local FolderHandles folders;
  const std::string& folder = target.root->folder.native();
  int dir = folders.Get(folder, false);
  if (dir < 0) return UniqueFd();
  UniqueFd fd = OpenBeneath(dir, target.relative, st);
  if (!fd && errno == ENOENT) {
    dir = folders.Get(folder, true);
    if (dir < 0) return UniqueFd();
    fd = OpenBeneath(dir, target.relative, st);
  }
  return fd;
}

bool ReadFileAt(int fd, char* dst, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, dst, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    dst += r;
    n -= static_cast<std::size_t>(r);
    offset += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace web
