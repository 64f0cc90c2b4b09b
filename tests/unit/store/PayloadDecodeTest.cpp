/*
 * Tests the decoder for recording payloads: an outer base64 text whose content is an inner base64
 * text of the audio bytes, often behind a data-URL prefix. DecodeAll runs Auto, Scalar and
 * whichever SIMD engines the CPU offers against ReferenceDecodeRecordingPayload, and returns the
 * reference result. Each case therefore checks both that the engines agree and that the bytes are
 * the expected ones. The cases cover inner-text quirks, outer-text noise, slice boundaries and
 * seeded random input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ReferenceDecoder.h"
#include "app/RecordingStore.h"

namespace orvane::store {
namespace {

using detail::DecodeEngine;
using testing::PlainBase64Decode;
using testing::PlainBase64Encode;
using testing::ReferenceDecodeRecordingPayload;

// Results are compared in hex so a failing expectation prints binary bytes, NULs included,
// readably.
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // High nibble first, so the byte 0xFB gives "fb".
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

std::vector<DecodeEngine> Engines() {
  std::vector<DecodeEngine> engines{DecodeEngine::Auto, DecodeEngine::Scalar};
  for (const auto e : {DecodeEngine::Avx2, DecodeEngine::Avx512}) {
    // SIMD engines are added only where EngineAvailable reports them, so the test runs on any CPU.
    if (detail::EngineAvailable(e)) engines.push_back(e);
  }
  return engines;
}

// Decodes with every engine and with the reference; all must agree. Returns the result.
std::string DecodeAll(std::string_view payload) {
  const std::string expected = ReferenceDecodeRecordingPayload(payload);
  for (const auto engine : Engines()) {
    EXPECT_EQ(Hex(detail::DecodeRecordingPayloadWith(payload, engine)), Hex(expected))
        << "engine " << static_cast<int>(engine) << ", payload of " << payload.size() << " bytes";
  }
  // The reference result is returned even if an engine differed; that failure is already recorded
  // above.
  return expected;
}

std::string Wrap(std::string_view inner) { return PlainBase64Encode(inner); }

std::string WithBreaks(std::string_view text, std::size_t every, std::string_view brk) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Puts brk before every every-th character but never at the start, so "abcdef" with every 4
    // and "\r\n" gives "abcd\r\nef".
    if (i > 0 && i % every == 0) out += brk;
    out += text[i];
  }
  return out;
}

TEST(DecodeRecordingPayload, InnerTextCases) {
  const std::string mp3 = "\xFF\xFB\x90\x64\x00\x0F\xF0\x00ID3 frame";
  const std::string b64 = PlainBase64Encode(mp3);
  struct Case {
    const char* what;
    std::string inner;
    std::string expectedHex;
  };
  // The exact lowercase prefix is removed wherever and however often it occurs, in one pass that
  // does not rescan. Capitals, a non-ASCII byte or a line break inside it, or a missing comma
  // leave its letters to decode as base64. A NUL ends the text, a lone trailing letter yields
  // nothing, and a UTF-16 signature switches to 16-bit units.
  const std::vector<Case> cases = {
      {"prefix then data", "data:audio/mp3;base64," + b64, Hex(mp3)},
      {"line breaks in the inner text", "data:audio/mp3;base64," + WithBreaks(b64, 5, "\r\n"), Hex(mp3)},
      {"lone CR and LF", "data:audio/mp3;base64,\r" + WithBreaks(b64, 7, "\n"), Hex(mp3)},
      {"no prefix", b64, Hex(mp3)},
      {"prefix twice", "data:audio/mp3;base64,data:audio/mp3;base64," + b64, Hex(mp3)},
      {"prefix in the middle",
       "data:audio/mp3;base64," + b64.substr(0, 8) + "data:audio/mp3;base64," + b64.substr(8), Hex(mp3)},
      {"prefix in capitals decodes as letters", "DATA:AUDIO/MP3;BASE64,QUJD",
       "0c04c00140c83bf30fdc101213ae105090"},
      {"non-ASCII inside the prefix", "data:au\xE9" "dio/mp3;base64,QUJD", "75ab5a6ae762a3f9a9ddb6ac7bae105090"},
      {"line break inside the prefix", "data\r\n:audio/mp3;base64,QUJD", "75ab5a6ae762a3f9a9ddb6ac7bae105090"},
      {"removal does not rescan", "datadata:audio/mp3;base64,:audio/mp3;base64,QUJD",
       "75ab5a6ae762a3f9a9ddb6ac7bae105090"},
      {"comma missing", "data:audio/mp3;base64:QUJD", "75ab5a6ae762a3f9a9ddb6ac7bae105090"},
      {"= in the middle does not restart", "QQ==QQ==", "410410"},
      {"NUL cuts the text", std::string("data:audio/mp3;base64,QUJD\0REVG", 31), Hex("ABC")},
      {"NUL before a prefix", std::string("QUJD\0data:audio/mp3;base64,REVG", 31), Hex("ABC")},
      {"NUL first", std::string("\0QUJD", 5), ""},
      {"two trailing letters", "QUJDRA", Hex("ABCD")},
      {"three trailing letters", "QUJDREU", Hex("ABCDE")},
      {"one trailing letter", "QUJDR", Hex("ABC")},
      {"non-ASCII bytes and blanks skipped", "Q\xE9U\x80J D\t-_", Hex("ABC")},
      {"UTF-8 signature", "\xEF\xBB\xBF" "data:audio/mp3;base64,QUJD", Hex("ABC")},
      {"UTF-16 LE signature", std::string("\xFF\xFE" "Q\0U\0J\0D\0\xE9\0R\0E\0V\0G\0", 20), Hex("ABCDEF")},
      {"UTF-16 BE signature", std::string("\xFE\xFF\0Q\0U\0J\0D\0R\0E\0V\0G", 18), Hex("ABCDEF")},
      {"UTF-16 NUL character cuts", std::string("\xFF\xFEQ\0U\0J\0D\0\0\0R\0E\0V\0G\0", 20), Hex("ABC")},
      {"UTF-16 non-ASCII character is skipped", std::string("\xFF\xFEQ\0U\x01J\0D\0", 10), "4090"},
      {"empty inner text", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each inner text gets one outer base64 layer, as a payload would.
    EXPECT_EQ(Hex(DecodeAll(Wrap(c.inner))), c.expectedHex);
  }
}

TEST(DecodeRecordingPayload, OuterTextCases) {
  struct Case {
    const char* what;
    std::string payload;
    std::string expectedHex;
  };
  const std::string inner = "data:audio/mp3;base64,QUJDREVG";
  // Outer non-ASCII and malformed UTF-8 bytes are skipped like line breaks. "QU" yields one inner
  // letter, which alone decodes to nothing. Padding between two outer blocks does not restart
  // decoding, so the second block does not come out as DEF.
  const std::vector<Case> cases = {
      {"empty payload", "", ""},
      {"one letter gives nothing", "Q", ""},
      {"two letters give one byte (a lone inner letter)", "QU", ""},
      {"outer line breaks", WithBreaks(Wrap(inner), 4, "\r\n"), Hex("ABCDEF")},
      {"non-ASCII text anywhere", "\xC3\xA9" + WithBreaks(Wrap(inner), 3, "\xE2\x82\xAC"), Hex("ABCDEF")},
      {"malformed UTF-8 skipped", WithBreaks(Wrap(inner), 5, "\xFF\xC3"), Hex("ABCDEF")},
      {"= between separately padded blocks", Wrap("QUJD") + Wrap("REVG"), "41424351da"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(DecodeAll(c.payload)), c.expectedHex);
  }
}

// The decoder works through the outer text in slices; prefixes, NULs and partial groups must
// behave the same wherever a slice boundary falls.
TEST(DecodeRecordingPayload, SliceBoundaries) {
  const std::string prefix = "data:audio/mp3;base64,";
  // Sweeps lead from 30 below 12288 to 4 past it, so the prefix, the NUL and partial groups fall
  // at and on either side of that offset.
  for (std::size_t lead = 12288 - 30; lead <= 12288 + 4; ++lead) {
    SCOPED_TRACE(lead);
    // Whole groups of 'A' (three zero bytes each) plus lead % 4 skipped '-' put the prefix at
    // exactly offset lead; lead 12259 gives 12256 'A' and 3 '-'.
    std::string inner(lead / 4 * 4, 'A');
    inner += std::string(lead % 4, '-') + prefix + "QUJD";
    // Skips the zero bytes from the 'A' groups; ABC must come next.
    EXPECT_EQ(DecodeAll(Wrap(inner)).substr(lead / 4 * 3), "ABC");  // the only ":" near the boundary
    inner += prefix + "REVG";
    const std::string result = DecodeAll(Wrap(inner));
    EXPECT_EQ(result.substr(result.size() - 6), "ABCDEF");
    // Decoding stops at the NUL, so only the lead letters count. Four letters give 3 bytes, and 2
    // or 3 leftover letters give 1 or 2, which is lead * 3 / 4 rounded down; lead 12262 gives
    // 9196.
    std::string cut(lead, 'Q');
    cut += '\0';
    cut += "QUJD";
    EXPECT_EQ(DecodeAll(Wrap(cut)).size(), lead * 3 / 4);
  }
}

// Random MP3-like data wrapped as a browser would, then made noisy at both levels: line breaks,
// "=" in the middle, non-ASCII bytes, extra and broken prefixes, the odd NUL and signature.
TEST(DecodeRecordingPayload, AgreesWithTheLiteralStepsOnNoisyInput) {
  // A fixed seed makes every round reproducible.
  std::mt19937 rng(20240302);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::vector<std::string> noise = {"\r\n", "\n", "\r", "=", "==", " ", "\xE9", "\x80\xFF",
                                          "data:audio/mp3;base64,", "data:audio/mp3;base64",
                                          "DATA:AUDIO/MP3;BASE64,", ":", "-_"};
  const auto noisy = [&](const std::string& text, int rate) {
    std::string out;
    for (const char c : text) {
      // rate is per thousand: before each character a random noise piece goes in with probability
      // rate/1000.
      if (pick(1000) < rate) out += noise[pick(static_cast<int>(noise.size()))];
      out += c;
    }
    return out;
  };
  for (int round = 0; round < 160; ++round) {
    // The first 40 rounds stay under 200 bytes to stress short tails; the rest reach up to 120000
    // bytes and span many slices.
    const std::size_t size = round < 40 ? pick(200) : pick(120000);
    std::string mp3(size, '\0');
    for (auto& b : mp3) b = static_cast<char>(rng());
    std::string inner = "data:audio/mp3;base64," + PlainBase64Encode(mp3);
    const int mode = pick(8);
    // Modes 0 and 1 leave the inner text clean, 2 to 6 add 3 per thousand noise, and 7 adds 200.
    if (mode >= 2) inner = noisy(inner, mode == 7 ? 200 : 3);
    // One round in 20 gets a NUL at a random place, the very end included.
    if (pick(20) == 0) inner.insert(pick(static_cast<int>(inner.size()) + 1), 1, '\0');
    if (pick(25) == 0) inner.insert(0, pick(2) ? "\xFF\xFE" : "\xEF\xBB\xBF");
    std::string payload = PlainBase64Encode(inner);
    if (pick(3) == 0) payload = noisy(payload, pick(2) ? 2 : 100);
    SCOPED_TRACE(round);
    // No expected value here: only agreement between the engines and the reference is checked.
    DecodeAll(payload);
  }
}

TEST(DecodeRecordingPayload, PlainBase64MatchesKnownVectors) {
  EXPECT_EQ(PlainBase64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(PlainBase64Encode("fo"), "Zm8=");
  EXPECT_EQ(PlainBase64Decode("Zm9v\r\nYmE="), "fooba");
}

}  // namespace
}  // namespace orvane::store
