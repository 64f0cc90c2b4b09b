#pragma once
// Windows-1252 is the program's "ANSI" code page. Text in our code is UTF-8; these
// functions convert between it, UTF-16 and cp1252 bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The character a code page uses for what it cannot represent.
inline constexpr char kAnsiDefaultChar = '?';

// UTF-8 text to cp1252 bytes. A character cp1252 lacks, and every malformed UTF-8 sequence,
// becomes "?".
std::string Utf8ToAnsi(std::string_view utf8);
// UTF-16 text to cp1252 bytes; unpaired surrogates and unrepresentable characters become "?".
std::string Utf16ToAnsi(std::u16string_view utf16);
// cp1252 bytes to UTF-8 text. The five bytes cp1252 leaves undefined map to the C1 controls of
// the same value, so every byte survives a round trip.
std::string AnsiToUtf8(std::string_view ansi);
std::u16string AnsiToUtf16(std::string_view ansi);

// UTF-8 <-> UTF-16; malformed input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The Unicode character of a cp1252 byte, and the cp1252 byte of a character (-1 when there is none).
char32_t AnsiCharToUnicode(std::uint8_t byte);
int UnicodeToAnsiChar(char32_t ch);

// Decodes one UTF-8 sequence at text[pos]; advances pos past it (past the longest valid-looking
// prefix when malformed, returning U+FFFD).
char32_t NextUtf8Char(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t ch);

}  // namespace platform
