// gzip/deflate of text replies (zlib).
#pragma once

#include <string>
#include <string_view>

namespace web {

enum class ContentCoding { Identity, Gzip, Deflate };

// The coding to use for a reply given the request's Accept-Encoding; gzip is preferred, a
// coding with q=0 is never chosen.
ContentCoding ChooseCoding(std::string_view acceptEncoding);

// "gzip" / "deflate" / "" for the Content-Encoding header.
std::string_view CodingName(ContentCoding coding);

// Compresses `data` in one go (gzip wrapper or zlib-wrapped deflate, as browsers expect).
std::string Compress(std::string_view data, ContentCoding coding);

}  // namespace web
