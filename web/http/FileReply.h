// Answering a request with a file, in one place: validators (ETag, Last-Modified), conditional
// requests, a single byte range, gzip/deflate for text, and the header fields of each kind of
// file reply (static file, download). The reply is planned from the request and the file's stat
// alone; the connection writes what the plan says.
#pragma once

#include "web/http/Compression.h"
#include "web/http/StaticFiles.h"

#include <boost/beast/http/message.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace web {

namespace http = boost::beast::http;

// How one kind of file is answered.
struct FileReplyOptions {
  std::string_view type;          // Content-Type
  std::string disposition;        // Content-Disposition; none when empty
  std::string_view cacheControl;  // Cache-Control
  bool compress = false;          // a text file may go out compressed, when whole
  bool sandbox = false;           // Content-Security-Policy: sandbox
};

// A file below a static root: the type by extension; the layer's own assets may be cached for a
// day, everything else is checked again each time; user content is sandboxed.
FileReplyOptions StaticFileReply(const StaticRoot& root, std::string_view relative);
// A download saved as `downloadName` (RFC 6266 filename and filename*).
FileReplyOptions AttachmentReply(std::string_view downloadName);

struct FileReplyPlan {
  http::status status = http::status::ok;
  // Header fields, "Name: value\r\n" each. Content-Length is among them unless the body is to be
  // compressed (it is sent in chunks as it is made: Transfer-Encoding: chunked) or the status is 304.
  std::string fields;
  // The file's bytes the reply is about: [first, first + length).
  std::uint64_t first = 0, length = 0;
  // Not Identity: those bytes go out compressed with this coding, in chunks (no Content-Length).
  ContentCoding coding = ContentCoding::Identity;
  // False: the header alone goes out (HEAD, 304, 416, an empty file).
  bool body = true;
};

// The reply to `request` for a regular file with the stat `st`, answered as `options` say.
FileReplyPlan PlanFileReply(const http::request_header<>& request, const struct stat& st,
                            const FileReplyOptions& options);

struct ByteRange {
  enum Kind { None, Satisfiable, Unsatisfiable } kind = None;
  std::uint64_t first = 0, last = 0;  // inclusive
};

// A single "bytes=" range against a file of `size` bytes. Several ranges or a malformed value
// count as None (the whole file is sent).
ByteRange ParseRange(std::string_view header, std::uint64_t size);

// A validator from size, modification time and the coding the bytes go out in.
std::string MakeETag(std::uint64_t size, std::int64_t mtimeNs, ContentCoding coding);

// If-None-Match holds `etag` (or "*"); weak comparison.
bool ETagMatches(std::string_view ifNoneMatch, std::string_view etag);

// RFC 7231 date, as used by Date and Last-Modified.
std::string HttpDate(std::int64_t unixSeconds);
// Parses an RFC 7231 IMF-fixdate; nothing when malformed.
std::optional<std::int64_t> ParseHttpDate(std::string_view s);

// Content-Disposition for a download: an ASCII fallback and the UTF-8 name in filename*.
std::string AttachmentDisposition(std::string_view name);

}  // namespace web
