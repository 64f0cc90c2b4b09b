// Unguessable ids: session ids, one-time download and upload tokens, temporary file names.
#pragma once

#include <cstddef>
#include <string>

namespace web {

// `bytes` bytes from OpenSSL's generator as 2 * `bytes` lowercase hex digits. Throws
// std::runtime_error when the generator has no bytes to give.
std::string RandomHexId(std::size_t bytes);

}  // namespace web
