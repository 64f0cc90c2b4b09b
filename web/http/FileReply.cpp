// Planning file replies, and the validators, ranges, dates and disposition the plans use.
#include "web/http/FileReply.h"

#include "web/http/MimeTypes.h"

#include "platform/Url.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace web {

namespace {

// Larger text files go out as they are: they are uploads, not the pages' own files, and sending
// them as stored costs no CPU.
constexpr std::uint64_t kMaxCompressedFile = 4 * 1024 * 1024;

// Header fields as text.
struct Fields {
  // Refers to the plan's own field text, so each Set appends "Name: value\r\n" straight into the
  // reply's header block.
  std::string& text;
  void Set(std::string_view name, std::string_view value) {
    text.append(name);
    text.append(": ");
    text.append(value);
    text.append("\r\n");
  }
  // A 64-bit number has at most 20 decimal digits, so 24 chars always fit and the to_chars error
  // code can be ignored.
  void SetNumber(std::string_view name, std::uint64_t value) {
    char num[24];
    const auto [end, ec] = std::to_chars(num, num + sizeof num, value);
    (void)ec;
    Set(name, std::string_view(num, static_cast<std::size_t>(end - num)));
  }
};

}  // namespace

// Marking user content as sandboxed makes PlanFileReply add a "Content-Security-Policy: sandbox"
// field.
FileReplyOptions StaticFileReply(const StaticRoot& root, std::string_view relative) {
  FileReplyOptions o;
  o.type = MimeTypeForPath(relative);
  // The layer's assets change only with a new build; everything else may change at any time.
  o.cacheControl = root.prefix == "/assets/" ? "public, max-age=86400" : "no-cache";
  o.compress = true;
  o.sandbox = root.userContent;
  return o;
}

// The disposition field makes the browser save the file under downloadName instead of showing it.
FileReplyOptions AttachmentReply(std::string_view downloadName) {
  FileReplyOptions o;
  o.type = MimeTypeForPath(downloadName);
  o.disposition = AttachmentDisposition(downloadName);
  o.cacheControl = "no-cache";
  return o;
}

// Writes every header field into plan.fields in order, then settles status, coding, offset and
// length. A 304 returns before any length or range field is written. A compressed reply returns
// before range handling, so it never carries Accept-Ranges or Content-Length.
FileReplyPlan PlanFileReply(const http::request_header<>& req, const struct stat& st,
                            const FileReplyOptions& options) {
  FileReplyPlan plan;
  plan.fields.reserve(512);  // room for every field at once: one allocation per reply
  Fields h{plan.fields};
  // A HEAD reply keeps the length and fields of a GET but sends no body.
  const bool head = req.method() == http::verb::head;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds make a rewrite within the same second change the ETag: 1 s plus 5 ns gives
  // 1000000005.
  const std::int64_t mtimeNs =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool compressible = options.compress && IsCompressibleType(options.type);
  const auto rangeHeader = req[http::field::range];
  // A range counts bytes of the file as it is: compression is for whole files only. A compressed
  // reply is sent in chunks as it is made, which HTTP/1.0 cannot frame.
  if (compressible && size <= kMaxCompressedFile && size >= kMinCompressBytes &&
      rangeHeader.empty() && req.version() >= 11) {
    // This point is reached only for files of 512 bytes up to 4 MiB of a compressible type, with
    // no Range field, over HTTP/1.1 or later; otherwise the coding stays Identity.
    plan.coding = ChooseCoding(req[http::field::accept_encoding]);
  }
  // The coding is part of the tag, so a gzip copy and the plain file never validate as each other.
  const std::string etag = MakeETag(size, mtimeNs, plan.coding);
  const std::string lastModified = HttpDate(st.st_mtim.tv_sec);

  h.Set("Content-Type", options.type);
  h.Set("ETag", etag);
  h.Set("Last-Modified", lastModified);
  h.Set("Cache-Control", options.cacheControl);
  if (!options.disposition.empty()) h.Set("Content-Disposition", options.disposition);
  if (options.sandbox) h.Set("Content-Security-Policy", "sandbox");
  // Sent whenever a coding could have been chosen, even if this reply goes out plain, because
  // another Accept-Encoding could get a different body.
  if (compressible) h.Set("Vary", "Accept-Encoding");

  // If-None-Match wins over If-Modified-Since when both are sent.
  const auto inm = req[http::field::if_none_match];
  bool notModified = false;
  if (!inm.empty()) {
    notModified = ETagMatches(inm, etag);
  } else if (const auto ims = ParseHttpDate(req[http::field::if_modified_since])) {
    // HTTP dates carry whole seconds, so only the seconds of the modification time are compared.
    notModified = st.st_mtim.tv_sec <= *ims;
  }
  if (notModified) {
    plan.status = http::status::not_modified;
    plan.coding = ContentCoding::Identity;  // nothing to compress
    plan.body = false;
    return plan;
  }

  plan.length = size;
  plan.body = !head;
  // The compressed size is known only once it is made, so it is framed in chunks with no
  // Content-Length. plan.length stays the file's size, the number of bytes to read.
  if (plan.coding != ContentCoding::Identity) {
    h.Set("Content-Encoding", CodingName(plan.coding));
    h.Set("Transfer-Encoding", "chunked");
    return plan;
  }

  h.Set("Accept-Ranges", "bytes");
  // If-Range: the range holds only while the file is the one the client saw.
  const auto ifRange = req[http::field::if_range];
  // If-Range is compared byte for byte against the strong ETag or the date text; anything else
  // drops the range and sends the whole file.
  if (!rangeHeader.empty() && (ifRange.empty() || ifRange == etag || ifRange == lastModified)) {
    const ByteRange r = ParseRange(rangeHeader, size);
    if (r.kind == ByteRange::Unsatisfiable) {
      plan.status = http::status::range_not_satisfiable;
      h.Set("Content-Range", "bytes */" + std::to_string(size));
      plan.length = 0;
      plan.body = false;
    } else if (r.kind == ByteRange::Satisfiable) {
      plan.status = http::status::partial_content;
      plan.first = r.first;
      plan.length = r.last - r.first + 1;
      h.Set("Content-Range", "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) +
                                 "/" + std::to_string(size));
    }
  }
  h.SetNumber("Content-Length", plan.length);
  // An empty file, or a 416, sends headers only.
  if (plan.length == 0) plan.body = false;
  return plan;
}

// Reads only one "bytes=" range. A list, a bad number or an end before the start gives kind none,
// which means the whole file.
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
    // Suffix example on 1000 bytes: "-500" gives 500..999, and "-2000" gives 0..999. "-0" or an
    // empty file cannot be satisfied.
    if (n == 0 || size == 0) return {ByteRange::Unsatisfiable, 0, 0};
    r.first = n >= size ? 0 : size - n;
    r.last = size - 1;
  } else {
    if (!num(a, r.first)) return none;
    if (b.empty()) {
      // Open-ended "N-" runs to the last byte.
      r.last = size == 0 ? 0 : size - 1;
    } else {
      if (!num(b, r.last) || r.last < r.first) return none;
      // An end past the file is clamped, so "0-5000" on 1000 bytes gives 0..999.
      if (size > 0 && r.last >= size) r.last = size - 1;
    }
    // A start at or past the end cannot be satisfied; with size 0 every start is.
    if (r.first >= size) return {ByteRange::Unsatisfiable, 0, 0};
  }
  r.kind = ByteRange::Satisfiable;
  return r;
}

// Size and nanosecond mtime in hex, quoted. For example, 1000 bytes with mtime 255 ns and gzip
// gives "\"3e8-ff-gz\"".
std::string MakeETag(std::uint64_t size, std::int64_t mtimeNs, ContentCoding coding) {
  // Each coding is its own representation, with its own mark.
  const char* mark = coding == ContentCoding::Gzip ? "-gz" : coding == ContentCoding::Deflate ? "-df" : "";
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "\"%llx-%llx%s\"",
                              static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(mtimeNs), mark);
  return std::string(buf, static_cast<std::size_t>(n));
}

// Each comma-separated tag is trimmed. "*" matches any tag, and a "W/" prefix is stripped, so a
// weak tag matches its strong form.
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
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

// Formats in GMT, for example "Sun, 06 Nov 1994 08:49:37 GMT", the form ParseHttpDate reads back.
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

// Accepts only that fixed 29-char form, reading fields at fixed offsets: day 5, month 8, year 12,
// time 17/20/23. The weekday name is not checked.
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
  // -1 marks "no month matched" until the loop finds one.
  tm.tm_mon = -1;
  for (int m = 0; m < 12; ++m) {
    if (s.substr(8, 3) == kMonths[m]) tm.tm_mon = m;
  }
  if (tm.tm_mon < 0) return std::nullopt;
  tm.tm_year = year - 1900;
  return static_cast<std::int64_t>(timegm(&tm));
}

// CR and LF are dropped from both names so the value stays on one header line. The plain filename
// turns control characters, quotes, backslashes and each non-ASCII byte into '_', so "a\"b"
// becomes "a_b". The filename* form carries the exact bytes percent-encoded as UTF-8.
std::string AttachmentDisposition(std::string_view name) {
  std::string ascii, kept;
  for (unsigned char c : name) {
    if (c == '\r' || c == '\n') continue;
    kept += static_cast<char>(c);
    ascii += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  }
  const std::string encoded = platform::PercentEncode(kept);
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace web
