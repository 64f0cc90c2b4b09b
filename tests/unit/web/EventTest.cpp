/*
 * Tests the event parser and its neighbours: statement normalising, well-formed and malformed
 * event bodies, the nonce and parameter limits, the reply's JSON, and how a kept reply is split
 * into pieces. The fuzz test feeds the same mutated bodies to the fast parser and to the SAX-based
 * reference, and requires equal Outcome strings, so both must accept, refuse and read alike.
 * Unqualified ParseEventRequest here is the fast parser from web.
 */
#include "web/forms/Event.h"
#include "web/forms/WebStrings.h"

#include "EventReference.h"

#include <random>

#include <gtest/gtest.h>

using web::NormalizeStatement;
using web::ParseEventRequest;

// Whitespace and CR LF around a statement are trimmed, and a ';' is added unless one already ends
// it; blank input gives an empty string. A statement ending in a // comment is left as it is,
// since a ';' there would only extend the comment.
TEST(Event, StatementsAreTrimmedAndTerminated) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"startRecording()", "startRecording();"},
      {"  $.stopSound()\r\n", "$.stopSound();"},
      {"a();", "a();"},
      {"x = 1 // note /", "x = 1 // note /"},
      {"", ""},
      {" \t ", ""},
      {"$.playSound(\"/temp//Audios/a b.mp3\")", "$.playSound(\"/temp//Audios/a b.mp3\");"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeStatement(c.in), c.out) << c.in;
}

TEST(Event, ParsesAWellFormedEvent) {
  // Parameter values are kept as text in the order written, so the number 3 reads "3".
  auto r = ParseEventRequest(
      R"({"s":"abc","q":7,"c":"lsaudioFiles","e":"swipe","b":true,"i":2,"t":"c.mp3","p":{"direction":"left","n":3}})");
  EXPECT_EQ(r.session, "abc");
  EXPECT_EQ(r.seq, 7u);
  EXPECT_EQ(r.component, "lsaudioFiles");
  EXPECT_EQ(r.event, "swipe");
  EXPECT_TRUE(r.builtin);
  EXPECT_EQ(r.itemIndex, 2);
  EXPECT_EQ(r.itemText, "c.mp3");
  ASSERT_EQ(r.params.size(), 2u);
  EXPECT_EQ(r.params[0], (std::pair<std::string, std::string>{"direction", "left"}));
  EXPECT_EQ(r.params[1].second, "3");
  // The unknown key "x" and its nested containers are skipped, and the repeated "k" stays at index
  // 1 with value "2".
  auto plain = ParseEventRequest(
      R"({"x":{"y":[1,{"z":2}]},"s":"x","q":1,"c":"Audio","e":"audio","p":{"mp3file":"QQ==","k":"1","k":"2","f":1.50}})");
  ASSERT_EQ(plain.params.size(), 3u);
  EXPECT_EQ(plain.params[1].second, "2");  // a repeated name keeps its last value
  EXPECT_EQ(plain.params[2].second, "1.50");
  EXPECT_EQ(plain.component, "Audio");
  EXPECT_FALSE(plain.builtin);
  EXPECT_FALSE(plain.itemIndex);
  EXPECT_FALSE(plain.itemText);
}

TEST(Event, RejectsMalformedEvents) {
  // Each body is refused for one of these reasons: it is not an object or is truncated, s or q is
  // missing, q is zero, negative, quoted or fractional, a field or parameter has the wrong type,
  // the item index is -2, or text follows the object.
  const char* bad[] = {
      "",
      "[]",
      "{",
      R"({"q":1,"c":"a","e":"b"})",
      R"({"s":"x","c":"a","e":"b"})",
      R"({"s":"x","q":0,"c":"a","e":"b"})",
      R"({"s":"x","q":-1,"c":"a","e":"b"})",
      R"({"s":"x","q":"1","c":"a","e":"b"})",
      R"({"s":1,"q":1,"c":"a","e":"b"})",
      R"({"s":"x","q":1,"c":"a","e":"b","i":1,"t":1})",
      R"({"s":"x","q":1,"c":"a","e":"b","p":[1]})",
      R"({"s":"x","q":1,"c":"a","e":"b","p":{"k":{"o":1}}})",
      R"({"s":"x","q":1,"c":"a","e":"b","i":-2})",
      R"({"s":"x","q":1,"c":"a","e":"b","b":"yes"})",
      R"({"s":"x","q":1,"c":"a","e":"b","p":"k=v"})",
      R"({"s":"x","q":1,"c":"a","e":"b","p":{"k":null}})",
      R"({"s":"x","q":1,"c":"a","e":"b","p":{"k":[]}})",
      R"({"s":"x","q":1.5,"c":"a","e":"b"})",
      R"({"s":"x","q":1,"c":"a","e":"b"} trailing)",
      R"({"s":"x","q":1,"c":["a"],"e":"b"})",
  };
  for (const char* b : bad) EXPECT_THROW(ParseEventRequest(b), std::invalid_argument) << b;
}

TEST(Event, NonceLengthIsLimited) {
  auto withNonce = [](std::size_t size) {
    return R"({"s":"x","q":1,"n":")" + std::string(size, 'n') + R"(","c":"a","e":"b"})";
  };
  // The limit is inclusive: exactly kMaxEventNonce bytes parse, and one more is refused.
  EXPECT_EQ(ParseEventRequest(withNonce(web::kMaxEventNonce)).nonce.size(), web::kMaxEventNonce);
  EXPECT_THROW(ParseEventRequest(withNonce(web::kMaxEventNonce + 1)), std::invalid_argument);
}

namespace {

// An event body with `count` parameters of `size` bytes in all; `distinct` names or one name.
std::string ManyParams(std::size_t count, std::size_t size, bool distinct) {
  std::string body = R"({"s":"x","q":1,"c":"a","e":"b","p":{)";
  // Each value gets size / count bytes, so ManyParams(100000, 100000, ...) writes 1-byte values
  // and ManyParams(limit, limit * 4, ...) writes 4-byte ones.
  const std::size_t valueSize = size / count;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += '"' + (distinct ? "k" + std::to_string(i) : std::string("k")) + "\":\"";
    body.append(valueSize, 'Q');
    body += '"';
  }
  return body + "}}";
}

}  // namespace

TEST(Event, ParameterCountIsLimitedAndRepeatsCostNoSearch) {
  const std::size_t limit = web::kMaxEventParams;
  EXPECT_EQ(ParseEventRequest(ManyParams(limit, limit * 4, true)).params.size(), limit);
  EXPECT_THROW(ParseEventRequest(ManyParams(limit + 1, limit * 4, true)), std::invalid_argument);
  // 100,000 names (1.2 MB) are refused at once rather than compared with each other.
  EXPECT_THROW(ParseEventRequest(ManyParams(100000, 100000, true)), std::invalid_argument);
  // The same name 100,000 times is one parameter holding the last value.
  std::string repeated = ManyParams(100000, 100000, false);
  // The body ends in Q"}}, so inserting three bytes before the end puts "last" inside the final
  // value, making it "Qlast".
  repeated.insert(repeated.size() - 3, "last");
  auto r = ParseEventRequest(repeated);
  ASSERT_EQ(r.params.size(), 1u);
  EXPECT_EQ(r.params[0].second, "Qlast");
}

TEST(Event, ReplyJsonOmitsEmptyParts) {
  web::EventReply r;
  r.seq = 3;
  // With no script, error or drop set, only the sequence number is written.
  EXPECT_EQ(r.ToJson().dump(), R"({"q":3})");
  r.js = {"a();"};
  r.error = "boom";
  r.dropped = true;
  auto j = r.ToJson();
  EXPECT_EQ(j["js"][0], "a();");
  EXPECT_EQ(j["error"], "boom");
  EXPECT_EQ(j["dropped"], true);
}

TEST(Event, FastParserMatchesThePlainRulesOnNoisyInput) {
  const std::string seeds[] = {
      R"({"s":"abc","q":7,"n":"x1","c":"lsaudioFiles","e":"swipe","b":true,"i":2,"p":{"direction":"left","n":-0,"f":1.5e3}})",
      R"({"s":"abc","q":8,"c":"lsaudioFiles","e":"click","b":true,"i":1,"t":"b \"1\".mp3","n":"x2"})",
      R"({"s":"\u00e9\ud83d\ude00\n","q":18446744073709551615,"c":"Audio","e":"audio","p":{"mp3file":"QUJD\/+==","k":"1","k":"2"}})",
      "\xEF\xBB\xBF {\"x\":{\"y\":[1,{\"z\":[[],{}]},\"w\"]},\"s\":\"Sé\",\"q\":1,\"c\":\"a\",\"e\":\"b\",\"i\":null,\"p\":null}",
      R"({"s":"x","q":1,"c":"a","e":"b","i":-1,"p":{"a":true,"b":false,"c":0,"d":"\"\\\/\b\f\r\t"}})",
      // Long runs, so that special bytes land at every offset of the eight-byte scan.
      R"({"s":"x","q":3,"c":"Audio","e":"audio","p":{"mp3file":")" + std::string(97, 'Q') + "\\n" +
          std::string(45, 'z') + "\xC3\xA9" + std::string(63, '+') + R"("}})",
  };
  const std::string noise[] = {"\"", "\\", "{", "}", "[", "]", ",", ":", " ", "0", "-", "e", ".", "u", "\\u",
                               "\xC3\xA9", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", std::string(1, '\0'), "\n",
                               "null", "true", "1e999", "\"p\":{}", "\"q\":2"};
  // A fixed seed makes each failing body reproducible from run to run.
  std::mt19937 rng(20260101);
  int accepted = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string s = seeds[rng() % std::size(seeds)];
    // Each body gets one to three edits: insert a noise piece, erase 1 to 3 bytes, or overwrite
    // one byte with the first byte of a noise piece.
    for (int m = 1 + static_cast<int>(rng() % 3); m > 0; --m) {
      std::size_t at = rng() % (s.size() + 1);
      switch (rng() % 3) {
        case 0: s.insert(at, noise[rng() % std::size(noise)]); break;
        case 1: if (at < s.size()) s.erase(at, 1 + rng() % 3); break;
        default: if (at < s.size()) s[at] = noise[rng() % std::size(noise)][0]; break;
      }
    }
    std::string fast = web::reference::Outcome(&web::ParseEventRequest, s);
    // The plain reader takes a NUL byte outside text for the end of the input; ours refuses it.
    if (fast == "refused" && s.find('\0') != std::string::npos) continue;
    // Both readers must give the same Outcome text, and the mutated body is printed when they
    // differ.
    ASSERT_EQ(fast, web::reference::Outcome(&web::reference::ParseEventRequest, s)) << s;
    accepted += fast != "refused";
  }
  // The noise leaves enough events valid for the comparison to mean something.
  EXPECT_GT(accepted, 1000);
}

// Join must give back the reply text unchanged for any list of shared rows offered: rows the text
// holds, rows it lacks, the same rows twice, or an empty list with empty text.
TEST(Event, AKeptReplyIsItsTextWithSharedRowsAsPieces) {
  auto rowsOf = [](char c) {
    // Each row list holds a 2000-byte row and a short one, so its JSON text is long.
    return std::make_shared<const web::TSharedRows>(std::vector<std::string>{std::string(2000, c), "x"});
  };
  const auto rows = rowsOf('r');
  const auto other = rowsOf('o');
  const auto tiny = std::make_shared<const web::TSharedRows>(std::vector<std::string>{});
  // The reply text embeds the JSON of rows and of other, so those rows can stand for parts of it.
  const std::string a = R"({"changes":{"a":{"items":)" + *rows->Json() + R"(},"b":{"items":)";
  const std::string b = *other->Json() + R"(},"c":{"items":[]}},"q":1})";
  struct Case {
    std::string text;
    std::vector<std::shared_ptr<const web::TSharedRows>> shared;
  } cases[] = {
      {a + b, {rows, other, tiny}},
      {a + b, {other, rows}},
      {*rows->Json(), {rows}},
      {R"({"q":2})", {rows}},  // rows the text does not hold
      {a + *rows->Json() + b, {rows, rows}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Whatever pieces ReplyText makes, joining them must reproduce the exact input text.
    EXPECT_EQ(web::ReplyText(c.text, c.shared).Join(), c.text);
  }
}
