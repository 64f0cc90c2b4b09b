// The event parser's rules written a second, plain way, on nlohmann's SAX parser: the fast
// parser must accept, refuse and read exactly like this one (differential tests and fuzzing).
#pragma once

#include "web/forms/Event.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace web::reference {

// Fills the EventRequest it was given from nlohmann's SAX callbacks. depth_ is 0 before the top
// object, 1 inside it and 2 inside its "p" object. skip_ counts containers being passed over, and
// while it is above zero, scalars and keys are ignored. Returning false stops the parse, and Fail
// keeps only the first reason.
class EventSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit EventSax(EventRequest& r) : r_(r) {}

  bool null() override {
    // A null "i" or "p" is accepted and leaves the field unset, while a null text field or
    // parameter is refused.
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
  // nlohmann reports negative integers here and non-negative ones to number_unsigned, so "q":-1
  // reaches Other and fails as a bad sequence number.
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
    // Values above 0x7fffffff become -2, which Index refuses, so "i":4294967296 fails as a bad
    // item index.
    if (depth_ == 1 && key_ == "i") return Index(v > 0x7fffffffu ? -2 : static_cast<std::int64_t>(v));
    return Other();
  }
  // The number's source text is kept, so 1.50 stays "1.50" and 1.5e3 is not rewritten.
  bool number_float(number_float_t, const string_t& text) override {
    if (InParams()) return Param(text);
    return Other();
  }
  bool string(string_t& v) override {
    if (InParams()) return Param(std::move(v));
    // "n" and "t" set no seen flag because they are optional, unlike s, c and e, which Check
    // requires.
    if (depth_ == 1) {
      if (key_ == "s") return Text(r_.session, v, seenSession_);
      if (key_ == "c") return Text(r_.component, v, seenComponent_);
      if (key_ == "e") return Text(r_.event, v, seenEvent_);
      if (key_ == "n") {
        r_.nonce = std::move(v);
        return true;
      }
      if (key_ == "t") {
        r_.itemText = std::move(v);
        return true;
      }
    }
    return Other();
  }
  bool binary(binary_t&) override { return Other(); }
  // The first object is the event itself. A nested object enters depth 2 only under "p"; objects
  // under other keys are skipped whole, but a known key with an object value is refused.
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
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) key_ = k;
    if (depth_ == 2) paramKey_ = std::move(k);
    return true;
  }
  bool end_object() override {
    // Closing a skipped object only unwinds skip_; otherwise it leaves "p" (2 to 1) or the event
    // (1 to 0).
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // A top-level array is refused, and arrays under unknown keys are skipped like objects.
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

  // Run after parsing: a recorded error takes precedence, then s, c, e and a nonzero q must all
  // have been seen, so q 0 is refused like a missing q.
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
  bool IsTextKey() const { return key_ == "s" || key_ == "c" || key_ == "e" || key_ == "n" || key_ == "t"; }
  bool IsKnownKey() const { return IsTextKey() || key_ == "q" || key_ == "b" || key_ == "i" || key_ == "p"; }
  bool Fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  // A value of a top-level key this parser does not know (ignored) or of the wrong type.
  bool Other() {
    if (skip_ > 0) return true;
    // depth_ 0 here means a scalar makes up the whole body.
    if (depth_ == 0) return Fail("not a JSON object");
    if (depth_ == 1 && IsKnownKey()) return Fail(key_ == "q" ? "bad sequence number" : key_ + " has the wrong type");
    return true;
  }
  bool Text(std::string& out, string_t& v, bool& seen) {
    out = std::move(v);
    seen = true;
    return true;
  }
  bool Index(std::int64_t v) {
    // Accepts -1 through 0x7fffffff, so -1 passes and -2 is refused.
    if (v < -1 || v > 0x7fffffff) return Fail("bad item index");
    r_.itemIndex = static_cast<int>(v);
    return true;
  }
  bool Param(std::string value) {
    // A repeated name keeps its last value, as in a JSON object.
    for (auto& [k, v] : r_.params) {
      if (k == paramKey_) {
        v = std::move(value);
        return true;
      }
    }
    // The limit counts distinct names only, because a repeated name is replaced above without
    // reaching here; the search therefore never covers more than kMaxEventParams entries.
    if (r_.params.size() == kMaxEventParams) return Fail("more than " + std::to_string(kMaxEventParams) + " parameters");
    r_.params.emplace_back(paramKey_, std::move(value));
    return true;
  }

  EventRequest& r_;
  int depth_ = 0;
  int skip_ = 0;
  std::string key_, paramKey_, error_;
  bool seenSession_ = false, seenComponent_ = false, seenEvent_ = false, seenSeq_ = false;
};


// Reference parse of an event body. Any exception from the parser becomes std::invalid_argument, a
// stopped parse reports its first recorded reason through Check, and Check then demands the
// required fields.
inline EventRequest ParseEventRequest(std::string_view body) {
  EventRequest r;
  EventSax sax(r);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body, &sax);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("event: ") + e.what());
  }
  // A failed parse that recorded no reason still gets a message.
  if (!ok && sax.Error().empty()) throw std::invalid_argument("event: not valid JSON");
  sax.Check();
  return r;
}

// What a parser makes of `body`, every field in one text ("ok|..."), or "refused": two parsers
// read alike when their outcomes are equal. Names carry their length, so no name can pass for
// another with a "=" inside.
inline std::string Outcome(EventRequest (*parse)(std::string_view), std::string_view body) {
  try {
    EventRequest r = parse(body);
    // Fields are joined in a fixed order, and itemText gets a "t:" prefix so an empty text reads
    // "t:" rather than "none".
    std::string out = "ok|" + r.session + "|" + std::to_string(r.seq) + "|" + r.nonce + "|" + r.component + "|" +
                      r.event + "|" + (r.builtin ? "b" : "-") + "|" + (r.itemIndex ? std::to_string(*r.itemIndex) : "none") + "|" +
                      (r.itemText ? "t:" + *r.itemText : "none");
    // For example, name "a=b" with value "c" gives "3:a=b=c", while name "a" with value "b=c"
    // gives "1:a=b=c".
    for (const auto& [k, v] : r.params) out += "|" + std::to_string(k.size()) + ":" + k + "=" + v;
    return out;
  } catch (const std::invalid_argument&) {
    return "refused";
  }
}

}  // namespace web::reference
