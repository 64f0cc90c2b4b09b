// libFuzzer target: any Code, with and without "~" escapes, in any mode and level, encodes and
// paints without reading or writing out of bounds; the decoded length never exceeds the input.
#include "qrcode/MQRCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::uint8_t layout = data[1];
  const std::string_view code(reinterpret_cast<const char*>(data + 2), size - 2);
  auto q = std::make_unique<qrcode::TQRCode>();
  q->SetSymbolEnabled(false);
  q->SetBinaryOperation((flags & 1) != 0);
  q->SetAutoVersion((flags & 2) != 0);
  q->SetEmode(((flags >> 2) & 7) % 5 - 1);
  q->SetEclevel((flags >> 5) & 3);
  q->SetCount(1 + layout % 20);
  q->SetColumn(1 + (layout >> 4));
  q->SetMatch((flags & 0x80) != 0);
  q->SetCode(code);
  if (q->Len() > static_cast<int>(code.size())) __builtin_trap();
  q->SetSymbolEnabled(true);
  return 0;
}
