/*
 * Maps request paths to files under configured folders and opens them so that no link or ".." step
 * leaves the folder; the remaining functions build the headers of file replies. ResolveStatic
 * filters the raw and decoded paths and picks the root with the longest prefix. OpenStatic then
 * opens the relative path with openat2 against a folder handle cached per thread, and uses a
 * checked realpath where the kernel lacks openat2. The range, ETag, date and disposition helpers
 * hold no state.
 */
#include "web/StaticFiles.h"

#include "platform/AsciiText.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace web {

namespace {

using orvane::platform::EndsWithIgnoreAsciiCase;
using orvane::platform::HexDigitValue;

// Names that are never handed out, wherever they lie.
bool IsSecretName(std::string_view name) {
  // The match ignores ASCII case, so "SERVER.KEY" is refused as well as "server.key".
  for (std::string_view ext : {".pem", ".key", ".crt", ".p12", ".pfx"}) {
    if (EndsWithIgnoreAsciiCase(name, ext)) return true;
  }
  return name == "orvane";
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A "%" needs two hex digits after it, so a trailing "%4" or a "%zz" makes the whole decode
    // fail.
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
    // The longest prefix wins. With roots "/files/" and "/files/audio/", "/files/audio/a.mp3" goes
    // to the second root with relative path "a.mp3".
    if (decodedPath.starts_with(r.prefix) && (!root || r.prefix.size() > root->prefix.size())) {
      root = &r;
    }
  }
  if (!root) return std::nullopt;

  StaticTarget target{root, {}};
  std::string_view rest = decodedPath.substr(root->prefix.size());
  std::string_view last;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty()) continue;
    // ".", ".." and dot files (".git", ".htaccess") are never served.
    if (seg.front() == '.') return std::nullopt;
    for (char c : seg) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    if (!target.relative.empty()) target.relative += '/';
    target.relative += seg;
    last = seg;
  }
  // A path that holds only the prefix, or only empty segments, leaves relative empty and is
  // refused, so a folder itself is never a target. Only the last segment is checked against the
  // secret names.
  if (target.relative.empty() || IsSecretName(last)) return std::nullopt;
  if (target.relative.size() > PATH_MAX / 2) return std::nullopt;
  return target;
}

namespace {

// Each thread keeps the served folders open (O_PATH), saving two system calls per request.
// A folder that was removed and made again is opened afresh when a name is not found.
class FolderHandles {
 public:
  ~FolderHandles() {
    for (auto& [path, fd] : handles_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // A failed open is stored as -1 and tried again on the next Get. Passing fresh closes the cached
  // handle and reopens the folder.
  int Get(const std::string& path, bool fresh) {
    for (auto& [p, fd] : handles_) {
      if (p != path) continue;
      if (fresh || fd < 0) {
        if (fd >= 0) ::close(fd);
        fd = Open(path);
      }
      return fd;
    }
    handles_.emplace_back(path, Open(path));
    return handles_.back().second;
  }

 private:
  static int Open(const std::string& path) {
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  std::vector<std::pair<std::string, int>> handles_;
};

int OpenBeneath(int dir, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // RESOLVE_BENEATH rejects absolute paths and any ".." or symlink step that would leave dir, and
  // RESOLVE_NO_MAGICLINKS also rejects /proc-style links. On failure the call returns -1 with
  // errno set, which is ENOSYS where the kernel has no openat2.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

}  // namespace

int OpenStatic(const StaticTarget& target, struct stat& st) {
  thread_local FolderHandles folders;
  const std::string& folder = target.root->folder.native();
  int dir = folders.Get(folder, false);
  if (dir < 0) return -1;
  int fd = OpenBeneath(dir, target.relative);
  // A miss may come from a cached handle whose folder was replaced, so the lookup is retried once
  // against a freshly opened folder.
  if (fd < 0 && errno == ENOENT) {
    dir = folders.Get(folder, true);
    if (dir < 0) return -1;
    fd = OpenBeneath(dir, target.relative);
  }
  if (fd < 0 && errno == ENOSYS) {
    // Older kernels: resolve every link and require the result to stay below the folder.
    char* real = ::realpath((target.root->folder / target.relative).c_str(), nullptr);
    char* base = ::realpath(target.root->folder.c_str(), nullptr);
    if (real && base) {
      const std::string_view r(real), b(base);
      // The byte after the base must be "/". With base "/srv/files", "/srv/filesX/a" is refused
      // even though it starts with the base, and the folder itself fails the length test.
      if (r.size() > b.size() && r.starts_with(b) && r[b.size()] == '/') {
        fd = ::open(real, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      }
    }
    std::free(real);
    std::free(base);
  }
  if (fd < 0) return -1;
  // Directories, devices and FIFOs are refused here, on the descriptor that was actually opened.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  // Reads of a regular file ignore O_NONBLOCK; it only kept a FIFO from blocking the open.
  return fd;
}

// With size 1000: "bytes=0-99" gives 0..99, "bytes=500-" gives 500..999, "bytes=-200" gives
// 800..999 and "bytes=0-5000" is clamped to 0..999. "bytes=1000-" is Unsatisfiable, while
// "bytes=5-2" and "bytes=0-1,5-9" give None.
ByteRange ParseRange(std::string_view h, std::uint64_t size) {
  ByteRange none;
  if (!h.starts_with("bytes=")) return none;
  h.remove_prefix(6);
  while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
  while (!h.empty() && h.back() == ' ') h.remove_suffix(1);
  if (h.find(',') != std::string_view::npos) return none;
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return none;
  std::string_view a = h.substr(0, dash), b = h.substr(dash + 1);
  auto num = [](std::string_view s, std::uint64_t& v) {
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size();
  };
  ByteRange r;
  if (a.empty()) {
    // Suffix range: the last N bytes.
    std::uint64_t n = 0;
    if (!num(b, n)) return none;
    if (n == 0 || size == 0) return {ByteRange::Unsatisfiable, 0, 0};
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
  } else {
    if (!num(a, r.first)) return none;
    if (b.empty()) {
      r.last = size == 0 ? 0 : size - 1;
    } else {
      // The order check runs before clamping, so an end past the file only shortens the range. An
      // empty file keeps last at 0, and the start test below then makes the range Unsatisfiable.
      if (!num(b, r.last) || r.last < r.first) return none;
      if (size > 0 && r.last >= size) r.last = size - 1;
    }
    if (r.first >= size) return {ByteRange::Unsatisfiable, 0, 0};
  }
  r.kind = ByteRange::Satisfiable;
  return r;
}

// Size and mtime are written in hex, with "-gz" added for a compressed variant. Size 255 and mtime
// 16 give "ff-10" in quotes, or "ff-10-gz" when gzip is set.
std::string MakeETag(std::uint64_t size, std::int64_t mtimeNs, bool gzip) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "\"%llx-%llx%s\"",
                              static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(mtimeNs), gzip ? "-gz" : "");
  return std::string(buf, static_cast<std::size_t>(n));
}

// Each comma-separated entry is trimmed of spaces and loses a leading W/ before an exact
// comparison, so W/"ff-10" matches "ff-10". The given etag is compared as it is.
bool ETagMatches(std::string_view inm, std::string_view etag) {
  while (!inm.empty()) {
    const auto comma = inm.find(',');
    std::string_view t = inm.substr(0, comma);
    inm = comma == std::string_view::npos ? std::string_view{} : inm.substr(comma + 1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (t == "*") return true;
    if (t.starts_with("W/")) t.remove_prefix(2);
    if (t == etag) return true;
  }
  return false;
}

namespace {
// Indexed by tm_wday and tm_mon; ParseHttpDate also scans kMonths to find the month.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Always formats in UTC; for example, 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string HttpDate(std::int64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                              tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> ParseHttpDate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s.substr(25) != " GMT") return std::nullopt;
  std::tm tm{};
  auto two = [&](std::size_t at, int& v) {
    const auto [p, ec] = std::from_chars(s.data() + at, s.data() + at + 2, v);
    return ec == std::errc() && p == s.data() + at + 2;
  };
  int year = 0;
  const auto [p, ec] = std::from_chars(s.data() + 12, s.data() + 16, year);
  if (ec != std::errc() || p != s.data() + 16) return std::nullopt;
  if (!two(5, tm.tm_mday) || !two(17, tm.tm_hour) || !two(20, tm.tm_min) || !two(23, tm.tm_sec)) {
    return std::nullopt;
  }
  tm.tm_mon = -1;
  for (int m = 0; m < 12; ++m) {
    if (s.substr(8, 3) == kMonths[m]) tm.tm_mon = m;
  }
  if (tm.tm_mon < 0) return std::nullopt;
  tm.tm_year = year - 1900;
  return static_cast<std::int64_t>(timegm(&tm));
}

// CR and LF are dropped from both forms. The quoted fallback turns non-printable bytes, quotes and
// backslashes into "_", and filename* percent-encodes every byte except letters, digits and
// ".-_~". So "my file.mp3" gives filename="my file.mp3"; filename*=UTF-8''my%20file.mp3.
std::string AttachmentDisposition(std::string_view name) {
  std::string ascii, encoded;
  for (unsigned char c : name) {
    if (c == '\r' || c == '\n') continue;
    ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace web
