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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string fast = web::reference::Outcome(&web::ParseEventRequest, body);
  std::string plain = web::reference::Outcome(&web::reference::ParseEventRequest, body);
  // The plain reader takes a NUL byte outside text for the end of the input; ours refuses it.
  bool nulEnd = fast == "refused" && body.find('\0') != std::string_view::npos;
  if (fast != plain && !nulEnd) std::abort();
  return 0;
}
