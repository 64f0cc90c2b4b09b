// Function patterns, placement, masking, penalty and format information.
#include "QRCodeProbe.h"

#include <gtest/gtest.h>
#include <qrcodegen/qrcodegen.hpp>

#include <memory>
#include <random>

namespace qrcode {
namespace {

// The penalty rule written module by module, to hold the word-wise scoring to it.
int ReferenceN3(const std::vector<std::vector<bool>>& m) {
  const int dim = static_cast<int>(m.size());
  // at() reads row `line` when rows is true and column `line` otherwise, so one loop body scans
  // both directions.
  auto at = [&](bool rows, int line, int k) { return rows ? m[line][k] : m[k][line]; };
  // Dark, light, dark, dark, dark, light, dark: the 1:1:3:1:1 finder ratio.
  static const bool pattern[7] = {true, false, true, true, true, false, true};
  int penalty = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const bool rows = pass == 0;
    for (int line = 0; line < dim; ++line)
      for (int j = 0; j + 7 <= dim; ++j) {
        // A match needs only the single module before and after it to be light, or the pattern to
        // touch the edge; each match adds 40.
        bool ok = (j == 0 || !at(rows, line, j - 1)) && (j == dim - 7 || !at(rows, line, j + 7));
        for (int k = 0; k < 7 && ok; ++k) ok = at(rows, line, j + k) == pattern[k];
        if (ok) penalty += 40;
      }
  }
  return penalty;
}

// Sums four rules. Each run of 5 or more equal modules scores 3 plus 1 per extra module, so a run
// of 7 scores 5. Each 2 x 2 block of one colour scores 3. The N3 finder rule is added. Each full
// 5% that the dark share departs from 50% scores 10.
int ReferencePenalty(const std::vector<std::vector<bool>>& m) {
  const int dim = static_cast<int>(m.size());
  auto at = [&](bool rows, int line, int k) { return rows ? m[line][k] : m[k][line]; };
  int penalty = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const bool rows = pass == 0;
    for (int line = 0; line < dim; ++line) {
      int run = 1;
      // k runs up to dim so the run still open at the end of a line is scored at k == dim.
      for (int k = 1; k <= dim; ++k) {
        if (k < dim && at(rows, line, k) == at(rows, line, k - 1)) {
          ++run;
        } else {
          if (run >= 5) penalty += 3 + (run - 5);
          run = 1;
        }
      }
    }
  }
  for (int i = 0; i + 1 < dim; ++i)
    for (int j = 0; j + 1 < dim; ++j)
      if (m[i][j] == m[i][j + 1] && m[i][j] == m[i + 1][j] && m[i][j] == m[i + 1][j + 1]) penalty += 3;
  penalty += ReferenceN3(m);
  int dark = 0;
  for (const auto& r : m)
    for (bool b : r) dark += b;
  // Integer division twice: 221 dark of 441 gives 100*221/441 = 50, scoring 0; all dark or all
  // light gives |100-50|/5 = 10, scoring 100.
  penalty += 10 * (std::abs(100 * dark / (dim * dim) - 50) / 5);
  return penalty;
}

// Overwrites every cell with QR_MM_BLACK or 0, dropping function-pattern flags, so Evaluate scores
// exactly the matrix m.
void Paint(TQRCodeProbe& p, const std::vector<std::vector<bool>>& m) {
  for (int i = 0; i < static_cast<int>(m.size()); ++i)
    for (int j = 0; j < static_cast<int>(m.size()); ++j) p.SetCell(i, j, m[i][j] ? QR_MM_BLACK : 0);
}

// Reads the 15 format bits back, bit j from the j-th position. Copy 0 runs down column 8 and copy
// 1 along row 8. Negative entries count back from the far edge via (x + dim) % dim, and index 6 is
// skipped in both tables because it is the timing line.
int FormatWord(const TQRCodeProbe& p, bool copy1) {
  static const int rows0[15] = {0, 1, 2, 3, 4, 5, 7, 8, -7, -6, -5, -4, -3, -2, -1};
  static const int cols1[15] = {-1, -2, -3, -4, -5, -6, -7, -8, 7, 5, 4, 3, 2, 1, 0};
  const int dim = p.Dim();
  int word = 0;
  for (int j = 0; j < 15; ++j) {
    const bool b = copy1 ? p.Black(8, (cols1[j] + dim) % dim) : p.Black((rows0[j] + dim) % dim, 8);
    if (b) word |= 1 << j;
  }
  return word;
}

// 44 codewords, a version 2 symbol's full count, placed directly by
// Matrix.AddressExampleChoosesMaskOne without encoding.
const std::vector<int> kAddressCodewords = {
    0x41, 0x66, 0x87, 0x47, 0x47, 0x07, 0x33, 0xA2, 0xF2, 0xF3, 0x13, 0x93, 0x22, 0xE3, 0x13,
    0x63, 0x82, 0xE3, 0x02, 0xE3, 0x13, 0x02, 0xF6, 0xD0, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11,
    0xEC, 0x11, 0xEC, 0x11, 0xCD, 0x24, 0x62, 0x71, 0x03, 0xAF, 0xDD, 0x04, 0x8A, 0x49};

TEST(Penalty, UniformAndCheckerboard) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  // Loading empty data only sizes the matrix to version 1, 21 x 21.
  p.Load("", 1, QR_ECL_L, QR_EM_8BIT);
  for (bool dark : {false, true}) {
    Paint(p, std::vector<std::vector<bool>>(21, std::vector<bool>(21, dark)));
    // Uniform 21 x 21: each of 42 lines is one run of 21, scoring 19 each (798). There are 400
    // blocks at 3 each (1200), and the dark share adds 100, for 2098 in total.
    EXPECT_EQ(p.Evaluate(), 2098) << dark;
  }
  std::vector<std::vector<bool>> board(21, std::vector<bool>(21));
  for (int i = 0; i < 21; ++i)
    for (int j = 0; j < 21; ++j) board[i][j] = (i + j) % 2 == 0;
  Paint(p, board);
  // The checkerboard has no runs, blocks or finder matches, and its 221 dark modules give 50%, so
  // it scores 0.
  EXPECT_EQ(p.Evaluate(), 0);
}

TEST(Penalty, FinderLikePatternNeedsOneLightModuleEachSide) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.Load("", 1, QR_ECL_L, QR_EM_8BIT);
  const bool pat[7] = {true, false, true, true, true, false, true};
  struct Case {
    const char* name;
    int start;       // first column of the pattern in row 10
    bool darkAfter;  // the module after the pattern is dark
    int darkBefore;  // a dark module this many columns before the pattern (0: none)
    int n3;
  };
  // Start 14 ends the pattern on column 20, the last. In FourLightBeforeDarkAfter a dark column 0
  // and a dark column 12 give 0, because the module after is dark. In OneLightEachSideInside,
  // column 3 is dark and columns 4 and 12 are light, so the pattern still scores 40.
  const Case cases[] = {
      {"AtLeftEdgeLightAfter", 0, false, 0, 40},
      {"AtLeftEdgeDarkAfter", 0, true, 0, 0},
      {"AtRightEdgeLightBefore", 14, false, 0, 40},
      {"FourLightBeforeDarkAfter", 5, true, 5, 0},
      {"OneLightEachSideInside", 5, false, 2, 40},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<bool>> m(21, std::vector<bool>(21, false));
    for (int k = 0; k < 7; ++k) m[10][c.start + k] = pat[k];
    if (c.darkAfter) m[10][c.start + 7] = true;
    if (c.darkBefore > 0) m[10][c.start - c.darkBefore] = true;
    EXPECT_EQ(ReferenceN3(m), c.n3) << c.name;
    Paint(p, m);
    // Evaluate is held to the whole reference, not only its N3 part.
    EXPECT_EQ(p.Evaluate(), ReferencePenalty(m)) << c.name;
  }
}

TEST(Penalty, WordWiseEqualsModuleRuleOnRandomMatrices) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  // A fixed seed keeps the random matrices the same on every run.
  std::mt19937 rng(7);
  for (int version : {1, 2, 11, 12, 15, 27, 28, 31, 40}) {
    p.Load("", version, QR_ECL_L, QR_EM_8BIT);
    const int dim = p.Dim();
    for (int density : {10, 50, 90}) {
      std::vector<std::vector<bool>> m(dim, std::vector<bool>(dim));
      for (auto& r : m)
        for (std::size_t j = 0; j < r.size(); ++j) r[j] = static_cast<int>(rng() % 100) < density;
      // Long runs and finder-like patterns at the edges and across word boundaries.
      for (int j = 0; j < dim; ++j) m[0][j] = true;
      const bool pat[7] = {true, false, true, true, true, false, true};
      for (int k = 0; k < 7; ++k) {
        m[1][dim - 7 + k] = pat[k];
        // 60 % (dim - 7) keeps this row-2 pattern inside the row at a start column that varies
        // with the size.
        m[2][60 % (dim - 7) + k] = pat[k];
        // A vertical pattern down the last column, for the column pass.
        m[k][dim - 1] = pat[k];
      }
      // Column dim - 8 is forced light so the row-1 pattern ending at the right edge has its
      // required light module before it.
      m[1][dim - 8] = false;
      Paint(p, m);
      EXPECT_EQ(p.Evaluate(), ReferencePenalty(m)) << "version " << version << " density " << density;
    }
  }
}

TEST(Matrix, AddressExampleChoosesMaskOne) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.Load("", 2, QR_ECL_L, QR_EM_8BIT);
  p.SetCodeword(kAddressCodewords);
  p.FillFunctionPattern();
  p.FillCodeWord();
  // Penalty for each of the eight masks; the lowest, 1249, is mask 1.
  const int expected[8] = {1275, 1249, 1309, 1268, 1336, 1296, 1288, 1301};
  for (int m = 0; m < 8; ++m) {
    p.SetMaskPattern(m);
    EXPECT_EQ(p.Evaluate(), expected[m]) << "mask " << m;
  }
  // Masktype -1 lets SelectMaskPattern choose; MaskPenalty(m) then holds the scores it computed,
  // which must equal the Evaluate values above.
  p.SetMasktype(-1);
  p.SelectMaskPattern();
  for (int m = 0; m < 8; ++m) EXPECT_EQ(p.MaskPenalty(m), expected[m]) << "mask " << m;
  EXPECT_EQ(q->MasktypeR(), 1);
  int dark = 0;
  for (int i = 0; i < 25; ++i)
    for (int j = 0; j < 25; ++j) dark += p.Black(i, j);
  // 303 dark modules with the chosen mask applied, before format information is drawn.
  EXPECT_EQ(dark, 303);
  p.FillFormatInfo();
  // Both copies must carry the same word.
  EXPECT_EQ(FormatWord(p, false), 0x72F3);
  EXPECT_EQ(FormatWord(p, true), 0x72F3);
  // Columns 23 and 24 of rows 24 down to 21.
  const bool cols[4][2] = {{false, true}, {false, false}, {true, true}, {true, false}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(p.Black(24 - r, 23), cols[r][0]) << r;
    EXPECT_EQ(p.Black(24 - r, 24), cols[r][1]) << r;
  }
}

TEST(Matrix, FunctionPatternsAndPlacement) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  // Version 1: timing (6, 8) .. (6, 12) dark, light, dark, light, dark; the cursor ends at
  // row 20, column -1 after the last of the 208 bits.
  p.Load("", 1, QR_ECL_L, QR_EM_8BIT);
  p.FillFunctionPattern();
  // Timing row 6 is dark on even columns.
  for (int j = 8; j <= 12; ++j) EXPECT_EQ(p.Black(6, j), j % 2 == 0);
  EXPECT_EQ(p.Cell(13, 8), QR_MM_FUNC);  // dark module reserved light
  p.SetCodeword(std::vector<int>(26, 0));
  p.FillCodeWord();
  // 26 zero codewords are 208 bits; after the last bit the cursor has left column 0.
  EXPECT_EQ(p.YPos(), 20);
  EXPECT_EQ(p.XPos(), -1);

  // Version 2: the first codeword's bits in order; alignment pattern at (18, 18) only.
  p.Load("", 2, QR_ECL_L, QR_EM_8BIT);
  p.FillFunctionPattern();
  // The cursor starts at the bottom-right corner and moves left, then up and right, filling the
  // two-column strip 24/23 upwards.
  p.InitPosition();
  const int order[8][2] = {{24, 24}, {24, 23}, {23, 24}, {23, 23}, {22, 24}, {22, 23}, {21, 24}, {21, 23}};
  for (const auto& o : order) {
    EXPECT_EQ(p.YPos(), o[0]);
    EXPECT_EQ(p.XPos(), o[1]);
    p.NextPosition();
  }
  // Alignment centre dark, the ring at distance 1 light, the ring at distance 2 dark.
  EXPECT_EQ(p.Cell(18, 18), F1);
  EXPECT_EQ(p.Cell(17, 17), F0);
  EXPECT_EQ(p.Cell(16, 16), F1);
  int free = 0;
  for (int i = 0; i < 25; ++i)
    for (int j = 0; j < 25; ++j) free += (p.Cell(i, j) & QR_MM_FUNC) == 0;
  EXPECT_EQ(free, 44 * 8 + 7);  // seven remainder modules

  // Version 7: alignment patterns across the timing patterns; both version blocks hold $07C94.
  p.Load("", 7, QR_ECL_L, QR_EM_8BIT);
  // 196 codewords fill version 7, which is 45 modules wide.
  p.SetCodeword(std::vector<int>(196, 0));
  p.FillFunctionPattern();
  // Version 7 has alignment patterns whose centres lie on the timing lines, row 6 and column 6.
  EXPECT_EQ(p.Cell(6, 22), F1);
  EXPECT_EQ(p.Cell(22, 6), F1);
  EXPECT_EQ(p.Cell(5, 22), F0);
  p.SetMasktype(0);
  p.FillCodeWord();
  p.SelectMaskPattern();
  p.FillFormatInfo();
  int v0 = 0, v1 = 0;
  for (int k = 0; k < 18; ++k) {
    // Bit k comes from row 34 + k % 3 and column k / 3 of the bottom-left block; v1 reads the
    // transposed top-right block.
    v0 |= p.Black(45 - 11 + k % 3, k / 3) << k;
    v1 |= p.Black(k / 3, 45 - 11 + k % 3) << k;
  }
  EXPECT_EQ(v0, 0x07C94);
  EXPECT_EQ(v1, 0x07C94);
}

TEST(Matrix, FormatWordsAndMasking) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  struct Case {
    int level, mask, word;
  };
  // Each case pairs a level and mask with the format word both copies must hold.
  for (const Case& c : {Case{QR_ECL_M, 0, 0x5412}, Case{QR_ECL_L, 0, 0x77C4}, Case{QR_ECL_H, 7, 0x083B}}) {
    p.Load("", 1, c.level, QR_EM_8BIT);
    p.SetCodeword(std::vector<int>(26, 0));
    p.FillFunctionPattern();
    p.FillCodeWord();
    p.SetMasktype(c.mask);
    p.SelectMaskPattern();
    EXPECT_FALSE(p.Black(13, 8));  // the dark module is light while masks are applied
    p.FillFormatInfo();
    EXPECT_EQ(FormatWord(p, false), c.word);
    EXPECT_EQ(FormatWord(p, true), c.word);
    // FillFormatInfo darkens the dark module after masking.
    EXPECT_TRUE(p.Black(13, 8));
    EXPECT_EQ(q->MasktypeR(), c.mask);
  }
  // Masking is idempotent and undoes the earlier mask.
  p.Load("", 3, QR_ECL_L, QR_EM_8BIT);
  std::vector<int> cw(70);
  // (i * 37) & 0xFF gives varied codewords, so masks have something to change.
  for (int i = 0; i < 70; ++i) cw[i] = (i * 37) & 0xFF;
  p.SetCodeword(cw);
  p.FillFunctionPattern();
  p.FillCodeWord();
  p.SetMaskPattern(3);
  std::vector<int> once;
  for (int i = 0; i < 29; ++i)
    for (int j = 0; j < 29; ++j) once.push_back(p.Cell(i, j));
  p.SetMaskPattern(5);
  p.SetMaskPattern(3);
  p.SetMaskPattern(3);
  std::vector<int> again;
  for (int i = 0; i < 29; ++i)
    for (int j = 0; j < 29; ++j) again.push_back(p.Cell(i, j));
  // Masks 5 then 3 twice leave the cells as after mask 3 once, so each call replaces the earlier
  // mask rather than stacking on it.
  EXPECT_EQ(once, again);
}

TEST(Matrix, SameAsIndependentEncoderWithFixedMask) {
  // qrcodegen builds identical matrices for the same version, level, byte data and mask.
  const qrcodegen::QrCode::Ecc eccs[4] = {qrcodegen::QrCode::Ecc::LOW, qrcodegen::QrCode::Ecc::MEDIUM,
                                          qrcodegen::QrCode::Ecc::QUARTILE, qrcodegen::QrCode::Ecc::HIGH};
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  std::mt19937 rng(11);
  for (int version = 1; version <= 40; ++version) {
    // Level and mask follow the version so all four levels and all eight masks occur.
    const int level = version % 4;
    const int mask = version % 8;
    const int cap = p.Ver(version).ecl[level].capacity[QR_EM_8BIT];
    // Random data 0 to 2 bytes short of version's 8-bit capacity.
    std::string data(static_cast<std::size_t>(cap - static_cast<int>(rng() % 3)), '\0');
    for (char& ch : data) ch = static_cast<char>(rng() & 0xFF);
    p.Load(data, version, level, QR_EM_8BIT);
    p.SetMasktype(mask);
    ASSERT_TRUE(p.BuildMatrix()) << version;
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const auto ref = qrcodegen::QrCode::encodeSegments({qrcodegen::QrSegment::makeBytes(bytes)}, eccs[level],
                                                       version, version, mask, false);
    ASSERT_EQ(ref.getSize(), p.Dim());
    int diff = 0;
    for (int i = 0; i < p.Dim(); ++i)
      for (int j = 0; j < p.Dim(); ++j) diff += p.Black(i, j) != ref.getModule(j, i);
    EXPECT_EQ(diff, 0) << "version " << version;
  }
}

TEST(Matrix, AutomaticChoiceEqualsScoringEveryMask) {
  // The automatic choice scores bit sets built from the unmasked matrix; it must agree with
  // applying each mask to the matrix and scoring that.
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  for (int version : {1, 5, 12, 27, 28, 40}) {
    std::string data(static_cast<std::size_t>(version * 9), 'x');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    p.Load(data, version, QR_ECL_M, QR_EM_8BIT);
    p.SetMasktype(-1);
    ASSERT_TRUE(p.BuildMatrix());
    const int chosen = q->MasktypeR();
    // Score the matrix as it stood during the choice: format and version areas still light.
    p.FillFunctionPattern();
    p.FillCodeWord();
    int best = -1;
    for (int m = 0; m < 8; ++m) {
      p.SetMaskPattern(m);
      const int e = p.Evaluate();
      EXPECT_EQ(e, p.MaskPenalty(m)) << "version " << version << " mask " << m;
      // Strict < keeps the lowest-numbered mask on ties, and the automatic choice must match that.
      if (best < 0 || e < p.MaskPenalty(best)) best = m;
    }
    EXPECT_EQ(chosen, best);
  }
}

}  // namespace
}  // namespace qrcode
