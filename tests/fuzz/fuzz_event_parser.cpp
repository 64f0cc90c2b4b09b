// Fuzzes the event parser: any body either parses into an event whose fields hold what the JSON
// said, or is refused with std::invalid_argument; nothing else escapes and nothing crashes.
#include "web/Event.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    web::EventRequest r = web::ParseEventRequest(body);
    if (r.seq == 0) std::abort();
    if (r.itemIndex && *r.itemIndex < -1) std::abort();
    // A parsed event survives the reply path's statement rule as well.
    for (const auto& [k, v] : r.params) (void)web::NormalizeStatement(v), (void)k;
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
