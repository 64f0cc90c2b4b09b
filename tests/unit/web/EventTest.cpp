#include "web/Event.h"

#include <gtest/gtest.h>

using web::NormalizeStatement;
using web::ParseEventRequest;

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
  auto r = ParseEventRequest(
      R"({"s":"abc","q":7,"c":"lsaudioFiles","e":"swipe","b":true,"i":2,"p":{"direction":"left","n":3}})");
  EXPECT_EQ(r.session, "abc");
  EXPECT_EQ(r.seq, 7u);
  EXPECT_EQ(r.component, "lsaudioFiles");
  EXPECT_EQ(r.event, "swipe");
  EXPECT_TRUE(r.builtin);
  EXPECT_EQ(r.itemIndex, 2);
  ASSERT_EQ(r.params.size(), 2u);
  EXPECT_EQ(r.params[0], (std::pair<std::string, std::string>{"direction", "left"}));
  EXPECT_EQ(r.params[1].second, "3");
  auto plain = ParseEventRequest(
      R"({"x":{"y":[1,{"z":2}]},"s":"x","q":1,"c":"Audio","e":"audio","p":{"mp3file":"QQ==","k":"1","k":"2","f":1.50}})");
  ASSERT_EQ(plain.params.size(), 3u);
  EXPECT_EQ(plain.params[1].second, "2");  // a repeated name keeps its last value
  EXPECT_EQ(plain.params[2].second, "1.50");
  EXPECT_EQ(plain.component, "Audio");
  EXPECT_FALSE(plain.builtin);
  EXPECT_FALSE(plain.itemIndex);
}

TEST(Event, RejectsMalformedEvents) {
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

TEST(Event, ReplyJsonOmitsEmptyParts) {
  web::EventReply r;
  r.seq = 3;
  EXPECT_EQ(r.ToJson().dump(), R"({"q":3})");
  r.js = {"a();"};
  r.error = "boom";
  r.dropped = true;
  auto j = r.ToJson();
  EXPECT_EQ(j["js"][0], "a();");
  EXPECT_EQ(j["error"], "boom");
  EXPECT_EQ(j["dropped"], true);
}
