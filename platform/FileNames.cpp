// The name rules of the served folders, and the escaped text that shows any name as plain text.
#include "platform/FileNames.h"

#include "platform/AsciiText.h"
#include "platform/CodePage.h"

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char32_t kReplacement = 0xFFFD;

// The length of the valid UTF-8 sequence at text[pos] (its character in `ch`), or 0 when the
// bytes there are no valid sequence.
std::size_t Utf8At(std::string_view text, std::size_t pos, char32_t& ch) {
  std::size_t end = pos;
  ch = NextUtf8Char(text, end);
  const std::size_t length = end - pos;
  // NextUtf8Char answers a malformed sequence with U+FFFD; only its own three bytes are one.
  if (ch == kReplacement && text.substr(pos, length) != "\xEF\xBF\xBD") return 0;
  return length;
}

// Characters that let a name pose as another: C1 controls, direction marks, embeddings,
// overrides and isolates, and the zero-width no-break space.
bool IsPosing(char32_t ch) {
  return (ch >= 0x80 && ch <= 0x9F) || ch == 0x061C || ch == 0x200E || ch == 0x200F ||
         (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069) || ch == 0xFEFF;
}

void AppendByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

void AppendUnit(std::string& out, char32_t ch) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(ch >> shift) & 0xF];
}

// The value of `digits` hex digits at text[pos], or -1.
long HexAt(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return -1;
  long value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int d = HexDigitValue(text[pos + i]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  for (std::string_view ext : {".pem", ".key", ".crt", ".p12", ".pfx"}) {
    if (EndsWithIgnoreAsciiCase(name, ext)) return true;
  }
  return name == "orvane";
}

const char* ServeRefusal(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name.size() > 255) return "the name is longer than 255 bytes";
  // A leading "." covers "." and ".." as well as dot files (".git", ".htaccess", parts).
  if (name.front() == '.') return "the name begins with \".\"";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "the name holds a \"/\" or \"\\\"";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "the name holds a control character";
    }
  }
  if (IsSecretName(name)) return "the name is that of a key, a certificate or the program";
  return nullptr;
}

const char* StoreRefusal(std::string_view name) {
  if (const char* why = ServeRefusal(name)) return why;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t ch = 0;
    const std::size_t length = Utf8At(name, pos, ch);
    if (length == 0) return "the name is not valid UTF-8";
    if (ch >= 0x80 && ch <= 0x9F) return "the name holds a control character";
    if (IsPosing(ch)) return "the name holds a direction mark or U+FEFF";
    pos += length;
  }
  return nullptr;
}

std::string ShownName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const auto b = static_cast<unsigned char>(name[pos]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F || b == '\\') AppendByte(out, b);
      else out += static_cast<char>(b);
      ++pos;
      continue;
    }
    char32_t ch = 0;
    const std::size_t length = Utf8At(name, pos, ch);
    if (length == 0) {
      AppendByte(out, b);
      ++pos;
    } else {
      if (IsPosing(ch)) AppendUnit(out, ch);
      else out.append(name.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

std::string NameFromShown(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size();) {
    if (shown[i] == '\\' && i + 1 < shown.size()) {
      if (shown[i + 1] == 'x') {
        if (const long b = HexAt(shown, i + 2, 2); b >= 0) {
          out += static_cast<char>(b);
          i += 4;
          continue;
        }
      } else if (shown[i + 1] == 'u') {
        const long ch = HexAt(shown, i + 2, 4);
        if (ch >= 0 && IsPosing(static_cast<char32_t>(ch))) {
          AppendUtf8(out, static_cast<char32_t>(ch));
          i += 6;
          continue;
        }
      }
    }
    out += shown[i++];
  }
  return out;
}

std::string QuotedName(std::string_view name) {
  std::string out = "\"";
  for (const char c : ShownName(name)) {
    if (c == '"') AppendByte(out, '"');
    else out += c;
  }
  out += '"';
  return out;
}

}  // namespace platform
