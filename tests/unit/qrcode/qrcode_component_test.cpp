// Construction, properties, the decoding of Code and the events.
#include "QRCodeProbe.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace qrcode {
namespace {

TEST(Component, DefaultsAfterCreate) {
  auto q = std::make_unique<TQRCode>();
  EXPECT_EQ(q->Width(), 0);
  EXPECT_EQ(q->Height(), 0);
  EXPECT_EQ(q->Version(), 1);
  EXPECT_EQ(q->Count(), 1);
  EXPECT_EQ(q->Column(), 16);
  EXPECT_EQ(q->Emode(), -1);
  EXPECT_EQ(q->Eclevel(), QR_ECL_L);
  EXPECT_EQ(q->Masktype(), -1);
  EXPECT_EQ(q->MasktypeR(), -1);
  EXPECT_EQ(q->Pxmag(), 1);
  EXPECT_TRUE(q->SymbolEnabled());
  EXPECT_FALSE(q->SymbolDisped());
  EXPECT_EQ(q->Len(), 0);
  EXPECT_EQ(q->Offset(0), 0);
  EXPECT_EQ(q->Offset(1), 0);
  EXPECT_EQ(q->Mode(), qrSingle);
  EXPECT_EQ(q->Numbering(), nbrIfVoid);
  EXPECT_EQ(q->SymbolColor(), platform::clBlack);
  EXPECT_EQ(q->BackColor(), platform::clWhite);
  EXPECT_FALSE(q->AutoVersion());
  EXPECT_FALSE(q->Transparent());
  EXPECT_FALSE(q->Match());
}

// binaryOperation is the setting before SetCode and binaryOperationAfter the setting after it.
// data holds the bytes expected in memory, and binary is what Binary() should report.
struct DecodeCase {
  const char* name;
  bool binaryOperation;
  std::string code;
  std::string data;
  bool binary;
  bool binaryOperationAfter;
};

class CodeDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CodeDecoding, Table) {
  const DecodeCase& c = GetParam();
  auto q = std::make_unique<TQRCode>();
  // With painting off, SetCode only decodes into memory and fires no repaint.
  q->SetSymbolEnabled(false);  // decoding only
  q->SetBinaryOperation(c.binaryOperation);
  q->SetCode(c.code);
  TQRCodeProbe p{*q};
  ASSERT_EQ(q->Len(), static_cast<int>(c.data.size()));
  EXPECT_EQ(std::string(p.Memory().begin(), p.Memory().begin() + q->Len()), c.data);
  ASSERT_EQ(p.Memory().size(), c.data.size() + 4);
  // Whatever the input, the decoded bytes are followed by exactly four zero bytes.
  for (std::size_t k = c.data.size(); k < p.Memory().size(); ++k) EXPECT_EQ(p.Memory()[k], 0);
  EXPECT_EQ(q->Binary(), c.binary);
  EXPECT_EQ(q->BinaryOperation(), c.binaryOperationAfter);
  // Code returns the text as given, not the decoded bytes.
  EXPECT_EQ(q->Code(), c.code);
}

// A well-formed "~hex~" run is replaced by its bytes and "~~" by one tilde. A control byte such as
// 1B or 00 sets Binary, but a tab does not. Any malformed escape leaves the whole text raw and
// turns BinaryOperation off.
INSTANTIATE_TEST_SUITE_P(
    Escapes, CodeDecoding,
    ::testing::Values(DecodeCase{"HexPair", true, "A~42~C", "ABC", false, true},
                      DecodeCase{"TwoTildes", true, "~~", "~", false, true},
                      DecodeCase{"CrLf", true, "~0D0A~", "\r\n", false, true},
                      DecodeCase{"EscapeIsBinary", true, "~1b~", "\x1b", true, true},
                      DecodeCase{"TabIsNotBinary", true, "~09~", "\t", false, true},
                      DecodeCase{"NulIsBinary", true, "x~00~y", std::string("x\0y", 3), true, true},
                      DecodeCase{"OddDigits", true, "~4~", "~4~", false, false},
                      DecodeCase{"NoClosingTilde", true, "A~41", "A~41", false, false},
                      DecodeCase{"NotHex", true, "~4G~", "~4G~", false, false},
                      DecodeCase{"ThreeTildes", true, "~~~", "~~~", false, false},
                      DecodeCase{"NoTilde", true, "plain", "plain", false, true},
                      DecodeCase{"OffKeepsEscapes", false, "~41~", "~41~", false, false},
                      DecodeCase{"Empty", true, "", "", false, true}),
    [](const ::testing::TestParamInfo<DecodeCase>& tpi) { return std::string(tpi.param.name); });

// Positions are 1-based both ways. Searching "a~b~" for '~' from 1 finds 2, from 3 finds 4, and
// from 5, past the end, gives 0. Index 0 also gives 0.
TEST(Component, CPos) {
  EXPECT_EQ(TQRCodeProbe::CPos('~', "a~b~", 1), 2);
  EXPECT_EQ(TQRCodeProbe::CPos('~', "a~b~", 3), 4);
  EXPECT_EQ(TQRCodeProbe::CPos('~', "a~b~", 5), 0);
  EXPECT_EQ(TQRCodeProbe::CPos('~', "a~b~", 0), 0);
  EXPECT_EQ(TQRCodeProbe::CPos('x', "a~b~", 1), 0);
}

// Counts repaints through OnPaintSymbol.
struct Counter {
  int paints = 0;
  std::vector<std::string> events;
  // Each handler captures this, so the Counter must stay alive while q can still fire events.
  void Attach(TQRCode& q) {
    q.SetOnPaintSymbol([this](TQRCode*, bool watch) {
      // No handler in these tests expects to be called with watch set.
      EXPECT_FALSE(watch);
      ++paints;
      events.push_back("paint");
    });
    q.SetOnPaintedSymbol([this](TQRCode*, bool watch) {
      EXPECT_FALSE(watch);
      events.push_back("painted");
    });
    q.SetOnChangeCode([this](TQRCode* sender, bool watch) {
      EXPECT_FALSE(watch);
      EXPECT_NE(sender, nullptr);
      events.push_back("change");
    });
    q.SetOnChangedCode([this](TQRCode*, bool watch) {
      EXPECT_FALSE(watch);
      events.push_back("changed");
    });
  }
};

// The bounds shown by these values are Pxmag 1..10, Version 0..40, Emode -1..3, Eclevel 0..3,
// Masktype -1..7, and Count and Column 1..1024. A rejected value keeps the old one and does not
// paint. Setting the font to null or to its own object, and enabling an already enabled symbol, do
// not paint either.
TEST(Component, OutOfRangeValuesAreIgnoredWithoutRepaint) {
  auto q = std::make_unique<TQRCode>();
  Counter c;
  c.Attach(*q);
  q->SetPxmag(0);
  q->SetPxmag(11);
  q->SetVersion(41);
  q->SetVersion(-1);
  q->SetEmode(4);
  q->SetEmode(-2);
  q->SetEclevel(4);
  q->SetEclevel(-1);
  q->SetMasktype(8);
  q->SetMasktype(-2);
  q->SetCount(0);
  q->SetCount(1025);
  q->SetColumn(0);
  q->SetColumn(1025);
  q->SetMode(static_cast<TQRMode>(3));
  q->SetNumbering(static_cast<TNumbering>(4));
  q->SetComFont(nullptr);
  q->SetComFont(&q->ComFont());
  q->SetSymbolEnabled(true);
  EXPECT_EQ(c.paints, 0);
  EXPECT_EQ(q->Pxmag(), 1);
  EXPECT_EQ(q->Version(), 1);
  EXPECT_EQ(q->Emode(), -1);
  EXPECT_EQ(q->Eclevel(), 0);
  EXPECT_EQ(q->Masktype(), -1);
  EXPECT_EQ(q->Count(), 1);
  EXPECT_EQ(q->Column(), 16);
  EXPECT_EQ(q->Mode(), qrSingle);
  EXPECT_EQ(q->Numbering(), nbrIfVoid);
  // Values in range repaint once each.
  q->SetPxmag(10);
  q->SetEclevel(3);
  q->SetMasktype(7);
  q->SetEmode(QR_EM_8BIT);
  // Four accepted changes give four paints.
  EXPECT_EQ(c.paints, 4);
  // SetMasktype also stores the value as MasktypeR.
  EXPECT_EQ(q->MasktypeR(), 7);
}

TEST(Component, SettersThatStoreWithoutRepaint) {
  auto q = std::make_unique<TQRCode>();
  Counter c;
  c.Attach(*q);
  // Numbering with Count 1, the comment locations while the comments are empty, AutoVersion,
  // Transparent and SymbolDebug are all stored without a repaint.
  q->SetNumbering(nbrHead);  // Count 1
  q->SetCommentUpLoc(locCenter);  // CommentUp empty
  q->SetCommentDownLoc(locRight);
  q->SetAutoVersion(true);
  q->SetTransparent(true);
  q->SetSymbolDebug(true);
  q->SetSymbolDebug(false);
  EXPECT_EQ(c.paints, 0);
  EXPECT_EQ(q->Numbering(), nbrHead);
  EXPECT_EQ(q->CommentUpLoc(), locCenter);
  EXPECT_EQ(q->CommentDownLoc(), locRight);
  // Turning Match on turns Transparent off and repaints once.
  q->SetMatch(true);
  EXPECT_FALSE(q->Transparent());
  EXPECT_EQ(c.paints, 1);
  platform::TFont f;
  f.SetSize(20);
  // The font is copied, not kept by address, and the change repaints.
  q->SetComFont(&f);
  EXPECT_EQ(q->ComFont().Size(), 20);
  EXPECT_NE(&q->ComFont(), &f);
  EXPECT_EQ(c.paints, 2);
}

// qrConnect raises a Count of 1 to 2 and caps 20 at 16. qrSingle forces 1, and qrPlus sets 2.
TEST(Component, ModeAdjustsCount) {
  auto q = std::make_unique<TQRCode>();
  q->SetSymbolEnabled(false);
  q->SetMode(qrConnect);
  EXPECT_EQ(q->Count(), 2);
  q->SetCount(20);
  q->SetMode(qrConnect);
  EXPECT_EQ(q->Count(), 16);
  q->SetMode(qrSingle);
  EXPECT_EQ(q->Count(), 1);
  q->SetMode(qrPlus);
  EXPECT_EQ(q->Count(), 2);
  EXPECT_EQ(q->Mode(), qrPlus);
}

// Twenty 8-bit bytes need 4 + 8 + 160 = 172 bits, more than the 152 of 1-L, so version 0 settles
// on 2.
TEST(Component, VersionZeroChoosesFromData) {
  auto q = std::make_unique<TQRCode>();
  q->SetSymbolEnabled(false);
  q->SetEmode(QR_EM_8BIT);
  q->SetCode(std::string(20, 'x'));
  q->SetVersion(0);
  EXPECT_EQ(q->Version(), 2);
}

TEST(Component, EventsOrderAndSymbolEnabled) {
  auto q = std::make_unique<TQRCode>();
  Counter c;
  c.Attach(*q);
  q->SetCode("A");
  // A change of Code wraps the repaint: change, paint, painted, then changed.
  EXPECT_EQ(c.events, (std::vector<std::string>{"change", "paint", "painted", "changed"}));
  EXPECT_TRUE(q->SymbolDisped());
  c.events.clear();
  q->SetSymbolEnabled(false);
  // While disabled, a new Code fires none of the four events and leaves nothing shown.
  q->SetCode("B");
  EXPECT_TRUE(c.events.empty());
  EXPECT_FALSE(q->SymbolDisped());
  q->SetSymbolEnabled(true);  // repaints at once
  EXPECT_EQ(c.events, (std::vector<std::string>{"paint", "painted"}));
  EXPECT_TRUE(q->SymbolDisped());
}

// Counts the calls of the virtual Clear, which otherwise leaves no trace when nothing is shown.
struct ClearCounting : TQRCode {
  int clears = 0;
  void Clear() override {
    ++clears;
    // Passes on to the base Clear so that counting does not alter what Clear does.
    TQRCode::Clear();
  }
};

TEST(Component, ClearOption) {
  ClearCounting q;
  q.SetCode("A");
  ASSERT_TRUE(q.SymbolDisped());
  int clears = q.clears;
  q.SetClearOption(true);  // a symbol is shown: no Clear
  EXPECT_EQ(q.clears, clears);
  EXPECT_TRUE(q.SymbolDisped());
  q.SetClearOption(false);

  // Taken while the symbol is still shown, so the comparison below shows that Clear leaves the
  // pixels alone.
  const std::vector<platform::TColor> shown = PixelsOf(q);
  q.Clear();
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_TRUE(PixelsOf(q) == shown);  // Clear keeps the pixels

  clears = q.clears;
  q.SetClearOption(true);  // nothing shown: Clear at once
  EXPECT_EQ(q.clears, clears + 1);
  q.SetClearOption(true);  // already on: nothing
  EXPECT_EQ(q.clears, clears + 1);
  EXPECT_TRUE(q.ClearOption());

  // A repaint that draws nothing clears at its start and, with the option on, again at its end;
  // SymbolDebug keeps the second one away.
  q.SetEmode(QR_EM_NUMERIC);
  clears = q.clears;
  // 'A' is not a digit, so the fixed numeric encoding fails and nothing is drawn. The clear at the
  // start plus the one from ClearOption make two.
  q.SetCode("12A");
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.clears, clears + 2);
  q.SetSymbolDebug(true);
  clears = q.clears;
  q.RepaintSymbol();
  EXPECT_FALSE(q.SymbolDisped());
  EXPECT_EQ(q.clears, clears + 1);
}

// Walks random sequences of property changes, each of which repaints. Its findings come from
// the sanitizer build (a null row copied when a bitmap of width 0 grew, say); here it checks
// that the bitmap stays readable after every step.
TEST(Component, RandomPropertyWalksKeepTheBitmapSound) {
  {
    // The sequence that once copied from a null row: Match sizes the bitmap to width 0.
    auto q = std::make_unique<TQRCode>();
    // A left offset of -100 with Match on sizes the bitmap to width 0.
    q->SetSymbolLeft(-100);
    q->SetMatch(true);
    EXPECT_EQ(q->Width(), 0);
    q->SetMatch(false);
    // 29 pixels at Pxmag 1, which is 21 version-1 modules plus 4 on each side.
    EXPECT_EQ(q->Width(), 29);
    EXPECT_TRUE(q->SymbolDisped());
  }
  using Step = void (*)(TQRCode&, std::mt19937&);
  auto pick = [](std::mt19937& r, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(r); };
  // The ranges reach past the valid bounds on purpose, so rejected values mix with accepted ones.
  static const Step steps[] = {
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolLeft(std::uniform_int_distribution<int>(-150, 150)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolTop(std::uniform_int_distribution<int>(-150, 150)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolSpaceUp(std::uniform_int_distribution<int>(-20, 40)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolSpaceDown(std::uniform_int_distribution<int>(-20, 40)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolSpaceLeft(std::uniform_int_distribution<int>(-20, 40)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolSpaceRight(std::uniform_int_distribution<int>(-20, 40)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetMatch(r() % 2 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetTransparent(r() % 2 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetReverse(r() % 2 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolEnabled(r() % 4 != 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetSymbolDebug(r() % 4 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetClearOption(r() % 2 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetAutoVersion(r() % 2 == 0); },
      [](TQRCode& q, std::mt19937& r) { q.SetPxmag(std::uniform_int_distribution<int>(-1, 3)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetVersion(std::uniform_int_distribution<int>(-1, 12)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetCount(std::uniform_int_distribution<int>(-2, 8)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetColumn(std::uniform_int_distribution<int>(-1, 5)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetMode(static_cast<TQRMode>(r() % 3)); },
      [](TQRCode& q, std::mt19937& r) { q.SetEmode(std::uniform_int_distribution<int>(-1, QR_EM_KANJI)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetEclevel(std::uniform_int_distribution<int>(0, 3)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetMasktype(std::uniform_int_distribution<int>(-1, 7)(r)); },
      [](TQRCode& q, std::mt19937& r) { q.SetNumbering(static_cast<TNumbering>(r() % 4)); },
      [](TQRCode& q, std::mt19937& r) { q.SetCommentUp(r() % 2 == 0 ? "" : "Up"); },
      [](TQRCode& q, std::mt19937& r) { q.SetCommentDown(r() % 2 == 0 ? "" : "Down 1"); },
      [](TQRCode& q, std::mt19937& r) {
        // Digits, letters, bytes and Shift JIS pairs; no "~", so no escapes to reject.
        static const char pool[] = "0123456789ABCXYZ abc/:.\x93\xFA\x96\x7B\xE9";
        // Lengths start at 0, so an empty Code is among the cases.
        std::string code(std::uniform_int_distribution<std::size_t>(0, 60)(r), ' ');
        // sizeof counts the terminating NUL, which the minus one keeps out of the pool.
        for (char& c : code) c = pool[r() % (sizeof pool - 1)];
        q.SetCode(code);
      },
      [](TQRCode& q, std::mt19937&) { q.RepaintSymbol(); },
  };
  // Fixed seeds make every failing walk reproducible from the seed and step numbers reported.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    auto q = std::make_unique<TQRCode>();
    for (int i = 0; i < 300; ++i) {
      const std::size_t k = static_cast<std::size_t>(pick(rng, 0, static_cast<int>(std::size(steps)) - 1));
      steps[k](*q, rng);
      ASSERT_GE(q->Width(), 0) << "seed " << seed << " step " << i;
      ASSERT_GE(q->Height(), 0) << "seed " << seed << " step " << i;
      // The corner pixels are read only when both sides are nonzero. Reading them touches the
      // first and last rows of the bitmap.
      if (q->Width() > 0 && q->Height() > 0) {
        (void)q->Pixel(0, 0);
        (void)q->Pixel(q->Width() - 1, q->Height() - 1);
      }
    }
  }
}

TEST(Component, PictureKeepsItsOwnCopy) {
  platform::TPicture picture;
  {
    auto q = std::make_unique<TQRCode>();
    q->SetPxmag(3);
    q->SetEmode(QR_EM_8BIT);
    q->SetSymbolColor(platform::clNavy);
    q->SetCode("https://1.2.3.4/m");
    // Assign builds a new TQRCode through its virtual constructor and copies the picture, so the
    // copy outlives q at the end of the block.
    picture.Assign(q.get());
  }
  auto* copy = dynamic_cast<TQRCode*>(picture.Graphic());
  ASSERT_NE(copy, nullptr);  // built through the virtual constructor
  // 17 bytes fit 1-L exactly, giving 29 modules times Pxmag 3.
  EXPECT_EQ(copy->Width(), 87);
  EXPECT_EQ(copy->Height(), 87);
  // Pixel 12 is module 4, the first finder module inside the margin. Pixel 0 lies in the margin
  // and is the back color.
  EXPECT_EQ(copy->Pixel(12, 12), platform::clNavy);
  EXPECT_EQ(copy->Pixel(0, 0), platform::clWhite);
  // Only the pixels are copied. Code and Pxmag stay at their defaults in the copy.
  EXPECT_EQ(copy->Code(), "");
  EXPECT_EQ(copy->Pxmag(), 1);
}

}  // namespace
}  // namespace qrcode
