// Which bytes of a string are lead or trail bytes of a double-byte character. The program's ANSI
// code page is Windows-1252, which has no lead bytes; Shift JIS (932) is kept for the division
// rule of Kanji data.
#pragma once

#include <cstdint>

namespace qrcode {

enum TMbcsByteType { mbSingleByte, mbLeadByte, mbTrailByte };

class TAnsiCodePage {
 public:
  static const TAnsiCodePage& Windows1252();
  static const TAnsiCodePage& ShiftJIS();
  // The code page in force for this process.
  static const TAnsiCodePage& System() { return Windows1252(); }

  bool IsDoubleByte() const { return FDoubleByte; }
  bool IsLeadByte(std::uint8_t b) const;

 private:
  constexpr explicit TAnsiCodePage(bool doubleByte) : FDoubleByte(doubleByte) {}
  bool FDoubleByte;
};

// Kind of the byte at Index (from 0) of Str: a trail byte only when the code page is a double-byte
// one, the byte is not zero and the run of lead bytes directly before it has odd length.
TMbcsByteType StrByteType(const std::uint8_t* Str, int Index, const TAnsiCodePage& cp);

}  // namespace qrcode
