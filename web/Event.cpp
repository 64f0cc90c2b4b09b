#include "web/Event.h"

#include <stdexcept>

namespace web {

EventRequest ParseEventRequest(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) throw std::invalid_argument("event: not a JSON object");
  EventRequest r;
  auto str = [&](const char* key, std::string& out, bool required) {
    auto it = j.find(key);
    if (it == j.end()) {
      if (required) throw std::invalid_argument(std::string("event: missing ") + key);
      return;
    }
    if (!it->is_string()) throw std::invalid_argument(std::string("event: ") + key + " is not text");
    out = std::move(it->get_ref<std::string&>());
  };
  str("s", r.session, true);
  str("c", r.component, true);
  str("e", r.event, true);
  str("n", r.nonce, false);
  auto q = j.find("q");
  if (q == j.end() || !q->is_number_unsigned()) throw std::invalid_argument("event: bad sequence number");
  r.seq = q->get<std::uint64_t>();
  if (r.seq == 0) throw std::invalid_argument("event: bad sequence number");
  if (auto b = j.find("b"); b != j.end()) {
    if (!b->is_boolean()) throw std::invalid_argument("event: b is not a boolean");
    r.builtin = b->get<bool>();
  }
  if (auto i = j.find("i"); i != j.end() && !i->is_null()) {
    if (!i->is_number_integer()) throw std::invalid_argument("event: bad item index");
    auto v = i->get<std::int64_t>();
    if (v < -1 || v > 0x7fffffff) throw std::invalid_argument("event: bad item index");
    r.itemIndex = static_cast<int>(v);
  }
  if (auto p = j.find("p"); p != j.end() && !p->is_null()) {
    if (!p->is_object()) throw std::invalid_argument("event: params are not an object");
    r.params.reserve(p->size());
    for (auto& [k, v] : p->items()) {
      if (v.is_string()) {
        r.params.emplace_back(k, std::move(v.get_ref<std::string&>()));
      } else if (v.is_number() || v.is_boolean()) {
        r.params.emplace_back(k, v.dump());
      } else {
        throw std::invalid_argument("event: parameter " + k + " is not text");
      }
    }
  }
  return r;
}

std::string NormalizeStatement(std::string_view s) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && (isSpace(s.front()) || static_cast<unsigned char>(s.front()) < 0x20)) s.remove_prefix(1);
  while (!s.empty() && (isSpace(s.back()) || static_cast<unsigned char>(s.back()) < 0x20)) s.remove_suffix(1);
  std::string out(s);
  if (!out.empty() && out.back() != ';' && out.back() != '/') out += ';';
  return out;
}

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
