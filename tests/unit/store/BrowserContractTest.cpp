/*
 * Checks the fixed script statements and event-name matching that the app shares with the browser
 * page. It also checks that PlayStatement turns any recording address into a `$.playSound("...")`
 * call whose literal holds only letters, digits and backslash escapes. The helpers undo the two
 * layers in reverse: UnescapeJs reads the literal back into UTF-16 units, then PercentDecode turns
 * the URL path back into bytes, which must equal the address.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/BrowserContract.h"

namespace orvane::contract {
namespace {

// Accepts only digits and capital A–F, the form the expected escapes in these tests use.
int HexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Reads back a literal made of letters, digits, \xHH and \uHHHH (as UTF-16 units).
std::u16string UnescapeJs(const std::string& body) {
  std::u16string out;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      out += static_cast<char16_t>(body[i++]);
      continue;
    }
    const std::size_t digits = body[i + 1] == 'x' ? 2 : 4;
    unsigned v = 0;
    for (std::size_t k = 0; k < digits; ++k) v = v * 16 + static_cast<unsigned>(HexValue(body[i + 2 + k]));
    out += static_cast<char16_t>(v);
    i += 2 + digits;
  }
  return out;
}

std::string PercentDecode(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%') {
      // `%C3` becomes the byte 0xC3, so multi-byte UTF-8 is rebuilt one byte at a time.
      out += static_cast<char>(HexValue(static_cast<char>(text[i + 1])) * 16 + HexValue(static_cast<char>(text[i + 2])));
      i += 2;
    } else {
      // The path is percent-encoded, so every other unit is ASCII and narrowing loses nothing.
      out += static_cast<char>(text[i]);
    }
  }
  return out;
}

TEST(BrowserContract, StatementsAndEventNames) {
  EXPECT_EQ(kStartRecording, "startRecording()");
  EXPECT_EQ(kStopRecording, "stopRecording()");
  EXPECT_EQ(kStopSound, "$.stopSound()");
  // Matching ignores case but needs the exact spelling.
  EXPECT_TRUE(SameEventName("AUDIO", kAudioEvent));
  EXPECT_TRUE(SameEventName("Stop", kStopEvent));
  EXPECT_FALSE(SameEventName("audios", kAudioEvent));
  EXPECT_FALSE(SameEventName("st0p", kStopEvent));
}

TEST(PlayStatement, EncodesAndEscapesEveryName) {
  struct Case {
    std::string address;
    std::string encoded;  // the URL the page will request
  };
  const Case cases[] = {
      {"/temp/Audios/20240302-09-05-07-7-msg.mp3", "/temp/Audios/20240302-09-05-07-7-msg.mp3"},
      {"Audios/</script><img src=x onerror=alert(1)>.mp3",
       "Audios/%3C/script%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.mp3"},
      {"Audios/'+alert(1)+'.mp3", "Audios/%27%2Balert%281%29%2B%27.mp3"},
      {"Audios/\"); evil(\".mp3", "Audios/%22%29%3B%20evil%28%22.mp3"},
      {"Audios/a b.mp3", "Audios/a%20b.mp3"},
      {"Audios/#1.mp3", "Audios/%231.mp3"},
      {"Audios/100%.mp3", "Audios/100%25.mp3"},
      {"Audios/back\\slash?.mp3", "Audios/back%5Cslash%3F.mp3"},
      {"Audios/Grava\xC3\xA7\xC3\xA3o \xE2\x80\xA8 \xF0\x9F\x8E\xA4.mp3",
       "Audios/Grava%C3%A7%C3%A3o%20%E2%80%A8%20%F0%9F%8E%A4.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(EncodeUrlPath(c.address), c.encoded);
    const std::string statement = PlayStatement(c.address);
    ASSERT_EQ(statement.rfind("$.playSound(\"", 0), 0u);
    ASSERT_EQ(statement.substr(statement.size() - 2), "\")");
    // 13 is the length of `$.playSound("` and 15 adds the closing `")`, leaving only the literal
    // between the quotes.
    const std::string body = statement.substr(13, statement.size() - 15);
    EXPECT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\\"),
              std::string::npos);
    EXPECT_EQ(PercentDecode(UnescapeJs(body)), c.address);
  }
}

TEST(PlayStatement, EscapesLiteralsBeyondASCII) {
  EXPECT_EQ(EscapeJsString("a'b\"c</"), "a\\x27b\\x22c\\x3C\\x2F");
  EXPECT_EQ(EscapeJsString("\xC3\xA9\xE2\x80\xA8\xF0\x9F\x8E\xA4"), "\\xE9\\u2028\\uD83C\\uDFA4");
}

}  // namespace
}  // namespace orvane::contract
