/*
 * Builds the text the server sends the page: an address is percent-encoded per path segment, then
 * escaped character by character into the body of a JavaScript string literal, and wrapped in a
 * play statement.
 */
#include "app/BrowserContract.h"

#include <cstdint>

#include "platform/AsciiText.h"
#include "platform/CodePage.h"
#include "platform/Url.h"

namespace orvane::contract {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void AppendUnit(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

bool SameEventName(std::string_view a, std::string_view b) {
  return platform::EqualsIgnoreAsciiCase(a, b);
}

std::string EncodeUrlPath(std::string_view path) { return platform::PercentEncode(path, "/"); }

std::string EscapeJsString(std::string_view utf8) {
  std::string out;
  // Each input byte yields at most four output characters, as a one-byte character becomes `\xHH`.
  out.reserve(utf8.size() * 4);
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t ch = platform::NextUtf8Char(utf8, pos);
    if (ch < 0x80 && IsAlnum(static_cast<unsigned char>(ch))) {
      out += static_cast<char>(ch);
    } else if (ch < 0x100) {
      out += "\\x";
      out += kHex[(ch >> 4) & 0xF];
      out += kHex[ch & 0xF];
    } else if (ch < 0x10000) {
      AppendUnit(out, ch);
    } else {
      const char32_t v = ch - 0x10000;
      AppendUnit(out, 0xD800 + (v >> 10));
      AppendUnit(out, 0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string PlayStatement(std::string_view address) {
  // The escaping runs after the encoding, so the `%` and `/` the encoding leaves also become
  // `\x25` and `\x2F`.
  return "$.playSound(\"" + EscapeJsString(EncodeUrlPath(address)) + "\")";
}

}  // namespace orvane::contract
