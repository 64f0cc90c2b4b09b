// Fuzzes the event parser against the same rules written plainly on nlohmann's SAX parser:
// both accept or both refuse (with std::invalid_argument only), and read the same fields. The one
// difference allowed: a NUL byte outside text, which the plain reader takes for the end of input.
#include "web/forms/Event.h"

#include "../unit/web/EventReference.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

std::string Outcome(web::EventRequest (*parse)(std::string_view), std::string_view body) {
  try {
    web::EventRequest r = parse(body);
    std::string out = "ok|" + r.session + "|" + std::to_string(r.seq) + "|" + r.nonce + "|" + r.component + "|" +
                      r.event + "|" + (r.builtin ? "b" : "-") + "|" + (r.itemIndex ? std::to_string(*r.itemIndex) : "none") + "|" +
                      (r.itemText ? "t:" + *r.itemText : "none");
    for (const auto& [k, v] : r.params) out += "|" + std::to_string(k.size()) + ":" + k + "=" + v;
    return out;
  } catch (const std::invalid_argument&) {
    return "refused";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string fast = Outcome(&web::ParseEventRequest, body);
  std::string plain = Outcome(&web::reference::ParseEventRequest, body);
  // The plain reader takes a NUL byte outside text for the end of the input; ours refuses it.
  bool nulEnd = fast == "refused" && body.find('\0') != std::string_view::npos;
  if (fast != plain && !nulEnd) std::abort();
  return 0;
}
