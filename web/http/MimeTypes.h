// File extension -> Content-Type, from a fixed table (no sniffing).
#pragma once

#include <string_view>

namespace web {

// The Content-Type for a file name by its extension (case-insensitive);
// "application/octet-stream" when the extension is unknown.
std::string_view MimeTypeForPath(std::string_view path);

// Text types worth compressing (HTML, CSS, scripts, JSON, SVG, plain text).
bool IsCompressibleType(std::string_view contentType);

}  // namespace web
