// Percent-encoding for addresses and header parameters (RFC 3986).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every byte but the unreserved characters (letters, digits, "-", ".", "_", "~") and
// those in `keep` written as %XX (upper-case hex).
std::string PercentEncode(std::string_view text, std::string_view keep = {});

}  // namespace platform
