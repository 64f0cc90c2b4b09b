#pragma once
// The recording payload decoded by the literal steps, one whole string after another, with no
// shortcuts: the yardstick for the fast decoder.
#include <string>
#include <string_view>

namespace orvane::testing {

// Lenient base64: letters only, no restart at "=", 2 or 3 trailing letters give 1 or 2 bytes.
std::string PlainBase64Decode(std::string_view text);
std::string PlainBase64Encode(std::string_view bytes);
std::string ReferenceDecodeRecordingPayload(std::string_view payload);

}  // namespace orvane::testing
