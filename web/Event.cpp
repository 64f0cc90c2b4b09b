/*
 * Parses an event request body into an EventRequest by feeding nlohmann SAX callbacks to EventSax,
 * and turns an EventReply back into JSON. EventSax tracks depth_, which is 1 inside the top-level
 * object and 2 inside its "p" object, and skip_, which counts nesting inside ignored containers.
 * It also remembers the current key and keeps only the first failure in error_. ParseEventRequest
 * runs the parse and then Check, which turns a recorded failure or a missing required field into
 * std::invalid_argument.
 */
#include "web/Event.h"

#include <stdexcept>

namespace web {

namespace {

// Reads the event straight from the parser's tokens: a parameter's value (a recording is
// megabytes of base64) is moved out of the lexer, never copied into a JSON tree first.
class EventSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EventSax(EventRequest& r) : r_(r) {}

  // A null "i" or "p" is accepted and leaves that field at its default; a null text key or a null
  // parameter fails.
  bool null() override {
    if (depth_ == 1 && key_ == "i") return true;
    if (depth_ == 1 && key_ == "p") return true;
    if (depth_ == 1 && IsTextKey()) return Fail(key_ + " is not text");
    if (InParams()) return Fail("parameter " + paramKey_ + " is not text");
    return Other();
  }
  bool boolean(bool v) override {
    if (InParams()) return Param(v ? "true" : "false");
    if (depth_ == 1 && key_ == "b") {
      r_.builtin = v;
      return true;
    }
    return Other();
  }
  // nlohmann reports only negative integers here, so "q": -1 falls to Other and fails as "bad
  // sequence number", while "i": -1 reaches Index and is kept.
  bool number_integer(number_integer_t v) override {
    if (InParams()) return Param(std::to_string(v));
    if (depth_ == 1 && key_ == "i") return Index(v);
    return Other();
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (InParams()) return Param(std::to_string(v));
    if (depth_ == 1 && key_ == "q") {
      r_.seq = v;
      seenSeq_ = true;
      return true;
    }
    // Values above 0x7fffffff are mapped to -2 so that Index rejects them as "bad item index"
    // instead of the cast truncating them.
    if (depth_ == 1 && key_ == "i") return Index(v > 0x7fffffffu ? -2 : static_cast<std::int64_t>(v));
    return Other();
  }
  // A float parameter keeps its source text, so 1.50 is stored as "1.50" and not reprinted.
  bool number_float(number_float_t, const string_t& text) override {
    if (InParams()) return Param(text);
    return Other();
  }
  bool string(string_t& v) override {
    if (InParams()) return Param(std::move(v));
    if (depth_ == 1) {
      if (key_ == "s") return Text(r_.session, v, seenSession_);
      if (key_ == "c") return Text(r_.component, v, seenComponent_);
      if (key_ == "e") return Text(r_.event, v, seenEvent_);
      if (key_ == "n") {
        r_.nonce = std::move(v);
        return true;
      }
    }
    return Other();
  }
  bool binary(binary_t&) override { return Other(); }
  // The first object opens the top level. Only a "p" object directly inside it is entered as the
  // parameters. An object under any other known key fails, and any other object is skipped by
  // raising skip_, which end_object lowers again.
  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    if (InParams()) return Fail("parameter " + paramKey_ + " is not text");
    if (depth_ == 1 && key_ == "p" && skip_ == 0) {
      depth_ = 2;
      return true;
    }
    if (depth_ == 1 && skip_ == 0 && IsKnownKey()) return Fail(key_ + " has the wrong type");
    ++skip_;
    return true;
  }
  // Keys inside skipped containers are ignored, so they cannot replace the key_ that decides where
  // later top-level values go.
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) key_ = k;
    if (depth_ == 2) paramKey_ = std::move(k);
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    return true;
  }
  // A top-level array is refused. Arrays inside "p" or under a known key fail, and all others are
  // skipped like unknown objects.
  bool start_array(std::size_t) override {
    if (depth_ == 0) return Fail("not a JSON object");
    if (InParams()) return Fail("parameter " + paramKey_ + " is not text");
    if (depth_ == 1 && skip_ == 0 && IsKnownKey()) return Fail(key_ + " has the wrong type");
    ++skip_;
    return true;
  }
  bool end_array() override {
    --skip_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return Fail(std::string("not valid JSON: ") + e.what());
  }

  // The first recorded parse failure is reported ahead of any missing field; a sequence number of
  // 0 counts as bad.
  void Check() const {
    if (!error_.empty()) throw std::invalid_argument("event: " + error_);
    if (!seenSession_) throw std::invalid_argument("event: missing s");
    if (!seenComponent_) throw std::invalid_argument("event: missing c");
    if (!seenEvent_) throw std::invalid_argument("event: missing e");
    if (!seenSeq_ || r_.seq == 0) throw std::invalid_argument("event: bad sequence number");
  }
  const std::string& Error() const { return error_; }

 private:
  bool InParams() const { return depth_ == 2 && skip_ == 0; }
  bool IsTextKey() const { return key_ == "s" || key_ == "c" || key_ == "e" || key_ == "n"; }
  bool IsKnownKey() const { return IsTextKey() || key_ == "q" || key_ == "b" || key_ == "i" || key_ == "p"; }
  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  // A value of a top-level key this parser does not know (ignored) or of the wrong type.
  bool Other() {
    if (skip_ > 0) return true;
    if (depth_ == 0) return Fail("not a JSON object");
    // For example, "q": "7" or "q": 1.5 ends here and fails as "bad sequence number", while an
    // unknown key such as "x": 3 is ignored.
    if (depth_ == 1 && IsKnownKey()) return Fail(key_ == "q" ? "bad sequence number" : key_ + " has the wrong type");
    return true;
  }
  bool Text(std::string& out, string_t& v, bool& seen) {
    out = std::move(v);
    seen = true;
    return true;
  }
  bool Index(std::int64_t v) {
    if (v < -1 || v > 0x7fffffff) return Fail("bad item index");
    r_.itemIndex = static_cast<int>(v);
    return true;
  }
  // Every parameter value is stored as text under paramKey_, in the order the names were first
  // seen.
  bool Param(std::string value) {
    // A repeated name keeps its last value, as in a JSON object.
    for (auto& [k, v] : r_.params) {
      if (k == paramKey_) {
        v = std::move(value);
        return true;
      }
    }
    r_.params.emplace_back(paramKey_, std::move(value));
    return true;
  }

  EventRequest& r_;
  int depth_ = 0;
  int skip_ = 0;
  std::string key_, paramKey_, error_;
  bool seenSession_ = false, seenComponent_ = false, seenEvent_ = false, seenSeq_ = false;
};

}  // namespace

// sax_parse returns false as soon as a callback does, and Fail has by then stored the reason that
// Check reports.
EventRequest ParseEventRequest(std::string_view body) {
  EventRequest r;
  EventSax sax(r);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body, &sax);
  } catch (const std::exception& e) {
    // Any exception that escapes the parse is rethrown as std::invalid_argument with the same
    // "event: " prefix that Check uses.
    throw std::invalid_argument(std::string("event: ") + e.what());
  }
  if (!ok && sax.Error().empty()) throw std::invalid_argument("event: not valid JSON");
  sax.Check();
  return r;
}

// Strips whitespace and other control bytes from both ends, then appends ";" unless the text
// already ends in ";" or "/". For example, "  x := 1\n" becomes "x := 1;", and all-blank input
// gives an empty string.
std::string NormalizeStatement(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && (isSpace(s.front()) || static_cast<unsigned char>(s.front()) < 0x20)) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || static_cast<unsigned char>(s.back()) < 0x20)) s.remove_suffix(1);
  std::string out(s);
  if (!out.empty() && out.back() != ';' && out.back() != '/') out += ';';
  return out;
}

// "q" is always written. Every other member appears only when it is set, true or non-empty, so a
// reply with nothing to report is just {"q": n}.
nlohmann::json EventReply::ToJson() const {
  nlohmann::json j;
  j["q"] = seq;
  if (dropped) j["dropped"] = true;
  if (!changes.empty()) j["changes"] = changes;
  if (!js.empty()) j["js"] = js;
  if (!toasts.empty()) j["toasts"] = toasts;
  if (!messages.empty()) j["messages"] = messages;
  if (prompt) {
    j["prompt"] = {{"id", prompt->id},           {"text", prompt->text},
                   {"value", prompt->initialValue}, {"type", prompt->type},
                   {"buttons", prompt->buttons},  {"multiline", prompt->multiline},
                   {"mask", prompt->waitMask}};
  }
  if (upload) {
    j["upload"] = {{"component", upload->component}, {"token", upload->token},
                   {"title", upload->title},         {"filter", upload->filter},
                   {"messages", upload->messages}};
  }
  if (download) j["download"] = *download;
  if (error) j["error"] = *error;
  return j;
}

}  // namespace web
