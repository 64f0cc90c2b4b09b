// gzip/deflate of text replies (zlib).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

enum class ContentCoding { Identity, Gzip, Deflate };

// Smaller replies go out as they are: compressing them saves less than its own cost.
inline constexpr std::size_t kMinCompressBytes = 512;

// The coding to use for a reply given the request's Accept-Encoding; gzip is preferred, a
// coding with q=0 is never chosen.
ContentCoding ChooseCoding(std::string_view acceptEncoding);

// "gzip" / "deflate" / "" for the Content-Encoding header.
std::string_view CodingName(ContentCoding coding);

// Compresses `data` in one go (gzip wrapper or zlib-wrapped deflate, as browsers expect).
std::string Compress(std::string_view data, ContentCoding coding);

}  // namespace web
