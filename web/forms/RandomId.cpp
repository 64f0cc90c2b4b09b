// Unguessable hex ids from OpenSSL's generator.
#include "web/forms/RandomId.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace web {

std::string RandomHexId(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // RAND_bytes returns 1 on success; any other result throws rather than returning unfilled bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    // High nibble first: byte 0xA7 gives "a7".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace web
