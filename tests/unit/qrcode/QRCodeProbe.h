// White-box access to TQRCode's encoding stages for the unit tests.
#pragma once

#include "qrcode/MQRCode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qrcode {

// Holds a reference to a TQRCode and owns nothing, so the encoder must outlive the probe. Tests
// write the fields that a stage reads, call that one stage, then read what it wrote.
struct TQRCodeProbe {
  TQRCode& q;

  // Puts one symbol's data in place and sets the state that the stages read, without repainting.
  void Load(const std::string& data, int version, int level, int emode, TQRMode mode = qrSingle) {
    q.srclen = static_cast<int>(data.size());
    // Each byte goes into source with no bound check here, so the data must not be longer than
    // source can hold.
    for (std::size_t i = 0; i < data.size(); ++i) q.source[i] = static_cast<std::uint8_t>(data[i]);
    q.FVersion = version;
    q.FEclevel = level;
    q.FEmode = emode;
    q.FMode = mode;
  }
  void SetStructure(int icount, int count, int parity) {
    q.icount = icount;
    q.FCount = count;
    q.FParity = parity;
  }
  void SetMasktype(int m) { q.FMasktype = m; q.FMasktypeR = m; }
  void SetEmodeR(int m) { q.FEmodeR = m; }
  int EmodeR() const { return q.FEmodeR; }
  void SetLen(int len, int count, TQRMode mode) {
    // Four bytes beyond len, matching the decoded Code, whose memory is always the data plus four
    // bytes (the decoding test checks that size).
    q.FMemory.assign(static_cast<std::size_t>(len) + 4, 'A');
    q.FLen = len;
    q.FCount = count;
    q.FMode = mode;
  }
  void SetData(const std::vector<std::uint8_t>& data) {
    q.FMemory = data;
    // The four extra bytes are zero, like the tail that decoding Code leaves behind the data.
    q.FMemory.resize(data.size() + 4, 0);
    q.FLen = static_cast<int>(data.size());
  }
  void SetCount(int count) { q.FCount = count; }
  void SetMode(TQRMode m) { q.FMode = m; }
  void SetColumnField(int c) { q.FColumn = c; }
  int* Offsets() { return q.offsets; }
  const std::vector<std::uint8_t>& Memory() const { return q.FMemory; }

  const QR_VERTABLE& Ver(int v) const { return q.vertable[v]; }
  int EncodeM() { return q.qrEncodeDataWordM(); }
  int EncodeA() { return q.qrEncodeDataWordA(); }
  // Reads the table at the current FVersion and FEclevel, so Load must set both before Dataword or
  // BitsWritten are compared against it.
  int DataWords() const { return q.vertable[q.FVersion].ecl[q.FEclevel].datawords; }
  std::vector<int> Dataword() const { return {q.dataword, q.dataword + DataWords()}; }
  // Bits the data-codeword writer has put down so far.
  int BitsWritten() const { return q.dwpos * 8 + (7 - q.dwbit); }
  void SetDataword(const std::vector<int>& d) {
    for (std::size_t i = 0; i < d.size(); ++i) q.dataword[i] = static_cast<std::uint8_t>(d[i]);
  }
  void ComputeEC() { q.qrComputeECWord(); }
  void MakeCodeWord() { q.qrMakeCodeWord(); }
  // The caller passes the count because the number of EC codewords depends on version and level,
  // for example 10 at 2-L and 17 at 1-H.
  std::vector<int> Ecword(int n) const { return {q.ecword, q.ecword + n}; }
  std::vector<int> Codeword() const { return {q.codeword, q.codeword + q.vertable[q.FVersion].totalwords}; }
  void SetCodeword(const std::vector<int>& c) {
    for (std::size_t i = 0; i < c.size(); ++i) q.codeword[i] = static_cast<std::uint8_t>(c[i]);
  }
  int GetSourceRegion(const std::string& s, int& mode) const {
    return q.qrGetSourceRegion(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size()), mode);
  }

  int Dim() const { return q.vertable[q.FVersion].dimension; }
  void FillFunctionPattern() { q.qrFillFunctionPattern(); }
  void InitPosition() { q.qrInitPosition(); }
  void NextPosition() { q.qrNextPosition(); }
  int XPos() const { return q.xpos; }
  int YPos() const { return q.ypos; }
  void FillCodeWord() { q.qrFillCodeWord(); }
  void SetMaskPattern(int m) { q.qrSetMaskPattern(m); }
  int Evaluate() { return q.qrEvaluateMaskPattern(); }
  void SelectMaskPattern() { q.qrSelectMaskPattern(); }
  int MaskPenalty(int m) const { return q.maskpenalty[m]; }
  void FillFormatInfo() { q.qrFillFormatInfo(); }
  // Runs every stage of one symbol up to the finished matrix; false when the data do not fit.
  bool BuildMatrix() {
    // An FEmode of -1 selects the automatic encoder, as Load's emode argument does in the tests.
    const int done = q.FEmode == -1 ? q.qrEncodeDataWordA() : q.qrEncodeDataWordM();
    // On failure no later stage runs, so symbol still holds whatever the previous build left.
    if (done == -1) return false;
    q.qrComputeECWord();
    q.qrMakeCodeWord();
    q.qrFillFunctionPattern();
    // Codewords are placed after the function patterns, so the placement walk can skip the modules
    // those patterns occupy.
    q.qrFillCodeWord();
    q.qrSelectMaskPattern();
    // Format info comes last because it carries the mask pattern that the step before has just
    // chosen.
    q.qrFillFormatInfo();
    return true;
  }
  std::uint8_t Cell(int i, int j) const { return q.symbol[i][j]; }
  void SetCell(int i, int j, std::uint8_t v) { q.symbol[i][j] = v; }
  bool Black(int i, int j) const { return q.isBlack(i, j); }

  void CheckOffset() { q.CheckOffset(); }
  void CheckParity() { q.CheckParity(); }
  int GetVersion() const { return q.GetVersion(); }
  static std::string Numbered(TNumbering n, const std::string& c, int k) { return TQRCode::NumberedComment(n, c, k); }
  static int CPos(std::uint8_t ch, const std::string& s, int index) { return TQRCode::CPos(ch, s, index); }
};

// Every pixel of a bitmap, row by row: two pictures are equal when these are.
inline std::vector<platform::TColor> PixelsOf(const platform::TBitmap& b) {
  std::vector<platform::TColor> pixels;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) pixels.push_back(b.Pixel(x, y));
  return pixels;
}

}  // namespace qrcode
