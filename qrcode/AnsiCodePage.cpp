/*
 * Provides the two code-page singletons and the byte classification that finds whether a byte is
 * the second half of a double-byte character.
 */
#include "qrcode/AnsiCodePage.h"

namespace qrcode {

const TAnsiCodePage& TAnsiCodePage::Windows1252() {
  // A function-local static is built once, on first call.
  static const TAnsiCodePage cp(false);
  return cp;
}

const TAnsiCodePage& TAnsiCodePage::ShiftJIS() {
  static const TAnsiCodePage cp(true);
  return cp;
}

bool TAnsiCodePage::IsLeadByte(std::uint8_t b) const {
  // Lead bytes exist only on the double-byte page: 0x81 to 0x9F and 0xE0 to 0xFC.
  return FDoubleByte && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
}

TMbcsByteType StrByteType(const std::uint8_t* Str, int Index, const TAnsiCodePage& cp) {
  if (!cp.IsDoubleByte()) return mbSingleByte;
  const std::uint8_t b = Str[Index];
  if (b != 0) {
    int run = 0;
    // Counts the lead bytes directly before Index. With 0x81 0x81 0x41, index 2 sees a run of 2,
    // which is even, so 0x41 is not a trail byte and the first two bytes form a pair.
    for (int k = Index - 1; k >= 0 && cp.IsLeadByte(Str[k]); --k) ++run;
    if (run % 2 == 1) return mbTrailByte;
  }
  return cp.IsLeadByte(b) ? mbLeadByte : mbSingleByte;
}

}  // namespace qrcode
