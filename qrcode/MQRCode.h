// TQRCode: a bitmap that encodes its byte string as QR Code symbols (model 2, versions 1 to 40,
// levels L, M, Q, H, numeric, alphanumeric, 8-bit and Kanji modes, structured append) and paints
// them into itself. Nearly every property change re-encodes and repaints at once.
//
// All working storage is fixed-size and lives inside the object, so encoding and painting
// allocate nothing; only the data buffer is resized when the code changes.
#pragma once

#include "platform/Bitmap.h"
#include "platform/Color.h"
#include "platform/Font.h"
#include "qrcode/AnsiCodePage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qrcode {

using platform::TColor;

// Mode indices.
constexpr int QR_EM_NUMERIC = 0;
constexpr int QR_EM_ALNUM = 1;
constexpr int QR_EM_8BIT = 2;
constexpr int QR_EM_KANJI = 3;
constexpr int QR_EM_MAX = 4;
// Level indices.
constexpr int QR_ECL_L = 0;
constexpr int QR_ECL_M = 1;
constexpr int QR_ECL_Q = 2;
constexpr int QR_ECL_H = 3;
constexpr int QR_ECL_MAX = 4;
// Bits of a matrix cell.
constexpr std::uint8_t QR_MM_DATA = 1;
constexpr std::uint8_t QR_MM_BLACK = 2;
constexpr std::uint8_t QR_MM_FUNC = 4;
// Pattern sizes in modules.
constexpr int QR_DIM_SEP = 4;
constexpr int QR_DIM_FINDER = 7;
constexpr int QR_DIM_ALIGN = 5;
constexpr int QR_DIM_TIMING = 6;
// Limits.
constexpr int QR_SRC_MAX = 7089;
constexpr int QR_DIM_MAX = 177;
constexpr int QR_VER_MAX = 40;
constexpr int QR_DWD_MAX = 2956;
constexpr int QR_ECW_MAX = 2430;
constexpr int QR_CWD_MAX = 3706;
constexpr int QR_RSD_MAX = 123;
constexpr int QR_RSW_MAX = 68;
constexpr int QR_RSB_MAX = 2;
constexpr int QR_MPT_MAX = 8;
constexpr int QR_APL_MAX = 7;
constexpr int QR_FIN_MAX = 15;
constexpr int QR_VIN_MAX = 18;
constexpr int QR_CNN_MAX = 16;
constexpr int QR_PLS_MAX = 1024;
constexpr int NAV = 0;
constexpr std::uint8_t PADWORD1 = 0xEC;
constexpr std::uint8_t PADWORD2 = 0x11;
constexpr std::uint8_t F0 = 4;  // light function module
constexpr std::uint8_t F1 = 6;  // dark function module
// Character classes; numbered like the modes.
constexpr int EN = 0;
constexpr int EA = 1;
constexpr int E8 = 2;
constexpr int EK = 3;

struct QR_RSBLOCK {
  std::int32_t rsbnum;
  std::int32_t totalwords;
  std::int32_t datawords;
  std::int32_t ecnum;
};

struct QR_ECLEVEL {
  std::int32_t datawords;
  std::int32_t capacity[QR_EM_MAX];
  std::int32_t nrsb;
  QR_RSBLOCK rsb[QR_RSB_MAX];
};

struct QR_VERTABLE {
  std::int32_t version;
  std::int32_t dimension;
  std::int32_t totalwords;
  std::int32_t remainedbits;
  std::int32_t nlen[QR_EM_MAX];
  QR_ECLEVEL ecl[QR_ECL_MAX];
  std::int32_t aplnum;
  std::int32_t aploc[QR_APL_MAX];
};

// A module position; a negative value counts from the far edge.
struct COORD {
  std::int32_t ypos;
  std::int32_t xpos;
};

// Copies Length bytes; the ranges may overlap in either direction.
void CopyMemory(void* Destination, const void* Source, std::uint32_t Length);
void ZeroMemory(void* Destination, std::uint32_t Length);

enum TLocation : std::uint8_t { locLeft = 0, locCenter = 1, locRight = 2 };
enum TQRMode : std::uint8_t { qrSingle = 0, qrConnect = 1, qrPlus = 2 };
enum TNumbering : std::uint8_t { nbrNone = 0, nbrHead = 1, nbrTail = 2, nbrIfVoid = 3 };

class TQRCode;
using TNotifyWatchEvent = std::function<void(TQRCode* Sender, bool Watch)>;

// The unit's exceptions: an inconsistent division, and an index out of range.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

class TQRCode : public platform::TBitmap {
 public:
  TQRCode();
  ~TQRCode() override;

  std::unique_ptr<platform::TBitmap> CreateOfSameClass() const override;

  // Releases the bitmap's cached image and marks the symbols as not displayed.
  virtual void Clear();
  virtual void RepaintSymbol();

  // Properties: a getter and a Set... setter each. Setters ignore out-of-range values.
  int Offset(int Index) const { return GetOffset(Index); }
  bool AutoVersion() const { return FAutoVersion; }
  void SetAutoVersion(bool Value);
  const std::string& Code() const { return FCode; }
  void SetCode(std::string_view Value);
  int Len() const { return FLen; }
  bool Binary() const { return FBinary; }
  bool BinaryOperation() const { return FBinaryOperation; }
  void SetBinaryOperation(bool Value);
  TQRMode Mode() const { return FMode; }
  void SetMode(TQRMode Value);
  int Count() const { return FCount; }
  void SetCount(int Value);
  int Column() const { return FColumn; }
  void SetColumn(int Value);
  int Parity() const { return FParity; }
  TNumbering Numbering() const { return FNumbering; }
  void SetNumbering(TNumbering Value);
  const std::string& CommentUp() const { return FCommentUp; }
  void SetCommentUp(std::string_view Value);
  TLocation CommentUpLoc() const { return FCommentUpLoc; }
  void SetCommentUpLoc(TLocation Value);
  const std::string& CommentDown() const { return FCommentDown; }
  void SetCommentDown(std::string_view Value);
  TLocation CommentDownLoc() const { return FCommentDownLoc; }
  void SetCommentDownLoc(TLocation Value);
  int SymbolWidth() const { return GetSymbolWidth(); }
  int SymbolWidthS() const { return GetSymbolWidthS(); }
  int SymbolWidthA() const { return GetSymbolWidthA(); }
  int SymbolHeight() const { return GetSymbolHeight(); }
  int SymbolHeightS() const { return GetSymbolHeightS(); }
  int SymbolHeightA() const { return GetSymbolHeightA(); }
  int QuietZone() const { return GetQuietZone(); }
  int SymbolLeft() const { return FSymbolLeft; }
  void SetSymbolLeft(int Value);
  int SymbolTop() const { return FSymbolTop; }
  void SetSymbolTop(int Value);
  int SymbolSpaceUp() const { return FSymbolSpaceUp; }
  void SetSymbolSpaceUp(int Value);
  int SymbolSpaceDown() const { return FSymbolSpaceDown; }
  void SetSymbolSpaceDown(int Value);
  int SymbolSpaceLeft() const { return FSymbolSpaceLeft; }
  void SetSymbolSpaceLeft(int Value);
  int SymbolSpaceRight() const { return FSymbolSpaceRight; }
  void SetSymbolSpaceRight(int Value);
  int Version() const { return FVersion; }
  void SetVersion(int Value);
  int Emode() const { return FEmode; }
  void SetEmode(int Value);
  int Eclevel() const { return FEclevel; }
  void SetEclevel(int Value);
  int Masktype() const { return FMasktype; }
  void SetMasktype(int Value);
  int MasktypeR() const { return FMasktypeR; }
  int Capacity() const { return GetCapacity(); }
  int Pxmag() const { return FPxmag; }
  void SetPxmag(int Value);
  bool Reverse() const { return FReverse; }
  void SetReverse(bool Value);
  bool Match() const { return FMatch; }
  void SetMatch(bool Value);
  platform::TFont& ComFont() { return *FComFont; }
  void SetComFont(const platform::TFont* Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  TColor SymbolColor() const { return FSymbolColor; }
  void SetSymbolColor(TColor Value);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor Value);
  bool SymbolEnabled() const { return FSymbolEnabled; }
  void SetSymbolEnabled(bool Value);
  bool SymbolDebug() const { return FSymbolDebug; }
  void SetSymbolDebug(bool Value);
  bool SymbolDisped() const { return FSymbolDisped; }
  bool ClearOption() const { return FClearOption; }
  void SetClearOption(bool Value);
  const TNotifyWatchEvent& OnChangeCode() const { return FOnChangeCode; }
  void SetOnChangeCode(TNotifyWatchEvent Value) { FOnChangeCode = std::move(Value); }
  const TNotifyWatchEvent& OnPaintSymbol() const { return FOnPaintSymbol; }
  void SetOnPaintSymbol(TNotifyWatchEvent Value) { FOnPaintSymbol = std::move(Value); }
  const TNotifyWatchEvent& OnPaintedSymbol() const { return FOnPaintedSymbol; }
  void SetOnPaintedSymbol(TNotifyWatchEvent Value) { FOnPaintedSymbol = std::move(Value); }
  const TNotifyWatchEvent& OnChangedCode() const { return FOnChangedCode; }
  void SetOnChangedCode(TNotifyWatchEvent Value) { FOnChangedCode = std::move(Value); }

  // The code page whose double-byte rule keeps characters whole when the data is divided over
  // several symbols; the system's ANSI code page unless a caller chooses another.
  void SetAnsiCodePage(const TAnsiCodePage& cp) { FCodePage = &cp; }

 private:
  friend struct TQRCodeProbe;  // white-box tests of the encoding stages

  // Painting.
  virtual void PaintSymbolCode();
  void PaintSymbolCodeB();
  // A comment of symbol `number` of several, as Numbering makes it.
  static std::string NumberedComment(TNumbering numbering, const std::string& cmt, int number);
  // Notifications.
  virtual void ChangeCode();
  virtual void PaintSymbol();
  virtual void PaintedSymbol();
  virtual void ChangedCode();

  // Tables and data.
  void initvertable();
  int Code2Data();
  static int CPos(std::uint8_t Ch, const std::string& Str, int Index);

  // Division and version choice.
  int qrDivide(int* starts) const;
  static TQRMode ModeForCount(int count, TQRMode mode);
  void CheckOffset();
  void CheckParity();
  int GetVersion() const;
  int GetCapacity() const;
  int GetOffset(int Index) const;

  // Geometry.
  int GetQuietZone() const;
  int GetSymbolWidth() const;
  int GetSymbolHeight() const;
  int GetSymbolWidthS() const;
  int GetSymbolHeightS() const;
  int GetSymbolWidthA() const;
  int GetSymbolHeightA() const;

  // Data codewords.
  void qrInitDataWord();
  void qrAddDataBits(int n, std::uint32_t w);
  int qrRemainedDataBits() const;
  int qrGetEncodedLength(int mode, int len) const;
  static int CharClassOf(const std::uint8_t* src, int len);
  int qrGetSourceRegion(const std::uint8_t* src, int len, int& mode) const;
  bool qrEncodeSegment(int mode, const std::uint8_t* p, int len, bool check);
  void qrFinishDataWord();
  int qrEncodeDataWordM();
  int qrEncodeDataWordA();
  int qrAutoEncodedBits(const std::uint8_t* data, int len, int header) const;
  int qrFitAutoVersion(int version);

  // Error correction and interleaving.
  void qrComputeECWord();
  void qrMakeCodeWord();

  // Symbol matrix.
  bool isBlack(int i, int j) const { return (symbol[i][j] & QR_MM_BLACK) != 0; }
  bool isData(int i, int j) const { return (symbol[i][j] & QR_MM_DATA) != 0; }
  bool isFunc(int i, int j) const { return (symbol[i][j] & QR_MM_FUNC) != 0; }
  void qrFillFunctionPattern();
  void qrInitPosition();
  void qrNextPosition();
  void qrFillCodeWord();
  void qrSetMaskPattern(int mask);
  int qrEvaluateMaskPattern();
  void qrSelectMaskPattern();
  void qrFillFormatInfo();

  // Word-wise scoring: each row and each column of the matrix as a bit set (bit j = module j,
  // 1 = dark), so that runs, blocks and finder-like patterns are counted 64 modules at a time.
  static constexpr int PLW = 3;  // words per line: 177 modules and one of margin fit in 192 bits
  using TLine = std::uint64_t[PLW];
  void qrBuildPlanes();
  int qrScorePlanes() const;

  // Properties.
  bool FAutoVersion = false;
  std::string FCode;
  std::vector<std::uint8_t> FMemory;
  int FLen = 0;
  bool FBinary = false;
  bool FBinaryOperation = false;
  TQRMode FMode = qrSingle;
  int FCount = 1;
  int FColumn = 16;
  int FParity = 0;
  TNumbering FNumbering = nbrIfVoid;
  std::string FCommentUp;
  TLocation FCommentUpLoc = locLeft;
  std::string FCommentDown;
  TLocation FCommentDownLoc = locLeft;
  int FSymbolLeft = 0;
  int FSymbolTop = 0;
  int FSymbolSpaceUp = 0;
  int FSymbolSpaceDown = 0;
  int FSymbolSpaceLeft = 0;
  int FSymbolSpaceRight = 0;
  int FVersion = 1;
  int FEmode = -1;
  int FEmodeR = -1;
  int FEclevel = QR_ECL_L;
  int FMasktype = -1;
  int FMasktypeR = -1;
  int FPxmag = 1;
  bool FReverse = false;
  bool FMatch = false;
  std::unique_ptr<platform::TFont> FComFont;
  bool FTransparent = false;
  TColor FSymbolColor = platform::clBlack;
  TColor FBackColor = platform::clWhite;
  bool FSymbolEnabled = true;
  bool FSymbolDebug = false;
  bool FSymbolDisped = false;
  bool FClearOption = false;
  bool FWatch = false;
  TNotifyWatchEvent FOnChangeCode;
  TNotifyWatchEvent FOnPaintSymbol;
  TNotifyWatchEvent FOnPaintedSymbol;
  TNotifyWatchEvent FOnChangedCode;
  const TAnsiCodePage* FCodePage = &TAnsiCodePage::System();

  // Working storage.
  QR_VERTABLE vertable[QR_VER_MAX + 1];
  std::uint8_t source[QR_SRC_MAX];
  std::uint8_t dataword[QR_DWD_MAX];
  std::uint8_t ecword[QR_ECW_MAX];
  std::uint8_t codeword[QR_CWD_MAX];
  // The division runs in place: the remainder grows behind the block's data instead of the
  // whole area being shifted, so the area has room for both.
  std::uint8_t rswork[QR_RSD_MAX + QR_RSW_MAX];
  std::uint8_t symbol[QR_DIM_MAX][QR_DIM_MAX];
  int offsets[QR_PLS_MAX + 1];
  int srclen = 0;
  int dwpos = 0;
  int dwbit = 7;
  int xpos = 0;
  int ypos = 0;
  int xdir = 0;
  int ydir = 0;
  int icount = 1;
  // Bit sets of the matrix before masking (data bits, function modules, dark function modules),
  // by row and by column, and the masked lines being scored.
  TLine pdata[QR_DIM_MAX], pfunc[QR_DIM_MAX], pdark[QR_DIM_MAX];
  TLine tdata[QR_DIM_MAX], tfunc[QR_DIM_MAX], tdark[QR_DIM_MAX];
  TLine wrow[QR_DIM_MAX], wcol[QR_DIM_MAX];
  int maskpenalty[QR_MPT_MAX];
};

}  // namespace qrcode
