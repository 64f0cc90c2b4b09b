/*
 * Maps a path's extension to a Content-Type by a linear, case-insensitive scan of a fixed 29-entry
 * table, falling back to "application/octet-stream", and decides by prefix whether a Content-Type
 * is worth compressing.
 */
#include "web/http/MimeTypes.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace web {

namespace {
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kTypes{{
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"webm", "audio/webm"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};
}  // namespace

std::string_view MimeTypeForPath(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder, so "/a.b/file" (dot at 2, slash at 4) gets
  // octet-stream; "file." yields an empty extension that no entry matches.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view ext = path.substr(dot + 1);
  // The longest table extension is "woff2" (5 characters), so longer extensions skip the scan.
  if (ext.size() > 8) return "application/octet-stream";
  for (const auto& [e, type] : kTypes) {
    if (platform::EqualsIgnoreAsciiCase(e, ext)) return type;
  }
  return "application/octet-stream";
}

bool IsCompressibleType(std::string_view type) {
  // Prefix tests also accept parameters, so "text/html; charset=utf-8" and "application/json;
  // charset=utf-8" both count.
  if (type.starts_with("text/")) return true;
  for (std::string_view t : {"application/json", "application/javascript", "application/xml",
                             "image/svg+xml"}) {
    if (type.starts_with(t)) return true;
  }
  return false;
}

}  // namespace web
