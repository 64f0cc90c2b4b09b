/*
 * Turns an event request body into an EventRequest, builds the reply text, and splits that text so
 * large shared row data need not be copied. EventReader is a single-pass, strict JSON reader. It
 * accepts one object, reads the keys it knows into the request and skips any others. On any
 * malformed or out-of-range input it throws std::invalid_argument with a short reason.
 * EventReply::ToJson writes only the fields that are set. ReplyText then cuts each long enough
 * TSharedRows JSON text out of the reply, so its pieces refer to the shared rows.
 * NormalizeStatement tidies one script statement.
 */
#include "web/forms/Event.h"

#include "platform/CodePage.h"
#include "web/forms/WebStrings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <charconv>
#include <stdexcept>
#include <unordered_map>

namespace web {

namespace {

// A small JSON reader for the event body. Strings are scanned in runs between the bytes that
// need attention (quote, backslash, control and non-ASCII bytes), so a recording's megabytes of
// base64 are copied once, straight into the parameter, at close to memory speed.
class EventReader {
 public:
  // Holds raw pointers into text, so the text must outlive the reader and the number views taken
  // while parsing.
  explicit EventReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  EventRequest Read() {
    EventRequest r;
    // Flags for the keys that must appear. A key may repeat, and its last value wins.
    bool seenSession = false, seenComponent = false, seenEvent = false, seenSeq = false;
    Literal("\xEF\xBB\xBF");  // a byte-order mark may lead the text
    Ws();
    Expect('{', "not a JSON object");
    Ws();
    // An empty object is consumed here and then fails the missing-key checks after the loop.
    if (Peek() == '}') {
      ++p_;
    } else {
      std::string key;
      for (;;) {
        Ws();
        key.clear();
        // Each key must be a JSON string; String fails otherwise.
        String(key);
        Ws();
        Expect(':', "not valid JSON");
        Ws();
        if (key == "s") {
          TextValue(r.session, key);
          seenSession = true;
        } else if (key == "c") {
          TextValue(r.component, key);
          seenComponent = true;
        } else if (key == "e") {
          TextValue(r.event, key);
          seenEvent = true;
        } else if (key == "n") {
          TextValue(r.nonce, key);
          // Checked after reading, so an over-long nonce is scanned in full before it is refused.
          if (r.nonce.size() > kMaxEventNonce) Fail("n is too long");
        } else if (key == "t") {
          // emplace makes itemText present even when the text is "".
          TextValue(r.itemText.emplace(), key);
        } else if (key == "q") {
          std::string_view num;
          // Only a non-negative integer is a sequence number. 7 passes, while -1, 7.0 and 7e0
          // fail, and zero is refused after the loop.
          if (!NumberValue(num) || num.front() == '-' || !IsInteger(num)) Fail("bad sequence number");
          std::uint64_t v = 0;
          auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
          // from_chars refuses values beyond the uint64 range, such as 18446744073709551616.
          if (ec != std::errc() || ptr != num.data() + num.size()) Fail("bad sequence number");
          r.seq = v;
          seenSeq = true;
        } else if (key == "b") {
          // Only the JSON literals true and false; the text "true" fails.
          if (Literal("true")) r.builtin = true;
          else if (Literal("false")) r.builtin = false;
          else Fail("b has the wrong type");
        } else if (key == "i") {
          if (!Literal("null")) {
            std::string_view num;
            if (!NumberValue(num) || !IsInteger(num)) Fail("i has the wrong type");
            std::int64_t v = 0;
            auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
            // Accepts -1 for no row, up to the largest 32-bit int. null leaves itemIndex as it
            // was.
            if (ec != std::errc() || v < -1 || v > 0x7fffffff) Fail("bad item index");
            r.itemIndex = static_cast<int>(v);
          }
        } else if (key == "p") {
          // null leaves the parameters as they were.
          if (!Literal("null")) Params(r);
        } else {
          // Unknown keys are read over in full so the object can go on.
          SkipValue();
        }
        Ws();
        if (Peek() == ',') {
          ++p_;
          continue;
        }
        Expect('}', "not valid JSON");
        break;
      }
    }
    Ws();
    // Anything after the closing brace is refused, so two objects back to back fail.
    if (p_ != end_) Fail("not valid JSON");
    if (!seenSession) Fail("missing s");
    if (!seenComponent) Fail("missing c");
    if (!seenEvent) Fail("missing e");
    // A seq of 0 is refused here even though the number itself parsed.
    if (!seenSeq || r.seq == 0) Fail("bad sequence number");
    return r;
  }

 private:
  [[noreturn]] static void Fail(const std::string& why) { throw std::invalid_argument("event: " + why); }
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }
  void Ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  void Expect(char c, const char* why) {
    // Peek returns '\0' at the end, so the extra check keeps the end of the text from ever
    // counting as a match.
    if (Peek() != c || p_ == end_) Fail(why);
    ++p_;
  }
  bool Literal(std::string_view word) {
    // The remaining length is checked first, so a word near the end never reads past end_.
    if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
      p_ += word.size();
      return true;
    }
    return false;
  }
  // A number written with no '.', 'e' or 'E' counts as an integer.
  static bool IsInteger(std::string_view num) { return num.find_first_of(".eE") == std::string_view::npos; }
  // True when the integer text fits int64 (negative) or uint64 (otherwise). Such numbers skip the
  // double range check in NumberValue.
  static bool FitsInteger(std::string_view num) {
    if (!IsInteger(num)) return false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    const char* e = num.data() + num.size();
    if (num.front() == '-') {
      auto [ptr, ec] = std::from_chars(num.data(), e, i);
      return ec == std::errc() && ptr == e;
    }
    auto [ptr, ec] = std::from_chars(num.data(), e, u);
    return ec == std::errc() && ptr == e;
  }
  // Whole numbers in their shortest decimal form ("-0" is 0); others as written.
  static std::string NumberText(std::string_view num) {
    // For example, "-0" gives "0", "42" stays "42", "1.50" stays "1.50", and a whole number beyond
    // 64 bits keeps its written digits.
    if (IsInteger(num)) {
      if (num.front() == '-') {
        std::int64_t v = 0;
        auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
        if (ec == std::errc() && ptr == num.data() + num.size()) return std::to_string(v);
      } else {
        std::uint64_t v = 0;
        auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
        if (ec == std::errc() && ptr == num.data() + num.size()) return std::to_string(v);
      }
    }
    return std::string(num);
  }

  void TextValue(std::string& out, const std::string& key) {
    // Only JSON text is accepted; a number or null under these keys fails and names the key.
    if (Peek() != '"') Fail(key + " is not text");
    out.clear();
    String(out);
  }

  // JSON number grammar; false (nothing read) when no number starts here.
  bool NumberValue(std::string_view& out) {
    const char* s = p_;
    const char* q = p_;
    auto digit = [&](const char* c) { return c < end_ && *c >= '0' && *c <= '9'; };
    if (q < end_ && *q == '-') ++q;
    if (!digit(q)) return false;
    // A leading zero ends the integer part, so "07" reads as 0 and leaves "7" to fail at the next
    // expected comma or brace.
    if (*q == '0') {
      ++q;
    } else {
      while (digit(q)) ++q;
    }
    if (q < end_ && *q == '.') {
      ++q;
      // A dot or exponent with no digit after it is malformed JSON.
      if (!digit(q)) Fail("not valid JSON");
      while (digit(q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (!digit(q)) Fail("not valid JSON");
      while (digit(q)) ++q;
    }
    out = std::string_view(s, static_cast<std::size_t>(q - s));
    p_ = q;
    // A number beyond the range of a double is refused, as by any strict JSON reader.
    if (!FitsInteger(out) && !std::isfinite(std::strtod(std::string(out).c_str(), nullptr))) {
      Fail("not valid JSON: number overflow");
    }
    return true;
  }

  void Params(EventRequest& r) {
    Expect('{', "params are not an object");
    Ws();
    if (Peek() == '}') {
      ++p_;
      return;
    }
    std::string name;
    for (;;) {
      Ws();
      name.clear();
      String(name);
      Ws();
      Expect(':', "not valid JSON");
      Ws();
      std::string value;
      std::string_view num;
      // Values become text: strings as read, true and false as words, numbers through NumberText.
      // null, arrays and objects fail.
      if (Peek() == '"') {
        String(value);
      } else if (Literal("true")) {
        value = "true";
      } else if (Literal("false")) {
        value = "false";
      } else if (NumberValue(num)) {
        value = NumberText(num);
      } else {
        Fail("parameter " + name + " is not text");
      }
      // A repeated name keeps its last value, as in a JSON object.
      auto [at, added] = index_.try_emplace(name, r.params.size());
      if (added) {
        // The limit counts distinct names, so repeats never reach it. index_ lives in the reader,
        // so a second "p" key in one body adds to the same list.
        if (r.params.size() == kMaxEventParams) Fail("more than " + std::to_string(kMaxEventParams) + " parameters");
        r.params.emplace_back(name, std::move(value));
      } else {
        r.params[at->second].second = std::move(value);
      }
      Ws();
      if (Peek() == ',') {
        ++p_;
        continue;
      }
      Expect('}', "not valid JSON");
      return;
    }
  }

  // Any JSON value, without recursion (nesting depth is not limited).
  void SkipValue() {
    // open is a stack of '{' and '[' characters. Its top decides whether a comma is followed by a
    // key and which closing bracket fits.
    std::string open;  // the brackets still open
    std::string scratch;
    for (;;) {
      Ws();
      char c = Peek();
      if (p_ == end_) Fail("not valid JSON");
      bool valueDone = true;
      if (c == '{' || c == '[') {
        open += c;
        ++p_;
        Ws();
        // An empty container is a complete value at once. Otherwise, for an object, the first
        // member's key and colon are read here.
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++p_;
          open.pop_back();
        } else {
          valueDone = false;
          if (c == '{') {
            scratch.clear();
            String(scratch);
            Ws();
            Expect(':', "not valid JSON");
          }
        }
      } else if (c == '"') {
        scratch.clear();
        String(scratch);
      } else if (Literal("true") || Literal("false") || Literal("null")) {
      } else {
        std::string_view num;
        if (!NumberValue(num)) Fail("not valid JSON");
      }
      // A container just opened still needs its first value, so the loop goes back for it.
      if (!valueDone) continue;
      // After a value: close brackets, or go on with the next member or element.
      for (;;) {
        // Trace of {"a":[1,2]}: '{' is pushed and "a" read, '[' is pushed, 1 is read and the comma
        // goes on, 2 is read, then ']' and '}' pop, and the empty stack returns.
        if (open.empty()) return;
        Ws();
        char n = Peek();
        if (n == ',') {
          ++p_;
          if (open.back() == '{') {
            Ws();
            scratch.clear();
            String(scratch);
            Ws();
            Expect(':', "not valid JSON");
          }
          break;
        }
        if ((n == '}' && open.back() == '{') || (n == ']' && open.back() == '[')) {
          ++p_;
          open.pop_back();
          continue;
        }
        Fail("not valid JSON");
      }
    }
  }

  // Bytes a string's fast run stops at: quote, backslash, controls and non-ASCII.
  static const std::array<bool, 256>& Special() {
    // Built once, on the first call.
    static const std::array<bool, 256> table = [] {
      std::array<bool, 256> t{};
      for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
      return t;
    }();
    return table;
  }

  std::uint32_t Hex4() {
    // Needs four bytes left, and each must be a hex digit of either case.
    if (end_ - p_ < 4) Fail("not valid JSON");
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = *p_++;
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
      else Fail("not valid JSON");
    }
    return v;
  }

  // One well-formed UTF-8 sequence (RFC 3629) starting at p_, appended to out.
  void Utf8(std::string& out) {
    auto byte = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
    unsigned char b0 = byte(0);
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // The lead byte fixes the sequence length and the allowed range of the second byte. That rules
    // out overlong forms, UTF-16 surrogates and values above U+10FFFF. Bytes 0x80 to 0xC1 and 0xF5
    // upward cannot lead.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 == 0xE0) { len = 3; lo = 0xA0; }
    else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) len = 3;
    else if (b0 == 0xED) { len = 3; hi = 0x9F; }
    else if (b0 == 0xF0) { len = 4; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) len = 4;
    else if (b0 == 0xF4) { len = 4; hi = 0x8F; }
    else Fail("not valid JSON: invalid UTF-8");
    // Too few bytes left means the sequence is cut off.
    if (end_ - p_ < len) Fail("not valid JSON: invalid UTF-8");
    unsigned char b1 = byte(1);
    if (b1 < lo || b1 > hi) Fail("not valid JSON: invalid UTF-8");
    for (int k = 2; k < len; ++k) {
      if (byte(k) < 0x80 || byte(k) > 0xBF) Fail("not valid JSON: invalid UTF-8");
    }
    // A valid sequence is copied unchanged.
    out.append(p_, static_cast<std::size_t>(len));
    p_ += len;
  }

  void String(std::string& out) {
    if (Peek() != '"' || p_ == end_) Fail("not valid JSON");
    ++p_;
    const auto& special = Special();
    for (;;) {
      const char* run = p_;
      // Eight bytes at a time while none of them needs attention.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
      // Tests eight bytes at once with word arithmetic. The subtractions set a byte's high bit
      // when it is below 0x20 or equals the quote or backslash, and bytes with their own high bit
      // set are added by the next line. Any hit only ends the fast loop; the byte loop below finds
      // the exact byte.
      while (end_ - p_ >= 8) {
        std::uint64_t x;
        // memcpy loads the eight bytes with no alignment requirement.
        std::memcpy(&x, p_, 8);
        std::uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
        std::uint64_t hits = ((x - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~x & kHigh;
        hits |= x & kHigh;
        if (hits != 0) break;
        p_ += 8;
      }
      while (p_ < end_ && !special[static_cast<unsigned char>(*p_)]) ++p_;
      // The run of ordinary bytes is appended in one copy.
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) Fail("not valid JSON: unterminated text");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return;
      }
      // Raw control bytes must be escaped in JSON text.
      if (c < 0x20) Fail("not valid JSON: control character in text");
      if (c >= 0x80) {
        // Multi-byte UTF-8 is validated and copied, then scanning resumes.
        Utf8(out);
        continue;
      }
      // Backslash.
      ++p_;
      if (p_ == end_) Fail("not valid JSON");
      char e = *p_++;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          std::uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') Fail("not valid JSON: lone surrogate");
            p_ += 2;
            std::uint32_t low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) Fail("not valid JSON: lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            Fail("not valid JSON: lone surrogate");
          }
          platform::AppendUtf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: Fail("not valid JSON: bad escape");
      }
    }
  }

  const char* p_;
  const char* end_;
  std::unordered_map<std::string, std::size_t> index_;  // parameter name -> its place in params
};

}  // namespace

// A new reader per body, so the parameter index never carries over between requests.
EventRequest ParseEventRequest(std::string_view body) { return EventReader(body).Read(); }

std::string NormalizeStatement(std::string_view s) {
  // Both ends shed whitespace and any other byte below 0x20. For example, "  alert(1)\n" gives
  // "alert(1);", "x;" stays as it is, and text ending in '/' gets no ';'. All-blank text gives "".
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && (isSpace(s.front()) || static_cast<unsigned char>(s.front()) < 0x20)) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || static_cast<unsigned char>(s.back()) < 0x20)) s.remove_suffix(1);
  std::string out(s);
  if (!out.empty() && out.back() != ';' && out.back() != '/') out += ';';
  return out;
}

nlohmann::json EventReply::ToJson() const {
  nlohmann::json j;
  // q is always present, and every other field only when it is set or non-empty, so a plain reply
  // is {"q":N}.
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

std::string EventReply::Text() const {
  // Compact output with non-ASCII kept as UTF-8. Invalid UTF-8 in any field is replaced instead of
  // making dump throw.
  return ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ReplyText::ReplyText(std::string text, const std::vector<std::shared_ptr<const TSharedRows>>& shared) {
  // Short texts are not worth a piece of their own.
  constexpr std::size_t kWorthSharing = 1024;
  struct Cut {
    std::string text;
    std::shared_ptr<const TSharedRows> rows;
  };
  std::vector<Cut> cuts;
  // Starts as one text piece, and each qualifying rows object may split one text piece into three.
  cuts.push_back({std::move(text), nullptr});
  for (const auto& rows : shared) {
    if (!rows) continue;
    const auto json = rows->Json();
    // Only row texts of 1024 bytes or more are searched for.
    if (json->size() < kWorthSharing) continue;
    const std::boyer_moore_horspool_searcher searcher(json->begin(), json->end());
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      // Pieces that already stand for rows are not searched.
      if (cuts[i].rows) continue;
      const std::string& piece = cuts[i].text;
      const auto at = std::search(piece.begin(), piece.end(), searcher);
      if (at == piece.end()) continue;
      const auto from = static_cast<std::size_t>(at - piece.begin());
      std::string after = piece.substr(from + json->size());
      cuts[i].text.resize(from);
      cuts[i].text.shrink_to_fit();
      const auto next = cuts.begin() + static_cast<std::ptrdiff_t>(i) + 1;
      // For example, "A" + rows text + "B" becomes "A", a rows piece, then "B". The inner insert
      // returns the rows piece, so "B" lands right after it. Only the first occurrence is cut
      // before the next rows object is tried.
      cuts.insert(cuts.insert(next, Cut{std::string(), rows}) + 1, Cut{std::move(after), nullptr});
      break;
    }
  }
  pieces_.reserve(cuts.size());
  for (auto& c : cuts) {
    if (c.rows) {
      pieces_.push_back({nullptr, std::move(c.rows)});
    } else if (!c.text.empty()) {
      // Empty text pieces are dropped, such as when the rows open or close the reply.
      pieces_.push_back({std::make_shared<const std::string>(std::move(c.text)), nullptr});
    }
  }
}

std::vector<std::shared_ptr<const std::string>> ReplyText::Pieces() const {
  std::vector<std::shared_ptr<const std::string>> out;
  out.reserve(pieces_.size());
  // Rows pieces call Json() again here instead of keeping the text found during construction.
  for (const auto& p : pieces_) out.push_back(p.rows ? p.rows->Json() : p.text);
  return out;
}

std::string ReplyText::Join() const {
  const auto pieces = Pieces();
  std::size_t size = 0;
  for (const auto& p : pieces) size += p->size();
  std::string out;
  // Sized first, so the concatenation allocates once.
  out.reserve(size);
  for (const auto& p : pieces) out += *p;
  return out;
}

}  // namespace web
