/*
 * Decodes a recording payload through each conversion in full, one whole string at a time, so a
 * faster decoder can be checked against it. The payload's UTF-8 becomes ANSI bytes, which are
 * base64-decoded. Those bytes are read as text by their leading mark, cut at the first NUL, given
 * CR LF line ends, stripped of every data URL prefix, turned back into ANSI and base64-decoded
 * once more. The helpers in the unnamed namespace serve only these steps, and both base64
 * functions are also used by tests that build payloads.
 */
#include "ReferenceDecoder.h"

#include <cstdint>

#include "platform/CodePage.h"

namespace orvane::testing {
namespace {

// Maps a standard base64 letter to its 6-bit value, and any other byte to -1, which the decoder
// skips; this includes '=' and line breaks.
int LetterValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool StartsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Bytes read as text, the way a string list loads a stream: signature first, else cp1252.
std::u16string BytesToText(const std::string& bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) return platform::Utf8ToUtf16(std::string_view(bytes).substr(3));
  const bool le = StartsWith(bytes, "\xFF\xFE");
  if (le || StartsWith(bytes, "\xFE\xFF")) {
    std::u16string text;
    // Reads byte pairs after the two-byte mark; a final odd byte has no partner and is dropped, so
    // 5 bytes give one char16_t.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto b0 = static_cast<unsigned char>(bytes[i]);
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      text += static_cast<char16_t>(le ? (b1 << 8 | b0) : (b0 << 8 | b1));
    }
    return text;
  }
  return platform::AnsiToUtf16(bytes);
}

// Lines split at CR LF, CR or LF, joined again with CR LF after every line.
std::u16string NormaliseLines(const std::u16string& text) {
  std::u16string out;
  std::size_t i = 0;
  // Each pass copies one line and appends CR LF, so "a\rb\n" becomes "a\r\nb\r\n" and text without
  // a final break gains one; empty text stays empty.
  while (i < text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] != u'\r' && text[j] != u'\n') ++j;
    out.append(text, i, j - i);
    out += u"\r\n";
    // A CR directly followed by LF is consumed as one break, so CR LF does not yield an extra
    // empty line.
    if (j < text.size() && text[j] == u'\r') {
      ++j;
      if (j < text.size() && text[j] == u'\n') ++j;
    } else if (j < text.size()) {
      ++j;
    }
    i = j;
  }
  return out;
}

// Deletes every occurrence of what; the search resumes after each match, so matches never overlap
// and an empty result is possible.
std::u16string ReplaceAll(const std::u16string& text, const std::u16string& what) {
  std::u16string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(what, from);
    if (at == std::u16string::npos) break;
    out.append(text, from, at - from);
    from = at + what.size();
  }
  out.append(text, from, std::u16string::npos);
  return out;
}

}  // namespace

std::string PlainBase64Decode(std::string_view text) {
  std::string out;
  std::uint32_t acc = 0;
  int n = 0;
  for (const char ch : text) {
    const int v = LetterValue(static_cast<unsigned char>(ch));
    if (v < 0) continue;
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out += static_cast<char>(acc >> 16 & 0xFF);
      out += static_cast<char>(acc >> 8 & 0xFF);
      out += static_cast<char>(acc & 0xFF);
      acc = 0;
      n = 0;
    }
  }
  // Leftover letters: two carry 12 bits whose top 8 form one byte (acc >> 4), and three carry 18
  // bits giving two bytes at acc >> 10 and acc >> 2. A single leftover letter yields nothing.
  if (n == 2) out += static_cast<char>(acc >> 4 & 0xFF);
  if (n == 3) {
    out += static_cast<char>(acc >> 10 & 0xFF);
    out += static_cast<char>(acc >> 2 & 0xFF);
  }
  return out;
}

std::string PlainBase64Encode(std::string_view bytes) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                            static_cast<unsigned char>(bytes[i + 1]) << 8 |
                            static_cast<unsigned char>(bytes[i + 2]);
    // Each 3-byte group becomes four letters, taking 6 bits at shifts 18, 12, 6 and 0.
    for (int s = 18; s >= 0; s -= 6) out += kLetters[v >> s & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two letters and "==", and two give three letters and "=", so 4 input
  // bytes encode to 8 characters.
  if (rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kLetters[v >> 18 & 63];
    out += kLetters[v >> 12 & 63];
    out += rest == 2 ? kLetters[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string ReferenceDecodeRecordingPayload(std::string_view payload) {
  const std::string outerBytes = platform::Utf8ToAnsi(payload);          // 1
  const std::string innerBytes = PlainBase64Decode(outerBytes);          // 2
  std::u16string text = BytesToText(innerBytes);                         // 3
  // Everything from the first NUL on is dropped before lines are normalised.
  if (const std::size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  text = NormaliseLines(text);
  // The CR LF pairs inserted above stay in the text; the final decode skips them as non-letters.
  text = ReplaceAll(text, u"data:audio/mp3;base64,");                    // 4
  return PlainBase64Decode(platform::Utf16ToAnsi(text));                 // 5, 6
}

}  // namespace orvane::testing
