/*
 * Builds QR symbols from the Code text and paints them on the bitmap that TQRCode derives from.
 * Setters store a property and call PaintSymbolCode. Code2Data first turns the text into the byte
 * buffer FMemory. PaintSymbolCode then picks the version and splits the bytes over Count symbols
 * (qrDivide, CheckOffset), and checks the split (CheckParity). For each slice, PaintSymbolCodeB
 * runs a fixed chain: data codewords, Reed-Solomon words, interleaving, function patterns, bit
 * placement, mask choice, format information, and drawing. The steps pass their work through
 * member buffers (dataword, ecword, codeword, symbol) and cursors (dwpos and dwbit, xpos and
 * ypos), so they must run in that order. Mask choice scores each candidate on 64-bit bit sets
 * instead of rewriting the matrix.
 */
#include "qrcode/MQRCode.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace qrcode {

namespace {

#include "qrcode/MQRCodeTables.inc"

// Control bytes that mark decoded data as binary: all below $20 except TAB, LF and CR.
bool InBinaryData(std::uint8_t b) { return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D; }

// Second byte of a Shift JIS double-byte character.
bool InKanji2Data(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// Mode indicators, indexed by mode number, written as the first 4 bits of each segment.
const std::uint16_t modeid[QR_EM_MAX] = {1, 2, 4, 8};

// Value of a character in the 45-character alphanumeric set (0 to 44), or -1 for any other
// character; it is evaluated at compile time to fill both tables below.
constexpr std::int8_t AlnumValue(int c) {
  if (c >= '0' && c <= '9') return static_cast<std::int8_t>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<std::int8_t>(c - 'A' + 10);
  switch (c) {
    case ' ': return 36;
    case '$': return 37;
    case '%': return 38;
    case '*': return 39;
    case '+': return 40;
    case '-': return 41;
    case '.': return 42;
    case '/': return 43;
    case ':': return 44;
    default: return -1;
  }
}

// Lookup of AlnumValue for ASCII. Bytes from 0x80 up are kept out of it by the caller's lambda in
// qrEncodeSegment.
struct AlnumTable {
  std::int8_t v[128];
  constexpr AlnumTable() : v() {
    for (int c = 0; c < 128; ++c) v[c] = AlnumValue(c);
  }
};
constexpr AlnumTable alnumtable;

// Class of each byte: digits EN, other alphanumeric characters EA, possible Kanji lead bytes EK,
// and everything else E8. EK is only provisional; CharClassOf also checks the following byte.
struct CharClassTable {
  std::int8_t v[256];
  constexpr CharClassTable() : v() {
    for (int c = 0; c < 256; ++c) {
      if (c >= '0' && c <= '9') v[c] = EN;
      else if (c < 128 && AlnumValue(c) >= 0) v[c] = EA;
      else if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEB)) v[c] = EK;
      else v[c] = E8;
    }
  }
};
constexpr CharClassTable charclass;

// The 7 x 7 finder pattern, which qrFillFunctionPattern copies into three corners.
constexpr std::uint8_t finderpattern[QR_DIM_FINDER][QR_DIM_FINDER] = {
    {F1, F1, F1, F1, F1, F1, F1}, {F1, F0, F0, F0, F0, F0, F1}, {F1, F0, F1, F1, F1, F0, F1},
    {F1, F0, F1, F1, F1, F0, F1}, {F1, F0, F1, F1, F1, F0, F1}, {F1, F0, F0, F0, F0, F0, F1},
    {F1, F1, F1, F1, F1, F1, F1}};

constexpr std::uint8_t alignpattern[QR_DIM_ALIGN][QR_DIM_ALIGN] = {
    {F1, F1, F1, F1, F1}, {F1, F0, F0, F0, F1}, {F1, F0, F1, F0, F1}, {F1, F0, F0, F0, F1}, {F1, F1, F1, F1, F1}};

// The two positions of each format-information bit j. Negative coordinates count back from the far
// edge and are resolved by Coord, so -1 becomes dim - 1.
constexpr COORD fmtinfopos[2][QR_FIN_MAX] = {
    {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
     {-7, 8}, {-6, 8}, {-5, 8}, {-4, 8}, {-3, 8}, {-2, 8}, {-1, 8}},
    {{8, -1}, {8, -2}, {8, -3}, {8, -4}, {8, -5}, {8, -6}, {8, -7}, {8, -8},
     {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}}};

// A single module outside the format bits, set dark by qrFillFormatInfo on every symbol.
constexpr COORD fmtblackpos = {-8, 8};

// The two copies of the version-information bits: bit k sits at offsets -11 + k % 3 and k / 3,
// forming a block three modules deep near the far edge. For example, k = 4 gives -10 and 1.
struct VerInfoPos {
  COORD v[2][QR_VIN_MAX];
  constexpr VerInfoPos() : v() {
    for (int k = 0; k < QR_VIN_MAX; ++k) {
      v[0][k] = {-11 + k % 3, k / 3};
      v[1][k] = {k / 3, -11 + k % 3};
    }
  }
};
constexpr VerInfoPos verinfopos;

// Whether mask `mask` inverts the module at row i, column j. A number outside 0 to 7 inverts
// nothing.
bool MaskCondition(int mask, int i, int j) {
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return (i / 2 + j / 3) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7: return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    default: return false;
  }
}

// Every mask condition repeats after 12 rows and after 12 columns. maskrows[m][i mod 12] holds,
// for a row i, the columns where mask m inverts; maskcols[m][j mod 12], for a column j, the rows.
struct MaskLines {
  // Three 64-bit words per line, so these tables cover lines of up to 192 modules.
  std::uint64_t rows[QR_MPT_MAX][12][3];
  std::uint64_t cols[QR_MPT_MAX][12][3];
  MaskLines() : rows(), cols() {
    for (int m = 0; m < QR_MPT_MAX; ++m)
      for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 192; ++b) {
          // rows[m][a] bit b: mask m inverts row a at column b.
          if (MaskCondition(m, a, b)) rows[m][a][b / 64] |= std::uint64_t{1} << (b % 64);
          // cols[m][a] bit b: mask m inverts row b at column a, that is, the column view.
          if (MaskCondition(m, b, a)) cols[m][a][b / 64] |= std::uint64_t{1} << (b % 64);
        }
  }
};
// Built once when the program starts; the tables are read-only afterwards.
const MaskLines masklines;

// Multi-word bit sets of NW words; bit p of word p / 64 is module p.
template <int NW>
struct Bits {
  std::uint64_t w[NW];
};

// Copies NW words of one row or column into a value that the shift helpers can work on.
template <int NW>
inline Bits<NW> Load(const std::uint64_t* p) {
  Bits<NW> r;
  for (int k = 0; k < NW; ++k) r.w[k] = p[k];
  return r;
}

// r >> s: bit p of the result is bit p + s of r (0 < s < 64).
template <int NW>
inline Bits<NW> Shr(const Bits<NW>& r, int s) {
  Bits<NW> o;
  for (int k = 0; k < NW; ++k) {
    o.w[k] = r.w[k] >> s;
    if (k + 1 < NW) o.w[k] |= r.w[k + 1] << (64 - s);
  }
  return o;
}

// Bit p of the result is bit p - 1 of r, and bit 0 becomes clear.
template <int NW>
inline Bits<NW> Shl1(const Bits<NW>& r) {
  Bits<NW> o;
  for (int k = 0; k < NW; ++k) {
    o.w[k] = r.w[k] << 1;
    if (k > 0) o.w[k] |= r.w[k - 1] >> 63;
  }
  return o;
}

// Bits 0 .. n - 1 set.
template <int NW>
inline Bits<NW> Low(int n) {
  // For example, n = 70 with NW = 2 gives word 0 all ones and bits 0 to 5 of word 1; n <= 0 gives
  // all zeros.
  Bits<NW> o;
  for (int k = 0; k < NW; ++k) {
    const int b = n - 64 * k;
    o.w[k] = b >= 64 ? ~std::uint64_t{0} : b <= 0 ? 0 : (std::uint64_t{1} << b) - 1;
  }
  return o;
}

// N1 and N3 of one line (row or column) of dim modules, bits from dim on clear.
template <int NW>
inline int ScoreLine(const std::uint64_t* line, const Bits<NW>& valid2, const Bits<NW>& valid5) {
  const Bits<NW> r = Load<NW>(line);
  // eq: module p equals module p + 1; w5: modules p .. p + 4 equal. A run of n >= 5 modules
  // holds n - 4 such windows and scores 3 + (n - 5) = (n - 4) + 2, so each run start adds 2.
  const Bits<NW> r1 = Shr(r, 1);
  Bits<NW> eq;
  // valid2 (bits below dim - 1) drops positions whose neighbour p + 1 would lie past the line.
  for (int k = 0; k < NW; ++k) eq.w[k] = ~(r.w[k] ^ r1.w[k]) & valid2.w[k];
  const Bits<NW> e1 = Shr(eq, 1), e2 = Shr(eq, 2), e3 = Shr(eq, 3);
  Bits<NW> w5;
  // valid5 (bits below dim - 4) keeps only windows that end inside the line.
  for (int k = 0; k < NW; ++k) w5.w[k] = eq.w[k] & e1.w[k] & e2.w[k] & e3.w[k] & valid5.w[k];
  const Bits<NW> w5s = Shl1(w5);
  int score = 0;
  // Worked example: a run of 7 equal modules gives 3 bits in w5, only the first of them without a
  // set bit before it, so the score is 3 + 2 = 5 = 3 + (7 - 5). A run starting at module 0 counts
  // as a start because Shl1 clears bit 0.
  for (int k = 0; k < NW; ++k)
    score += std::popcount(w5.w[k]) + 2 * std::popcount(w5.w[k] & ~w5s.w[k]);
  // Finder-like: light, dark, light, dark, dark, dark, light, dark, light over modules
  // j - 1 .. j + 7, where a module outside the line counts as light. d = r << 1 puts module
  // j - 1 at bit j, with a light bit 0 for the edge.
  const Bits<NW> d = Shl1(r);
  // Shifts fill from zero words, and a line's bits past dim are clear, so modules beyond either
  // end read as light.
  const Bits<NW> d1 = Shr(d, 1), d2 = Shr(d, 2), d3 = Shr(d, 3), d4 = Shr(d, 4), d5 = Shr(d, 5), d6 = Shr(d, 6),
                 d7 = Shr(d, 7), d8 = Shr(d, 8);
  for (int k = 0; k < NW; ++k) {
    const std::uint64_t m = ~d.w[k] & d1.w[k] & ~d2.w[k] & d3.w[k] & d4.w[k] & d5.w[k] & ~d6.w[k] & d7.w[k] & ~d8.w[k];
    score += 40 * std::popcount(m);
  }
  return score;
}

// Totals the penalty for one colouring: N1 and N3 over every row and column, 3 per 2 x 2 block of
// one colour, and N4 for the dark share.
template <int NW>
int ScoreAll(const std::uint64_t (*rows)[3], const std::uint64_t (*cols)[3], int dim) {
  const Bits<NW> valid2 = Low<NW>(dim - 1), valid5 = Low<NW>(dim - 4);
  int penalty = 0;
  for (int i = 0; i < dim; ++i) penalty += ScoreLine<NW>(rows[i], valid2, valid5);
  for (int j = 0; j < dim; ++j) penalty += ScoreLine<NW>(cols[j], valid2, valid5);
  // N2: 2 x 2 blocks of one colour.
  int blocks = 0;
  for (int i = 0; i + 1 < dim; ++i) {
    const Bits<NW> a = Load<NW>(rows[i]), b = Load<NW>(rows[i + 1]);
    const Bits<NW> a1 = Shr(a, 1);
    Bits<NW> v;
    // Bit p of v: rows i and i + 1 agree at module p.
    for (int k = 0; k < NW; ++k) v.w[k] = ~(a.w[k] ^ b.w[k]);
    const Bits<NW> v1 = Shr(v, 1);
    // A block at p needs a[p] == a[p + 1] and vertical agreement at both p and p + 1; valid2 keeps
    // p + 1 inside the line.
    for (int k = 0; k < NW; ++k) blocks += std::popcount(~(a.w[k] ^ a1.w[k]) & v.w[k] & v1.w[k] & valid2.w[k]);
  }
  penalty += 3 * blocks;
  // N4: proportion of dark modules.
  int dark = 0;
  for (int i = 0; i < dim; ++i)
    for (int k = 0; k < NW; ++k) dark += std::popcount(rows[i][k]);
  // Integer percentage, rounded down. 45.9 % dark gives p = 45 and 10 * (5 / 5) = 10; 54 % gives 4
  // / 5 = 0, so no penalty.
  const int p = 100 * dark / (dim * dim);
  penalty += 10 * (std::abs(p - 50) / 5);
  return penalty;
}

// Maps a coordinate in -dim to dim - 1 onto 0 to dim - 1: negative values become dim + c, and the
// others stay as they are.
int Coord(int c, int dim) { return (c + dim) % dim; }

}  // namespace

// memmove allows overlapping ranges; a zero length skips the call entirely.
void CopyMemory(void* Destination, const void* Source, std::uint32_t Length) {
  if (Length != 0) std::memmove(Destination, Source, Length);
}

void ZeroMemory(void* Destination, std::uint32_t Length) {
  if (Length != 0) std::memset(Destination, 0, Length);
}

// ---------------------------------------------------------------------------------------------
// Construction, tables and data

TQRCode::TQRCode() {
  // offsets starts at zero, which is the state CheckParity expects for empty data. The version
  // table is filled once per object.
  ZeroMemory(offsets, sizeof(offsets));
  FComFont = std::make_unique<platform::TFont>();
  initvertable();
}

TQRCode::~TQRCode() = default;

// A new default object; no property of this one is copied.
std::unique_ptr<platform::TBitmap> TQRCode::CreateOfSameClass() const { return std::make_unique<TQRCode>(); }

// Unpacks the compact tables into vertable, indexed by version from 1; entry 0 stays zeroed. rsbs
// is read with one running index r across all versions and levels, so its block entries must
// follow version-then-level order.
void TQRCode::initvertable() {
  QR_ECLEVEL ecls[QR_VER_MAX + 1][QR_ECL_MAX];
  ZeroMemory(ecls, sizeof(ecls));
  for (int v = 1; v <= QR_VER_MAX; ++v)
    for (int l = 0; l < QR_ECL_MAX; ++l)
      for (int m = 0; m < QR_EM_MAX; ++m) ecls[v][l].capacity[m] = capacities[v - 1][l][m];
  int r = 0;
  for (int v = 1; v <= QR_VER_MAX; ++v)
    for (int l = 0; l < QR_ECL_MAX; ++l) {
      ecls[v][l].datawords = ecllits[v - 1][l][0];
      ecls[v][l].nrsb = ecllits[v - 1][l][1];
      for (int k = 0; k < ecls[v][l].nrsb; ++k) ecls[v][l].rsb[k] = rsbs[r++];
    }
  ZeroMemory(vertable, sizeof(vertable));
  int n = 0;
  for (int v = 1; v <= QR_VER_MAX; ++v) {
    vertable[v].version = v;
    // The character-count field widths change at versions 10 and 27: versions 1 to 9 use nlens[0],
    // 10 to 26 use nlens[1], and 27 upward use nlens[2].
    if (v == 10 || v == 27) ++n;
    CopyMemory(vertable[v].nlen, nlens[n], sizeof(vertable[v].nlen));
    CopyMemory(vertable[v].ecl, ecls[v], sizeof(vertable[v].ecl));
    CopyMemory(vertable[v].aploc, aplocs[v - 1], sizeof(vertable[v].aploc));
  }
  for (int v = 1; v <= QR_VER_MAX; ++v) {
    vertable[v].dimension = verlits[v - 1][0];
    vertable[v].totalwords = verlits[v - 1][1];
    vertable[v].remainedbits = verlits[v - 1][2];
    vertable[v].aplnum = verlits[v - 1][3];
  }
}

// Position counted from 1 of the first Ch at or after the 1-based Index, or 0 when there is none
// or Index is out of range. CPos('~', "a~b", 1) is 2.
int TQRCode::CPos(std::uint8_t Ch, const std::string& Str, int Index) {
  if (Index < 1 || Index > static_cast<int>(Str.size())) return 0;
  const void* p = std::memchr(Str.data() + Index - 1, Ch, Str.size() - static_cast<std::size_t>(Index - 1));
  return p == nullptr ? 0 : static_cast<int>(static_cast<const char*>(p) - Str.data()) + 1;
}

// Turns FCode into FMemory and returns the number of data bytes; 4 zero bytes always follow the
// data. With binary operation on, text between two '~' is read as hex digit pairs, and "~~" stands
// for one '~'. "A~4142~B" becomes the bytes "AABB" with j = 4. A malformed escape switches binary
// operation off and copies the text unchanged.
int TQRCode::Code2Data() {
  const int len = static_cast<int>(FCode.size());
  FBinary = false;
  FMemory.assign(static_cast<std::size_t>(len) + 4, 0);
  if (len == 0) return 0;
  const auto* code = reinterpret_cast<const std::uint8_t*>(FCode.data());
  if (FBinaryOperation) {
    int i = 1;
    int j = 0;
    bool ok = true;
    while (true) {
      const int p1 = CPos('~', FCode, i);
      if (p1 == 0) {
        CopyMemory(FMemory.data() + j, code + i - 1, static_cast<std::uint32_t>(len - i + 1));
        j += len - i + 1;
        break;
      }
      const int p2 = CPos('~', FCode, p1 + 1);
      // A missing closing '~' or an odd number of digits rejects the whole text.
      if (p2 == 0 || (p2 - p1 - 1) % 2 != 0) {
        ok = false;
        break;
      }
      CopyMemory(FMemory.data() + j, code + i - 1, static_cast<std::uint32_t>(p1 - i));
      j += p1 - i;
      // An empty pair "~~" gives a literal '~'.
      if (p2 == p1 + 1) {
        FMemory[j++] = '~';
      } else {
        for (int k = p1 + 1; k < p2; k += 2) {
          auto hex = [](std::uint8_t c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
          };
          const int hi = hex(code[k - 1]);
          const int lo = hex(code[k]);
          if (hi < 0 || lo < 0) {
            ok = false;
            break;
          }
          const auto b = static_cast<std::uint8_t>(hi * 16 + lo);
          FMemory[j++] = b;
          // A control byte other than TAB, LF or CR marks the data as binary.
          if (InBinaryData(b)) FBinary = true;
        }
        if (!ok) break;
      }
      i = p2 + 1;
      // Stops when the closing '~' was the last character; otherwise the next search starts right
      // after it.
      if (i > len) break;
    }
    if (ok) {
      // Each escape shrinks the text, so j <= len, and the buffer is cut to j plus 4 zero bytes.
      if (j != len) FMemory.resize(static_cast<std::size_t>(j) + 4);
      std::fill(FMemory.begin() + j, FMemory.end(), 0);
      return j;
    }
    // The property itself is turned off, and the raw copy below overwrites whatever was decoded so
    // far.
    FBinaryOperation = false;
    FBinary = false;
  }
  CopyMemory(FMemory.data(), code, static_cast<std::uint32_t>(len));
  std::fill(FMemory.begin() + len, FMemory.end(), 0);
  return len;
}

// ---------------------------------------------------------------------------------------------
// Events and public operations

void TQRCode::ChangeCode() {
  // The change notifications fire only while the symbol is enabled; the paint notifications fire
  // in either case.
  if (FSymbolEnabled && FOnChangeCode) FOnChangeCode(this, FWatch);
}
void TQRCode::PaintSymbol() {
  if (FOnPaintSymbol) FOnPaintSymbol(this, FWatch);
}
void TQRCode::PaintedSymbol() {
  if (FOnPaintedSymbol) FOnPaintedSymbol(this, FWatch);
}
void TQRCode::ChangedCode() {
  if (FSymbolEnabled && FOnChangedCode) FOnChangedCode(this, FWatch);
}

void TQRCode::Clear() {
  // Marks that nothing is shown before the base bitmap's image is freed.
  FSymbolDisped = false;
  FreeImage();
}

void TQRCode::RepaintSymbol() { PaintSymbolCode(); }

// ---------------------------------------------------------------------------------------------
// Property setters

void TQRCode::SetAutoVersion(bool Value) { FAutoVersion = Value; }

void TQRCode::SetCode(std::string_view Value) {
  // The order of steps is: drop the old image, notify before the change, store and convert,
  // repaint, then notify after.
  FreeImage();
  ChangeCode();
  FCode.assign(Value.data(), Value.size());
  FLen = Code2Data();
  PaintSymbolCode();
  ChangedCode();
}

void TQRCode::SetBinaryOperation(bool Value) {
  FBinaryOperation = Value;
  // Converts the current text again under the new setting; Code2Data may switch binary operation
  // back off.
  FLen = Code2Data();
  PaintSymbolCode();
}

void TQRCode::SetMode(TQRMode Value) {
  switch (Value) {
    case qrSingle: FCount = 1; break;
    // Count is pulled into the mode's range, so Count 1 becomes 2 under qrConnect. An unknown mode
    // is ignored without repainting.
    case qrConnect: FCount = std::clamp(FCount, 2, QR_CNN_MAX); break;
    case qrPlus: FCount = std::clamp(FCount, 2, QR_PLS_MAX); break;
    default: return;
  }
  FMode = Value;
  PaintSymbolCode();
}

void TQRCode::SetCount(int Value) {
  // Any count from 1 to QR_PLS_MAX is taken; CheckOffset later fits the mode to the count actually
  // used.
  if (Value < 1 || Value > QR_PLS_MAX) return;
  FCount = Value;
  PaintSymbolCode();
}

void TQRCode::SetColumn(int Value) {
  // Number of symbols per row when several are laid out.
  if (Value < 1 || Value > QR_PLS_MAX) return;
  FColumn = Value;
  PaintSymbolCode();
}

void TQRCode::SetNumbering(TNumbering Value) {
  if (Value > nbrIfVoid) return;
  FNumbering = Value;
  // Numbering affects only symbols of a divided code, so a single symbol is not repainted.
  if (FCount > 1) PaintSymbolCode();
}

void TQRCode::SetCommentUp(std::string_view Value) {
  FCommentUp.assign(Value.data(), Value.size());
  PaintSymbolCode();
}

void TQRCode::SetCommentUpLoc(TLocation Value) {
  FCommentUpLoc = Value;
  // Without comment text the location has no visible effect, so no repaint.
  if (!FCommentUp.empty()) PaintSymbolCode();
}

void TQRCode::SetCommentDown(std::string_view Value) {
  FCommentDown.assign(Value.data(), Value.size());
  PaintSymbolCode();
}

void TQRCode::SetCommentDownLoc(TLocation Value) {
  FCommentDownLoc = Value;
  if (!FCommentDown.empty()) PaintSymbolCode();
}

void TQRCode::SetSymbolLeft(int Value) {
  FSymbolLeft = Value;
  PaintSymbolCode();
}
void TQRCode::SetSymbolTop(int Value) {
  FSymbolTop = Value;
  PaintSymbolCode();
}
void TQRCode::SetSymbolSpaceUp(int Value) {
  FSymbolSpaceUp = Value;
  PaintSymbolCode();
}
void TQRCode::SetSymbolSpaceDown(int Value) {
  FSymbolSpaceDown = Value;
  PaintSymbolCode();
}
void TQRCode::SetSymbolSpaceLeft(int Value) {
  FSymbolSpaceLeft = Value;
  PaintSymbolCode();
}
void TQRCode::SetSymbolSpaceRight(int Value) {
  FSymbolSpaceRight = Value;
  PaintSymbolCode();
}

void TQRCode::SetVersion(int Value) {
  if (Value >= 1 && Value <= QR_VER_MAX) {
    FVersion = Value;
  } else if (Value == 0) {
    // 0 takes the smallest version that holds the current data, fixed at that moment.
    FVersion = GetVersion();
  } else {
    return;
  }
  PaintSymbolCode();
}

void TQRCode::SetEmode(int Value) {
  if (Value < -1 || Value > QR_EM_KANJI) return;
  // -1 selects automatic segmenting; FEmodeR is overwritten by the mode the automatic encoder ends
  // on.
  FEmode = Value;
  FEmodeR = Value;
  PaintSymbolCode();
}

void TQRCode::SetEclevel(int Value) {
  if (Value < QR_ECL_L || Value > QR_ECL_H) return;
  FEclevel = Value;
  PaintSymbolCode();
}

void TQRCode::SetMasktype(int Value) {
  // -1 has the mask chosen by penalty; FMasktypeR then receives the chosen number.
  if (Value < -1 || Value >= QR_MPT_MAX) return;
  FMasktype = Value;
  FMasktypeR = Value;
  PaintSymbolCode();
}

void TQRCode::SetPxmag(int Value) {
  if (Value < 1 || Value > 10) return;
  FPxmag = Value;
  PaintSymbolCode();
}

void TQRCode::SetReverse(bool Value) {
  FReverse = Value;
  PaintSymbolCode();
}

void TQRCode::SetMatch(bool Value) {
  FMatch = Value;
  // A matched bitmap is resized and filled from the origin, which cannot be done while
  // transparent.
  if (Value) FTransparent = false;
  PaintSymbolCode();
}

void TQRCode::SetComFont(const platform::TFont* Value) {
  // A null font is ignored, and so is assigning the object's own font to itself.
  if (Value == nullptr || Value == FComFont.get()) return;
  FComFont->Assign(*Value);
  PaintSymbolCode();
}

// No repaint; the setting takes effect at the next paint.
void TQRCode::SetTransparent(bool Value) { FTransparent = Value; }

void TQRCode::SetSymbolColor(TColor Value) {
  FSymbolColor = Value;
  PaintSymbolCode();
}

void TQRCode::SetBackColor(TColor Value) {
  FBackColor = Value;
  PaintSymbolCode();
}

void TQRCode::SetSymbolEnabled(bool Value) {
  // Disabling leaves the current image; only enabling repaints.
  if (Value == FSymbolEnabled) return;
  FSymbolEnabled = Value;
  if (Value) PaintSymbolCode();
}

void TQRCode::SetSymbolDebug(bool Value) { FSymbolDebug = Value; }

void TQRCode::SetClearOption(bool Value) {
  if (Value) {
    if (FClearOption) return;
    FClearOption = true;
    // Turning the option on clears at once when the last paint showed no symbol.
    if (!FSymbolDisped) Clear();
  } else {
    FClearOption = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Division and version choice

// The division of the data over the requested Count of symbols: writes where each slice starts
// to `starts` (entry `count` is Len) and returns that count. A slice never starts on the second
// byte of a Kanji pair.
int TQRCode::qrDivide(int* starts) const {
  // Count is capped by the byte count, so every slice holds at least one byte, and it stays
  // between 1 and QR_PLS_MAX.
  const int count = std::clamp(std::min(FCount, FLen), 1, QR_PLS_MAX);
  int d = FLen / count;
  // The slice length is rounded up only when the last slice still gets data. FLen 10, count 4
  // gives d = 3 and starts 0, 3, 6, 9, 10; FLen 5, count 4 keeps d = 1 and gives 0, 1, 2, 3, 5.
  if (d * count < FLen && (d + 1) * (count - 1) < FLen) ++d;
  starts[0] = 0;
  int i = 1;
  int j = d;
  while (i < count && j < FLen) {
    // A start on a Kanji trail byte moves back one byte if the slice before keeps at least one
    // byte, otherwise forward one. If moving forward would reach the end, division stops with
    // fewer slices.
    if (StrByteType(FMemory.data(), j, *FCodePage) == mbTrailByte && InKanji2Data(FMemory[j])) {
      if (starts[i - 1] < j - 1) {
        --j;
      } else if (j + 1 >= FLen) {
        break;
      } else {
        ++j;
      }
    }
    starts[i] = j;
    ++i;
    j += d;
  }
  starts[i] = FLen;
  // The number of slices actually made, which can be less than requested.
  return i;
}

// The mode that goes with `count` symbols when `mode` was asked for.
TQRMode TQRCode::ModeForCount(int count, TQRMode mode) {
  // One symbol is always single, more than QR_CNN_MAX always plus, and single becomes connect when
  // several are needed.
  if (count == 1) return qrSingle;
  if (count > QR_CNN_MAX) return qrPlus;
  return mode == qrSingle ? qrConnect : mode;
}

void TQRCode::CheckOffset() {
  // FCount and FMode are replaced by what the division actually produced.
  FCount = qrDivide(offsets);
  FMode = ModeForCount(FCount, FMode);
}

void TQRCode::CheckParity() {
  // Each failed check throws an Exception reading "Illegal <name> : <value>".
  auto fail = [](const std::string& culprit, int value) {
    char buf[160];
    std::snprintf(buf, sizeof(buf), "Illegal %s : %d", culprit.c_str(), value);
    throw Exception(buf);
  };
  auto offsetName = [](int k) { return "Offset[" + std::to_string(k) + "]"; };
  if (FLen < 0) fail("Len", FLen);
  if (FCount < 1 || FCount > QR_PLS_MAX) fail("Count", FCount);
  if (FMode != qrSingle && FMode != qrConnect && FMode != qrPlus) fail("Mode", FMode);
  if (FColumn < 1 || FColumn > QR_PLS_MAX) fail("Column", FColumn);
  if (FLen == 0) {
    if (FCount != 1) fail("Count", FCount);
    if (FMode != qrSingle) fail("Mode", FMode);
    if (offsets[0] != 0) fail(offsetName(0), offsets[0]);
    if (offsets[1] != 0) fail(offsetName(1), offsets[1]);
  } else {
    if (FCount > FLen) fail("Count", FCount);
    if ((FMode == qrSingle && FCount != 1) || (FMode == qrConnect && (FCount < 2 || FCount > QR_CNN_MAX)) ||
        (FMode == qrPlus && (FCount < 2 || FCount > QR_PLS_MAX)))
      fail("Count", FCount);
    if (offsets[0] != 0) fail(offsetName(0), offsets[0]);
    if (offsets[FCount] != FLen) fail(offsetName(FCount), offsets[FCount]);
    // Slice starts must strictly increase, so no slice is empty.
    for (int k = 1; k <= FCount; ++k)
      if (offsets[k] <= offsets[k - 1]) fail(offsetName(k), offsets[k]);
  }
  // The parity byte is the XOR of all data bytes, carried in every connected symbol's header.
  // Otherwise FParity keeps its earlier value.
  if (FMode == qrConnect && FLen / FCount <= QR_SRC_MAX) {
    int parity = 0;
    for (int k = 0; k < FLen; ++k) parity ^= FMemory[k];
    FParity = parity;
  }
}

int TQRCode::GetVersion() const {
  // The alphanumeric column stands in while the mode is automatic and not yet resolved.
  const int em = FEmodeR == -1 ? QR_EM_ALNUM : FEmodeR;
  for (int v = 1; v <= QR_VER_MAX; ++v)
    if (vertable[v].ecl[FEclevel].capacity[em] >= FLen) return v;
  return QR_VER_MAX;
}

int TQRCode::GetCapacity() const {
  const int em = FEmodeR == -1 ? QR_EM_ALNUM : FEmodeR;
  // Capacity of one symbol in the current mode, times the number of symbols.
  return vertable[FVersion].ecl[FEclevel].capacity[em] * FCount;
}

int TQRCode::GetOffset(int Index) const {
  // Valid indices are 0 to FCount, where offsets[FCount] is the data length.
  if (Index < 0 || Index > FCount) {
    char buf[120];
    std::snprintf(buf, sizeof(buf), "%d is not within the valid range of %d..%d", Index, 0, FCount);
    throw ERangeError(buf);
  }
  return offsets[Index];
}

// ---------------------------------------------------------------------------------------------
// Geometry

int TQRCode::GetQuietZone() const { return QR_DIM_SEP * FPxmag; }
// The matrix plus a quiet zone of QR_DIM_SEP modules on each side, each module FPxmag pixels wide.
int TQRCode::GetSymbolWidth() const { return (vertable[FVersion].dimension + QR_DIM_SEP * 2) * FPxmag; }
int TQRCode::GetSymbolHeight() const { return (vertable[FVersion].dimension + QR_DIM_SEP * 2) * FPxmag; }
int TQRCode::GetSymbolWidthS() const { return GetSymbolWidth() + FSymbolSpaceLeft + FSymbolSpaceRight; }
int TQRCode::GetSymbolHeightS() const { return GetSymbolHeight() + FSymbolSpaceUp + FSymbolSpaceDown; }
// Columns in use: no more than there are symbols.
int TQRCode::GetSymbolWidthA() const { return std::min(FCount, FColumn) * GetSymbolWidthS(); }
int TQRCode::GetSymbolHeightA() const {
  // Rows rounded up: Count 5 with Column 2 needs 3 rows.
  return (FCount / FColumn + (FCount % FColumn != 0 ? 1 : 0)) * GetSymbolHeightS();
}

// ---------------------------------------------------------------------------------------------
// Data codewords

void TQRCode::qrInitDataWord() {
  // The bit writer starts at bit 7 of byte 0.
  ZeroMemory(dataword, sizeof(dataword));
  dwpos = 0;
  dwbit = 7;
  // The connected-symbol header is 20 bits: mode 3, the 0-based symbol index, count - 1, and the
  // parity byte. qrFitAutoVersion reserves these 20 bits.
  if (FMode == qrConnect) {
    qrAddDataBits(4, 3);
    qrAddDataBits(4, static_cast<std::uint32_t>(icount - 1));
    qrAddDataBits(4, static_cast<std::uint32_t>(FCount - 1));
    qrAddDataBits(8, static_cast<std::uint32_t>(FParity));
  }
}

// Appends the low n bits of w, most significant first, several bits per step.
void TQRCode::qrAddDataBits(int n, std::uint32_t w) {
  // Example: with 3 bits free (dwbit 2), writing n = 5, w = 10110 puts 101 in the low bits of this
  // byte, then 10 in the top of the next. n = 0 writes nothing.
  while (n > 0) {
    const int take = std::min(n, dwbit + 1);
    const std::uint32_t bits = (w >> (n - take)) & ((1u << take) - 1);
    dataword[dwpos] = static_cast<std::uint8_t>(dataword[dwpos] | (bits << (dwbit + 1 - take)));
    dwbit -= take;
    n -= take;
    if (dwbit < 0) {
      ++dwpos;
      dwbit = 7;
    }
  }
}

int TQRCode::qrRemainedDataBits() const {
  // Free bits left in the data codewords: 19 data words at dwpos 2, dwbit 4 leave 17 * 8 - 3 =
  // 133.
  return (vertable[FVersion].ecl[FEclevel].datawords - dwpos) * 8 - (7 - dwbit);
}

// Bits of one segment: the 4-bit mode, the count field of nlen[mode] bits, then the payload. 8
// digits take 10 + 10 + 7 payload bits, and Kanji len is counted in bytes at 13 bits per pair.
int TQRCode::qrGetEncodedLength(int mode, int len) const {
  int n = 4 + vertable[FVersion].nlen[mode];
  switch (mode) {
    case QR_EM_NUMERIC:
      n += 10 * (len / 3);
      if (len % 3 == 1) n += 4;
      else if (len % 3 == 2) n += 7;
      break;
    case QR_EM_ALNUM:
      n += 11 * (len / 2);
      if (len % 2 == 1) n += 6;
      break;
    case QR_EM_8BIT: n += 8 * len; break;
    case QR_EM_KANJI: n += 13 * (len / 2); break;
    default: break;
  }
  return n;
}

// EK holds only when a valid second byte follows inside the data; otherwise the byte counts as E8.
// Empty input gives -1.
int TQRCode::CharClassOf(const std::uint8_t* src, int len) {
  if (src == nullptr || len < 1) return -1;
  const int c = charclass.v[*src];
  if (c == EK && (len == 1 || !InKanji2Data(src[1]) || (src[0] == 0xEB && src[1] > 0xBF))) return E8;
  return c;
}

// Length in bytes of the next segment starting at src, and its class in `mode`. Class numbers
// double as mode numbers for qrGetEncodedLength and qrEncodeSegment. A short run of the following
// class is absorbed when one longer segment costs no more bits than splitting.
int TQRCode::qrGetSourceRegion(const std::uint8_t* src, int len, int& mode) const {
  if (len == 0) return 0;
  const std::uint8_t* const end = src + len;
  const std::uint8_t* p = src;
  const int cclass = CharClassOf(src, len);
  auto classAt = [&](const std::uint8_t* q) { return CharClassOf(q, static_cast<int>(end - q)); };
  auto L = [&](int c, int k) { return qrGetEncodedLength(c, k); };
  int n = 0;
  while (true) {
    // Grow over the segment's own class.
    const int step = cclass == EK ? 2 : 1;
    while (p < end && classAt(p) == cclass) {
      p += step;
      n += step;
    }
    if (p >= end) {
      mode = cclass;
      return n;
    }
    const int ccnext = classAt(p);
    // Runs are never merged across a Kanji boundary.
    if (cclass == EK || ccnext == EK) {
      mode = cclass;
      return n;
    }
    int m = 0;
    while (p < end && classAt(p) == ccnext) {
      ++p;
      ++m;
    }
    if (cclass > ccnext) {
      if (p < end && classAt(p) == cclass) {
        // Here the own class resumes after the other run, so splitting needs a third header,
        // L(cclass, 0).
        if (L(cclass, n) + L(ccnext, m) + L(cclass, 0) < L(cclass, n + m)) {
          mode = cclass;
          return n;
        }
      } else if (L(cclass, n) + L(ccnext, m) < L(cclass, n + m)) {
        mode = cclass;
        return n;
      }
      // The absorbed run is encoded in the current mode, and growing continues from there.
      n += m;
      continue;
    }
    // The next class's number is higher: either stop at the own run, or hand both runs to the next
    // class's mode.
    if (L(cclass, n) + L(ccnext, m) < L(ccnext, n + m)) {
      mode = cclass;
      return n;
    }
    mode = ccnext;
    return n + m;
  }
}

// Writes one segment (mode indicator, count, characters). With check, every character is tested
// for the mode; the Kanji pairs are always tested. False at the first invalid character.
bool TQRCode::qrEncodeSegment(int mode, const std::uint8_t* p, int len, bool check) {
  qrAddDataBits(4, modeid[mode]);
  // The count is in characters, so Kanji counts byte pairs.
  qrAddDataBits(vertable[FVersion].nlen[mode], static_cast<std::uint32_t>(mode == QR_EM_KANJI ? len >> 1 : len));
  switch (mode) {
    case QR_EM_NUMERIC: {
      int k = 0;
      for (; k + 3 <= len; k += 3) {
        if (check && !(p[k] >= '0' && p[k] <= '9' && p[k + 1] >= '0' && p[k + 1] <= '9' && p[k + 2] >= '0' &&
                       p[k + 2] <= '9'))
          return false;
        // Three digits go in 10 bits, for example 123 is written as 123. One leftover digit takes
        // 4 bits and two take 7.
        qrAddDataBits(10, static_cast<std::uint32_t>((p[k] - '0') * 100 + (p[k + 1] - '0') * 10 + (p[k + 2] - '0')));
      }
      if (len - k == 1) {
        if (check && !(p[k] >= '0' && p[k] <= '9')) return false;
        qrAddDataBits(4, static_cast<std::uint32_t>(p[k] - '0'));
      } else if (len - k == 2) {
        if (check && !(p[k] >= '0' && p[k] <= '9' && p[k + 1] >= '0' && p[k + 1] <= '9')) return false;
        qrAddDataBits(7, static_cast<std::uint32_t>((p[k] - '0') * 10 + (p[k + 1] - '0')));
      }
      return true;
    }
    case QR_EM_ALNUM: {
      auto value = [](std::uint8_t c) { return c < 0x80 ? alnumtable.v[c] : -1; };
      int k = 0;
      for (; k + 2 <= len; k += 2) {
        const int a = value(p[k]), b = value(p[k + 1]);
        if (check && (a < 0 || b < 0)) return false;
        // A pair is coded as first * 45 + second in 11 bits, so "AC" is 10 * 45 + 12 = 462; a lone
        // last character takes 6 bits.
        qrAddDataBits(11, static_cast<std::uint32_t>(a * 45 + b));
      }
      if (k < len) {
        const int a = value(p[k]);
        if (check && a < 0) return false;
        qrAddDataBits(6, static_cast<std::uint32_t>(a));
      }
      return true;
    }
    case QR_EM_8BIT:
      for (int k = 0; k < len; ++k) qrAddDataBits(8, p[k]);
      return true;
    case QR_EM_KANJI: {
      int k = 0;
      for (; k + 2 <= len; k += 2) {
        const std::uint8_t lead = p[k], trail = p[k + 1];
        int value;
        // Lead bytes 0x81 to 0x9F and 0xE0 to 0xEB map to consecutive blocks of 0xC0. The bytes
        // 0x93 0x5F give 18 * 192 + 0x1F = 3487.
        if (lead >= 0x81 && lead <= 0x9F) value = (lead - 0x81) * 0xC0;
        else if (lead >= 0xE0 && lead <= 0xEB) value = (lead - 0xC1) * 0xC0;
        else return false;
        if (!InKanji2Data(trail) || (lead == 0xEB && trail > 0xBF)) return false;
        qrAddDataBits(13, static_cast<std::uint32_t>(value + trail - 0x40));
      }
      // An odd trailing byte fails the segment.
      return k == len;
    }
    default: return false;
  }
}

// Writes the terminator (up to 4 zero bits, fewer when less room is left), zero bits up to the
// byte boundary, then pad bytes alternating PADWORD1 and PADWORD2. With 133 bits free: 4 + 1 zero
// bits, then 16 pad bytes.
void TQRCode::qrFinishDataWord() {
  int r = qrRemainedDataBits();
  if (r < 4) {
    qrAddDataBits(r, 0);
    r = 0;
  } else {
    qrAddDataBits(4, 0);
    r -= 4;
  }
  // r % 8 equals the bits left in the current byte (0 when on a boundary), so this lands exactly
  // on the next byte.
  qrAddDataBits(r % 8, 0);
  r -= r % 8;
  // The writer now stands on a codeword boundary: the pads go in whole bytes.
  bool first = true;
  for (; r >= 8; r -= 8) {
    dataword[dwpos++] = first ? PADWORD1 : PADWORD2;
    first = !first;
  }
}

// The whole slice goes in one segment of the requested mode, every byte checked. -1 means it does
// not fit or holds a byte outside the mode.
int TQRCode::qrEncodeDataWordM() {
  qrInitDataWord();
  if (qrGetEncodedLength(FEmode, srclen) > qrRemainedDataBits()) return -1;
  if (!qrEncodeSegment(FEmode, source, srclen, true)) return -1;
  qrFinishDataWord();
  return 0;
}

// Segments come from qrGetSourceRegion and are written unchecked. FEmodeR receives the last
// segment's mode, or -1 for an empty slice.
int TQRCode::qrEncodeDataWordA() {
  int mode = -1;
  qrInitDataWord();
  const std::uint8_t* p = source;
  while (true) {
    const int len = qrGetSourceRegion(p, srclen - static_cast<int>(p - source), mode);
    if (len == 0) break;
    if (qrGetEncodedLength(mode, len) > qrRemainedDataBits()) return -1;
    if (!qrEncodeSegment(mode, p, len, false)) return -1;
    p += len;
  }
  qrFinishDataWord();
  FEmodeR = mode;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Error correction and interleaving

void TQRCode::qrComputeECWord() {
  // For each block in order, the error words are the remainder of the block's data, shifted up by
  // ecwlen bytes, divided by the generator gftable[ecwlen]. The generator is held as exponents;
  // fac2exp and exp2fac convert between values and exponents. The blocks lie back to back in
  // dataword and ecword.
  const QR_ECLEVEL& ecl = vertable[FVersion].ecl[FEclevel];
  int dwtop = 0;
  int ecwtop = 0;
  for (int kind = 0; kind < ecl.nrsb; ++kind) {
    const int dwlen = ecl.rsb[kind].datawords;
    const int ecwlen = ecl.rsb[kind].totalwords - dwlen;
    const std::uint8_t* g = gftable[ecwlen];
    for (int b = 0; b < ecl.rsb[kind].rsbnum; ++b) {
      // Polynomial division in place: after step i the remainder so far lies at i + 1.
      ZeroMemory(rswork, sizeof(rswork));
      CopyMemory(rswork, dataword + dwtop, static_cast<std::uint32_t>(dwlen));
      for (int i = 0; i < dwlen; ++i) {
        const std::uint8_t lead = rswork[i];
        // A zero lead coefficient adds nothing and has no exponent.
        if (lead == 0) continue;
        const int e = fac2exp[lead];
        std::uint8_t* r = rswork + i + 1;
        for (int k = 0; k < ecwlen; ++k) {
          int x = g[k] + e;
          // Exponents multiply by adding, modulo 255.
          if (x >= 255) x -= 255;
          r[k] ^= exp2fac[x];
        }
      }
      CopyMemory(ecword + ecwtop, rswork + dwlen, static_cast<std::uint32_t>(ecwlen));
      dwtop += dwlen;
      ecwtop += ecwlen;
    }
  }
}

// Interleaves the blocks: byte i of every block in turn, skipping blocks shorter than i. With
// blocks a0 a1 and b0 b1 b2 the result is a0 b0 a1 b1 b2. The last block kind supplies the longest
// lengths.
void TQRCode::qrMakeCodeWord() {
  const QR_ECLEVEL& ecl = vertable[FVersion].ecl[FEclevel];
  const QR_RSBLOCK& last = ecl.rsb[ecl.nrsb - 1];
  const int dwlenmax = last.datawords;
  const int ecwlenmax = last.totalwords - last.datawords;
  int cwtop = 0;
  for (int i = 0; i < dwlenmax; ++i) {
    int pos = i;
    for (int kind = 0; kind < ecl.nrsb; ++kind) {
      const int dwlen = ecl.rsb[kind].datawords;
      for (int b = 0; b < ecl.rsb[kind].rsbnum; ++b) {
        if (i < dwlen) codeword[cwtop++] = dataword[pos];
        // The offset advances past a block even when it has no byte i.
        pos += dwlen;
      }
    }
  }
  for (int i = 0; i < ecwlenmax; ++i) {
    int pos = i;
    for (int kind = 0; kind < ecl.nrsb; ++kind) {
      const int ecwlen = ecl.rsb[kind].totalwords - ecl.rsb[kind].datawords;
      for (int b = 0; b < ecl.rsb[kind].rsbnum; ++b) {
        if (i < ecwlen) codeword[cwtop++] = ecword[pos];
        pos += ecwlen;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Symbol matrix

void TQRCode::qrFillFunctionPattern() {
  // Clears the matrix, then places three finders, their one-module separators, the alignment
  // patterns and the timing lines. Format and version modules are only marked QR_MM_FUNC;
  // qrFillFormatInfo colours them later.
  const int dim = vertable[FVersion].dimension;
  ZeroMemory(symbol, sizeof(symbol));
  for (int i = 0; i < QR_DIM_FINDER; ++i)
    for (int j = 0; j < QR_DIM_FINDER; ++j) {
      symbol[i][j] = finderpattern[i][j];
      symbol[i][dim - 1 - j] = finderpattern[i][j];
      symbol[dim - 1 - i][j] = finderpattern[i][j];
    }
  for (int i = 0; i < QR_DIM_FINDER + 1; ++i) {
    symbol[i][QR_DIM_FINDER] = F0;
    symbol[QR_DIM_FINDER][i] = F0;
    symbol[i][dim - 8] = F0;
    symbol[QR_DIM_FINDER][dim - 1 - i] = F0;
    symbol[dim - 8][i] = F0;
    symbol[dim - 1 - i][QR_DIM_FINDER] = F0;
  }
  const int aplnum = vertable[FVersion].aplnum;
  for (int a = 0; a < aplnum; ++a)
    for (int b = 0; b < aplnum; ++b) {
      const int ycenter = vertable[FVersion].aploc[a];
      const int xcenter = vertable[FVersion].aploc[b];
      // A centre that already lies on a function module, as at the finder corners, gets no
      // alignment pattern.
      if (isFunc(ycenter, xcenter)) continue;
      for (int i = 0; i < QR_DIM_ALIGN; ++i)
        for (int j = 0; j < QR_DIM_ALIGN; ++j) symbol[ycenter - 2 + i][xcenter - 2 + j] = alignpattern[i][j];
    }
  // The timing lines run between the separators and start dark on even indices.
  for (int i = QR_DIM_FINDER; i <= dim - 9; ++i) {
    const std::uint8_t v = (i % 2 == 0) ? F1 : F0;
    symbol[i][QR_DIM_TIMING] = v;
    symbol[QR_DIM_TIMING][i] = v;
  }
  for (int c = 0; c < 2; ++c)
    for (int j = 0; j < QR_FIN_MAX; ++j)
      symbol[Coord(fmtinfopos[c][j].ypos, dim)][Coord(fmtinfopos[c][j].xpos, dim)] |= QR_MM_FUNC;
  symbol[Coord(fmtblackpos.ypos, dim)][Coord(fmtblackpos.xpos, dim)] |= QR_MM_FUNC;
  // -1 marks versions without version information.
  if (verinfo[FVersion] != -1)
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < QR_VIN_MAX; ++k)
        symbol[Coord(verinfopos.v[c][k].ypos, dim)][Coord(verinfopos.v[c][k].xpos, dim)] |= QR_MM_FUNC;
}

void TQRCode::qrInitPosition() {
  const int dim = vertable[FVersion].dimension;
  // Placement starts at the bottom-right module, stepping left first and then upward.
  xpos = dim - 1;
  ypos = dim - 1;
  xdir = -1;
  ydir = -1;
}

// Zigzags through two-column strips: left, then right and one row on. Past the top or bottom edge
// it turns and moves two columns left, jumping over the timing column. Function modules are
// skipped; xpos below 0 ends the walk.
void TQRCode::qrNextPosition() {
  const int dim = vertable[FVersion].dimension;
  do {
    xpos += xdir;
    if (xdir > 0) ypos += ydir;
    xdir = -xdir;
    if (ypos < 0 || ypos >= dim) {
      ypos -= ydir;
      ydir = -ydir;
      xpos -= 2;
      if (xpos == QR_DIM_TIMING) xpos = QR_DIM_TIMING - 1;
    }
  } while (xpos >= 0 && isFunc(ypos, xpos));
}

// Sets QR_MM_DATA for each 1 bit of the codewords, most significant bit first. Modules left after
// the last codeword stay 0.
void TQRCode::qrFillCodeWord() {
  qrInitPosition();
  const int total = vertable[FVersion].totalwords;
  for (int i = 0; i < total; ++i) {
    const std::uint8_t cw = codeword[i];
    for (int b = 7; b >= 0; --b) {
      if ((cw >> b) & 1) symbol[ypos][xpos] |= QR_MM_DATA;
      qrNextPosition();
    }
  }
}

void TQRCode::qrSetMaskPattern(int mask) {
  const int dim = vertable[FVersion].dimension;
  for (int i = 0; i < dim; ++i) {
    std::uint8_t* row = symbol[i];
    for (int j = 0; j < dim; ++j) {
      if (row[j] & QR_MM_FUNC) continue;
      std::uint8_t v = static_cast<std::uint8_t>(row[j] & ~QR_MM_BLACK);
      // Dark when the data bit and the mask condition differ. The dark bit is rebuilt from
      // scratch, so a later call with another mask replaces this one.
      if (((row[j] & QR_MM_DATA) != 0) != MaskCondition(mask, i, j)) v |= QR_MM_BLACK;
      row[j] = v;
    }
  }
}

// Bit sets of the current matrix before masking, by row and by column.
void TQRCode::qrBuildPlanes() {
  // Rows in p* (bit j of row i) and the same bits transposed in t* (bit i of column j). The dark
  // planes hold only function modules; data modules go in the data planes, uncoloured.
  const int dim = vertable[FVersion].dimension;
  ZeroMemory(pdata, sizeof(pdata));
  ZeroMemory(pfunc, sizeof(pfunc));
  ZeroMemory(pdark, sizeof(pdark));
  ZeroMemory(tdata, sizeof(tdata));
  ZeroMemory(tfunc, sizeof(tfunc));
  ZeroMemory(tdark, sizeof(tdark));
  for (int i = 0; i < dim; ++i) {
    const std::uint64_t ibit = std::uint64_t{1} << (i % 64);
    const int iw = i / 64;
    for (int j = 0; j < dim; ++j) {
      const std::uint8_t c = symbol[i][j];
      if (c == 0) continue;
      const std::uint64_t jbit = std::uint64_t{1} << (j % 64);
      const int jw = j / 64;
      if (c & QR_MM_FUNC) {
        pfunc[i][jw] |= jbit;
        tfunc[j][iw] |= ibit;
        if (c & QR_MM_BLACK) {
          pdark[i][jw] |= jbit;
          tdark[j][iw] |= ibit;
        }
      } else if (c & QR_MM_DATA) {
        pdata[i][jw] |= jbit;
        tdata[j][iw] |= ibit;
      }
    }
  }
}

int TQRCode::qrScorePlanes() const {
  const int dim = vertable[FVersion].dimension;
  // Shl1 in ScoreLine moves module dim - 1 up to bit dim, so the word count is chosen for dim + 1
  // bits.
  if (dim + 1 <= 64) return ScoreAll<1>(wrow, wcol, dim);
  if (dim + 1 <= 128) return ScoreAll<2>(wrow, wcol, dim);
  return ScoreAll<3>(wrow, wcol, dim);
}

// Scores the matrix as it is coloured now, through isBlack, with the same scorer as the mask
// choice.
int TQRCode::qrEvaluateMaskPattern() {
  const int dim = vertable[FVersion].dimension;
  ZeroMemory(wrow, sizeof(wrow));
  ZeroMemory(wcol, sizeof(wcol));
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j)
      if (isBlack(i, j)) {
        wrow[i][j / 64] |= std::uint64_t{1} << (j % 64);
        wcol[j][i / 64] |= std::uint64_t{1} << (i % 64);
      }
  return qrScorePlanes();
}

void TQRCode::qrSelectMaskPattern() {
  if (FMasktype >= 0) {
    qrSetMaskPattern(FMasktype);
    return;
  }
  // Each mask is scored on bit sets built from the unmasked matrix: the same modules that
  // qrSetMaskPattern would colour, without rewriting the matrix eight times.
  const int dim = vertable[FVersion].dimension;
  const int nw = (dim + 63) / 64;
  qrBuildPlanes();
  int xmask = 0;
  int xpenalty = 0;
  for (int mask = 0; mask < QR_MPT_MAX; ++mask) {
    for (int i = 0; i < dim; ++i) {
      const std::uint64_t* mr = masklines.rows[mask][i % 12];
      const std::uint64_t* mc = masklines.cols[mask][i % 12];
      for (int k = 0; k < nw; ++k) {
        // A module is dark if it is a dark function module, or a non-function module whose data
        // bit differs from the mask bit. Line i of the column planes is column i, hence
        // cols[mask][i % 12].
        wrow[i][k] = pdark[i][k] | ((pdata[i][k] ^ mr[k]) & ~pfunc[i][k]);
        wcol[i][k] = tdark[i][k] | ((tdata[i][k] ^ mc[k]) & ~tfunc[i][k]);
      }
      // Bits past the last module stay light.
      const int rest = dim % 64;
      if (rest != 0) {
        const std::uint64_t keep = (std::uint64_t{1} << rest) - 1;
        wrow[i][nw - 1] &= keep;
        wcol[i][nw - 1] &= keep;
      }
      // Clears the words up to PLW: at dim 64 or 128 the scorer reads one word more than nw.
      for (int k = nw; k < PLW; ++k) wrow[i][k] = wcol[i][k] = 0;
    }
    const int penalty = qrScorePlanes();
    maskpenalty[mask] = penalty;
    // On equal penalties the lower mask number wins; maskpenalty keeps every mask's score.
    if (mask == 0 || penalty < xpenalty) {
      xmask = mask;
      xpenalty = penalty;
    }
  }
  FMasktypeR = xmask;
  qrSetMaskPattern(xmask);
}

void TQRCode::qrFillFormatInfo() {
  const int dim = vertable[FVersion].dimension;
  // 5 bits: the level with bit 0 flipped (0 and 1 swap, as do 2 and 3) and the mask number in the
  // low 3 bits. The 10-bit remainder of fmt << 10, divided as a bit polynomial by 0x537, is
  // appended, and the whole is XORed with 0x5412.
  const int fmt = ((FEclevel ^ 1) << 3) | FMasktypeR;
  int modulo = fmt << 10;
  for (int n = 14; n >= 10; --n)
    if (modulo & (1 << n)) modulo ^= 0x537 << (n - 10);
  const int word = ((fmt << 10) + modulo) ^ 0x5412;
  // Only dark bits are set: these function modules came out of qrFillFunctionPattern light and the
  // mask left them alone.
  for (int j = 0; j < QR_FIN_MAX; ++j)
    if (word & (1 << j))
      for (int c = 0; c < 2; ++c)
        symbol[Coord(fmtinfopos[c][j].ypos, dim)][Coord(fmtinfopos[c][j].xpos, dim)] |= QR_MM_BLACK;
  symbol[Coord(fmtblackpos.ypos, dim)][Coord(fmtblackpos.xpos, dim)] |= QR_MM_BLACK;
  const int vi = verinfo[FVersion];
  if (vi != -1)
    for (int k = 0; k < QR_VIN_MAX; ++k)
      if (vi & (1 << k))
        for (int c = 0; c < 2; ++c)
          symbol[Coord(verinfopos.v[c][k].ypos, dim)][Coord(verinfopos.v[c][k].xpos, dim)] |= QR_MM_BLACK;
}

// ---------------------------------------------------------------------------------------------
// Painting

std::string TQRCode::NumberedComment(TNumbering numbering, const std::string& cmt, int number) {
  // For "Box" and number 3: head gives "3 Box", tail gives "Box 3", and if-void gives "Box". With
  // an empty comment, every choice except none gives "3".
  const std::string n = std::to_string(number);
  switch (numbering) {
    case nbrNone: return cmt;
    case nbrHead: return cmt.empty() ? n : n + " " + cmt;
    case nbrTail: return cmt.empty() ? n : cmt + " " + n;
    case nbrIfVoid:
    default: return cmt.empty() ? n : cmt;
  }
}

// Bits that the automatic encoder writes for the data at the current version, header included.
int TQRCode::qrAutoEncodedBits(const std::uint8_t* data, int len, int header) const {
  // Splits the data the way qrEncodeDataWordA does and sums the segment lengths.
  int bits = header;
  int mode = -1;
  for (const std::uint8_t* p = data; len > 0;) {
    const int n = qrGetSourceRegion(p, len, mode);
    bits += qrGetEncodedLength(mode, n);
    p += n;
    len -= n;
  }
  return bits;
}

// The automatic encoder's segments can need more room than the capacity column GetVersion
// reads, which would leave the symbol undrawn at every repaint: step up to the first version
// that holds them.
int TQRCode::qrFitAutoVersion(int version) {
  // The header exists when the division that CheckOffset is about to make gives qrConnect; the
  // Mode and Count as set may still be corrected by it.
  int starts[QR_PLS_MAX + 1];
  // Only a connected division adds the 20-bit header.
  const bool header = ModeForCount(qrDivide(starts), FMode) == qrConnect;
  const int saved = FVersion;
  int v = version;
  // Stops at QR_VER_MAX even when the data still does not fit there.
  for (; v < QR_VER_MAX; ++v) {
    // FVersion is changed for the loop because qrGetEncodedLength reads the count-field widths of
    // FVersion, and it is restored after.
    FVersion = v;
    if (qrAutoEncodedBits(FMemory.data(), FLen, header ? 20 : 0) <= vertable[v].ecl[FEclevel].datawords * 8) break;
  }
  FVersion = saved;
  return v;
}

void TQRCode::PaintSymbolCode() {
  // Clears, then sizes the bitmap for one symbol even while disabled.
  Clear();
  if (FAutoVersion) {
    FVersion = GetVersion();
    if (FEmode == -1 && FLen > 0) FVersion = qrFitAutoVersion(FVersion);
  }
  SetWidth(GetSymbolWidth());
  SetHeight(GetSymbolHeight());
  if (!FSymbolEnabled) return;
  FSymbolDisped = false;
  CheckOffset();
  CheckParity();
  // icount is the 1-based number of the symbol being drawn; qrInitDataWord writes it into the
  // header.
  icount = 1;
  PaintSymbol();

  const int orgLeft = FSymbolLeft;
  const int orgTop = FSymbolTop;
  platform::TCanvas& canvas = Canvas();
  // The canvas font is kept by value while the comment font measures and draws text.
  const platform::TFont orgFont = canvas.Font();
  canvas.SetFont(*FComFont);
  const std::string CmtUp = FCommentUp;
  const std::string CmtDown = FCommentDown;
  // Give the user's position, comments and the canvas font back also when drawing raises.
  auto restore = [&] {
    FCommentDown = CmtDown;
    FCommentUp = CmtUp;
    FSymbolTop = orgTop;
    FSymbolLeft = orgLeft;
    canvas.SetFont(orgFont);
  };
  try {
    while (icount <= FCount) {
      FSymbolDisped = false;
      // Symbol k goes to column (k - 1) % Column and row (k - 1) / Column: with Column 3, symbol 5
      // lands at column 1, row 1.
      FSymbolLeft = orgLeft + ((icount - 1) % FColumn) * GetSymbolWidthS();
      FSymbolTop = orgTop + ((icount - 1) / FColumn) * GetSymbolHeightS();
      if (FCount > 1) {
        FCommentUp = NumberedComment(FNumbering, CmtUp, icount);
        FCommentDown = NumberedComment(FNumbering, CmtDown, icount);
      }
      srclen = offsets[icount] - offsets[icount - 1];
      // A slice too large for the source buffer ends drawing with nothing marked shown.
      if (srclen > QR_SRC_MAX) break;
      CopyMemory(source, FMemory.data() + offsets[icount - 1], static_cast<std::uint32_t>(srclen));
      PaintSymbolCodeB();
      // Drawing stops at the first symbol that could not be encoded.
      if (!FSymbolDisped) break;
      ++icount;
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  PaintedSymbol();
  // With ClearOption set, a failed paint leaves an empty image, except in debug mode.
  if (!FSymbolDisped && FClearOption && !FSymbolDebug) Clear();
}

void TQRCode::PaintSymbolCodeB() {
  // Returns with FSymbolDisped still false when the data does not fit or is invalid for the mode.
  const int Done = FEmode == -1 ? qrEncodeDataWordA() : qrEncodeDataWordM();
  if (Done == -1) return;
  qrComputeECWord();
  qrMakeCodeWord();
  qrFillFunctionPattern();
  qrFillCodeWord();
  qrSelectMaskPattern();
  qrFillFormatInfo();
  // Debug mode builds the matrix but draws nothing.
  if (FSymbolDebug) {
    FSymbolDisped = true;
    return;
  }
  platform::TCanvas& canvas = Canvas();
  int CmtUpWidth = 0, CmtUpHeight = 0, CmtDownWidth = 0, CmtDownHeight = 0;
  if (!FCommentUp.empty()) {
    CmtUpWidth = canvas.TextWidth(FCommentUp);
    CmtUpHeight = canvas.TextHeight(FCommentUp);
  }
  if (!FCommentDown.empty()) {
    CmtDownWidth = canvas.TextWidth(FCommentDown);
    CmtDownHeight = canvas.TextHeight(FCommentDown);
  }
  // With Match set, the first symbol resizes the bitmap to cover the whole grid plus its offset.
  if (FMatch && icount == 1) {
    SetWidth(GetSymbolWidthA() + FSymbolLeft);
    SetHeight(GetSymbolHeightA() + FSymbolTop);
  }
  canvas.Pen().Color = FSymbolColor;
  canvas.Pen().Style = platform::TPenStyle::psSolid;
  // The background is filled once, on the first symbol, for the whole grid.
  if (!FTransparent && icount == 1) {
    canvas.Brush().Color = FBackColor;
    canvas.Brush().Style = platform::TBrushStyle::bsSolid;
    if (FMatch)
      canvas.FillRect(platform::Rect(0, 0, FSymbolLeft + GetSymbolWidthA(), FSymbolTop + GetSymbolHeightA()));
    else
      canvas.FillRect(platform::Rect(FSymbolLeft, FSymbolTop, FSymbolLeft + GetSymbolWidthA(),
                                     FSymbolTop + GetSymbolHeightA()));
  }
  canvas.Brush().Color = FSymbolColor;
  canvas.Brush().Style = platform::TBrushStyle::bsSolid;
  // Pixel origin of module (0, 0): the cell's left edge, plus its left space, plus the quiet zone.
  const int SX = FSymbolLeft + FSymbolSpaceLeft + QR_DIM_SEP * FPxmag;
  const int SY = FSymbolTop + FSymbolSpaceUp + QR_DIM_SEP * FPxmag;
  const int dim = vertable[FVersion].dimension;
  // Each row is drawn as runs of dark modules, one rectangle per run.
  for (int y = 0; y < dim; ++y) {
    const int ly = FPxmag * y;
    const int ry = ly + FPxmag;
    bool inBlack = false;
    int lx = 0;
    for (int x = 0; x < dim; ++x) {
      if (!inBlack && isBlack(y, x)) {
        inBlack = true;
        lx = FPxmag * x;
      } else if (inBlack && !isBlack(y, x)) {
        canvas.FillRect(platform::Rect(SX + lx, SY + ly, SX + FPxmag * x, SY + ry));
        inBlack = false;
      }
    }
    // A run that reaches the right edge is closed here.
    if (inBlack) canvas.FillRect(platform::Rect(SX + lx, SY + ly, SX + FPxmag * dim, SY + ry));
  }
  canvas.Brush().Color = FBackColor;
  canvas.Brush().Style = platform::TBrushStyle::bsSolid;
  // Text offset within the cell width: 0 for left, half the spare room for centre, all of it for
  // right, never below 0.
  auto position = [&](TLocation loc, int t) {
    const int w = GetSymbolWidthS();
    int pos = 0;
    if (loc == locCenter) pos = (w - t) / 2;
    else if (loc == locRight) pos = w - t;
    return std::max(pos, 0);
  };
  if (!FCommentUp.empty()) {
    const int PositionUp = position(FCommentUpLoc, CmtUpWidth);
    const int UpLimit = FSymbolTop + FSymbolSpaceUp - CmtUpHeight;
    // With top 0 and up-space 20, text 12 high starts at 0; text 30 high starts at -10, so its
    // bottom meets the symbol.
    canvas.TextOut(FSymbolLeft + PositionUp, std::min(FSymbolTop, UpLimit), FCommentUp);
  }
  if (!FCommentDown.empty()) {
    const int PositionDown = position(FCommentDownLoc, CmtDownWidth);
    const int DownLimit = FSymbolTop + FSymbolSpaceUp + GetSymbolHeight();
    // The lower comment ends at the cell's bottom edge, but never starts above the quiet zone's
    // bottom, DownLimit.
    canvas.TextOut(FSymbolLeft + PositionDown, std::max(DownLimit + FSymbolSpaceDown - CmtDownHeight, DownLimit),
                   FCommentDown);
  }
  FSymbolDisped = true;
}

}  // namespace qrcode
