/*
 * Converts between cp1252 bytes, UTF-8 and UTF-16. Only bytes 0x80..0x9F need the kHigh table;
 * every other byte is the code point of the same value. NextUtf8Char validates one sequence at a
 * time, AppendUtf8 encodes one character, and every converter loops over them.
 */
#include "platform/CodePage.h"

#include <array>

namespace platform {
namespace {

// 0x80..0x9F of cp1252; the undefined bytes keep their own value (C1 controls).
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

char32_t AnsiCharToUnicode(std::uint8_t byte) {
  // Bytes 0x80..0x9F index kHigh at byte - 0x80; all others, 0xA0..0xFF included, equal their code
  // point.
  if (byte >= 0x80 && byte < 0xA0) return kHigh[byte - 0x80];
  return byte;
}

// A linear search over the 32 entries, which also finds the C1 values the table keeps, so those
// bytes round-trip.
int UnicodeToAnsiChar(char32_t ch) {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<int>(ch);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == ch) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// The caller keeps pos below text.size(). lo and hi narrow the second byte: E0 needs A0 or more
// and F0 needs 90 or more (no overlong forms), ED stops at 9F (no surrogates), and F4 stops at 8F
// (nothing above U+10FFFF). C0, C1, F5..FF and stray continuation bytes consume one byte and yield
// U+FFFD.
char32_t NextUtf8Char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos++);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t ch;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1; ch = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2; ch = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3; ch = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < extra; ++i) {
    // A missing or bad continuation byte is not consumed, so the next call starts on it. Example:
    // E2 82 41 advances pos by 2 and returns U+FFFD, and the next call reads 0x41.
    if (pos >= text.size()) return kReplacement;
    const std::uint8_t b = byte(pos);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80; hi = 0xBF;
    ch = (ch << 6) | (b & 0x3Fu);
    ++pos;
  }
  return ch;
}

void AppendUtf8(std::string& out, char32_t ch) {
  // Values above U+10FFFF and surrogates become U+FFFD. Example: 0x7FF encodes as 0xC0|0x1F =
  // 0xDF, then 0x80|0x3F = 0xBF.
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = kReplacement;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

// Each decoded character gives one byte; U+FFFD from malformed input has no cp1252 byte, so it
// becomes "?".
std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t ch = NextUtf8Char(utf8, pos);
    const int b = UnicodeToAnsiChar(ch);
    out += b < 0 ? kAnsiDefaultChar : static_cast<char>(b);
  }
  return out;
}

// An unpaired surrogate falls through to UnicodeToAnsiChar, finds no byte and becomes "?".
std::string Utf16ToAnsi(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      ++i;  // a supplementary character: never in cp1252
      out += kAnsiDefaultChar;
      continue;
    }
    const int b = UnicodeToAnsiChar(u);
    out += b < 0 ? kAnsiDefaultChar : static_cast<char>(b);
  }
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size());
  for (const char c : ansi) AppendUtf8(out, AnsiCharToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

// Every value from AnsiCharToUnicode fits in one UTF-16 unit.
std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (const char c : ansi) {
    out += static_cast<char16_t>(AnsiCharToUnicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

// Example: U+1F600 gives v = 0xF600, a high unit of 0xD800 + 0x3D = 0xD83D and a low unit of
// 0xDC00 + 0x200 = 0xDE00. There are never more units than bytes, so the reserve is enough.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t ch = NextUtf8Char(utf8, pos);
    if (ch >= 0x10000) {
      const char32_t v = ch - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(ch);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t ch = utf16[i];
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      ch = 0x10000 + ((ch - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (ch >= 0xD800 && ch <= 0xDFFF) {
      ch = kReplacement;
    }
    AppendUtf8(out, ch);
  }
  return out;
}

}  // namespace platform
