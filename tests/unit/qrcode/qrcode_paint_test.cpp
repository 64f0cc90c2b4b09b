// Painting, geometry, and decoding painted symbols with an independent reader (zbarimg).
#include "QRCodeProbe.h"
#include "platform/Png.h"
#include "tests/unit/ZbarRead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <tuple>
#include <utility>

namespace qrcode {
namespace {

using platform::TColor;

// Bounding box of the pixels of one colour: left, top, right, bottom (exclusive); all -1 if none.
platform::TRect BoxOf(const platform::TBitmap& b, TColor c) {
  platform::TRect r{-1, -1, -1, -1};
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (b.Pixel(x, y) == c) {
        if (r.Left < 0 || x < r.Left) r.Left = x;
        if (r.Top < 0) r.Top = y;
        r.Right = std::max(r.Right, x + 1);
        r.Bottom = y + 1;
      }
  return r;
}

bool AllOf(const platform::TBitmap& b, TColor c, int left, int top, int right, int bottom) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      if (b.Pixel(x, y) != c) return false;
  return true;
}

std::unique_ptr<TQRCode> MobileAddressSymbol(const std::string& address) {
  auto q = std::make_unique<TQRCode>();
  q->SetAutoVersion(true);
  q->SetPxmag(3);
  q->SetEmode(QR_EM_8BIT);
  q->SetSymbolColor(platform::clNavy);
  q->SetBackColor(platform::clWhite);
  q->SetCode(address);
  return q;
}

TEST(Paint, MobileAddress) {
  auto q = MobileAddressSymbol("https://192.168.1.20/m");
  EXPECT_EQ(q->Version(), 2);
  EXPECT_EQ(q->Width(), 99);
  EXPECT_EQ(q->Height(), 99);
  EXPECT_EQ(q->QuietZone(), 12);
  EXPECT_TRUE(q->SymbolDisped());
  // The top edges of the two upper finder patterns, the second closed at the last column.
  EXPECT_TRUE(AllOf(*q, platform::clNavy, 12, 12, 33, 15));
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 33, 12, 36, 15));
  EXPECT_TRUE(AllOf(*q, platform::clNavy, 66, 12, 87, 15));
  // Quiet zones.
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 0, 0, 99, 12));
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 0, 0, 12, 99));
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 87, 0, 99, 99));
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 0, 87, 99, 99));
  // Every module is a 3 x 3 square of one colour.
  for (int my = 0; my < 25; ++my)
    for (int mx = 0; mx < 25; ++mx) {
      const TColor c = q->Pixel(12 + 3 * mx, 12 + 3 * my);
      ASSERT_TRUE(c == platform::clNavy || c == platform::clWhite);
      ASSERT_TRUE(AllOf(*q, c, 12 + 3 * mx, 12 + 3 * my, 15 + 3 * mx, 15 + 3 * my));
    }
  // The canvas is left with pen SymbolColor and brush BackColor, both solid.
  EXPECT_EQ(q->Canvas().Pen().Color, platform::clNavy);
  EXPECT_EQ(q->Canvas().Brush().Color, platform::clWhite);
  EXPECT_EQ(q->Canvas().Brush().Style, platform::TBrushStyle::bsSolid);

  auto small = MobileAddressSymbol("https://1.2.3.4/m");
  EXPECT_EQ(small->Version(), 1);
  EXPECT_EQ(small->Width(), 87);
  auto none = MobileAddressSymbol("https:///m");
  EXPECT_EQ(none->Version(), 1);
  EXPECT_TRUE(none->SymbolDisped());
}

TEST(Paint, AutoVersionInAutomaticModeFitsTheSegments) {
  // The alphanumeric capacity of version 1 (25) admits the 22-byte address, but its automatic
  // segments (one 8-bit segment, 188 bits) need version 2. Drawn, and read back.
  auto q = std::make_unique<TQRCode>();
  q->SetAutoVersion(true);
  q->SetCode("https://192.168.1.20/m");
  EXPECT_TRUE(q->SymbolDisped());
  EXPECT_EQ(q->Version(), 2);
  // Data the capacity column already fits keeps the smallest version.
  q->SetCode("HELLO WORLD");
  EXPECT_EQ(q->Version(), 1);
  // Without AutoVersion the fixed version still stands, and too much data is not drawn.
  q->SetAutoVersion(false);
  q->SetVersion(1);
  q->SetCode("https://192.168.1.20/m");
  EXPECT_FALSE(q->SymbolDisped());
  EXPECT_EQ(q->Version(), 1);
}

TEST(Paint, AutoVersionDecidesFromTheCorrectedDivision) {
  // Mode qrConnect with Count 1 is corrected to one plain symbol: no structured-append header, so
  // the 17 bytes fit version 1, on the setter's repaint as on every later one.
  auto q = std::make_unique<TQRCode>();
  q->SetAutoVersion(true);
  q->SetCode(std::string(17, 'a'));
  ASSERT_EQ(q->Version(), 1);
  q->SetMode(qrConnect);
  q->SetCount(1);
  EXPECT_EQ(q->Mode(), qrSingle);
  EXPECT_EQ(q->Version(), 1);
  ASSERT_TRUE(q->SymbolDisped());
  const std::vector<TColor> first = PixelsOf(*q);
  q->RepaintSymbol();
  EXPECT_EQ(q->Version(), 1);
  EXPECT_TRUE(PixelsOf(*q) == first);
  // Two symbols in qrConnect do carry the header, and the whole data with it needs version 2.
  q->SetCount(2);
  EXPECT_EQ(q->Mode(), qrConnect);
  EXPECT_EQ(q->Version(), 2);
  q->RepaintSymbol();
  EXPECT_EQ(q->Version(), 2);
}

TEST(Paint, GridWithAndWithoutMatch) {
  auto q = std::make_unique<TQRCode>();
  q->SetSymbolEnabled(false);
  q->SetCount(5);
  q->SetColumn(2);
  q->SetMatch(true);
  q->SetVersion(1);
  q->SetSymbolLeft(10);
  q->SetSymbolTop(20);
  q->SetBackColor(platform::clYellow);
  q->SetNumbering(nbrNone);
  q->SetCode("ABCDE");
  q->SetSymbolEnabled(true);
  ASSERT_TRUE(q->SymbolDisped());
  EXPECT_EQ(q->Count(), 5);
  EXPECT_EQ(q->Mode(), qrConnect);
  EXPECT_EQ(q->SymbolWidthS(), 29);
  EXPECT_EQ(q->SymbolWidthA(), 58);
  EXPECT_EQ(q->SymbolHeightA(), 87);
  EXPECT_EQ(q->Width(), 68);
  EXPECT_EQ(q->Height(), 107);
  EXPECT_EQ(q->SymbolLeft(), 10);
  EXPECT_EQ(q->SymbolTop(), 20);
  EXPECT_TRUE(AllOf(*q, platform::clYellow, 0, 0, 68, 24));  // the background covers everything
  const int cells[5][2] = {{10, 20}, {39, 20}, {10, 49}, {39, 49}, {10, 78}};
  for (const auto& c : cells) {
    // Top-left finder pattern: a dark 7 x 7 ring after the 4-module quiet zone.
    EXPECT_TRUE(AllOf(*q, platform::clBlack, c[0] + 4, c[1] + 4, c[0] + 11, c[1] + 5));
    EXPECT_TRUE(AllOf(*q, platform::clYellow, c[0], c[1], c[0] + 29, c[1] + 4));
  }
  EXPECT_TRUE(AllOf(*q, platform::clYellow, 39, 78, 68, 107));  // no sixth symbol

  q->SetMatch(false);
  EXPECT_EQ(q->Width(), 29);
  EXPECT_EQ(q->Height(), 29);
  EXPECT_EQ(q->Pixel(14, 24), platform::clBlack);  // symbol 1 starts at (10, 20), cut off
  q->SetCount(9);  // more symbols than bytes: five remain
  EXPECT_EQ(q->Count(), 5);
}

TEST(Paint, Numbering) {
  struct Case {
    TNumbering n;
    std::string cmt;
    std::string expected;
  };
  const Case cases[] = {{nbrHead, "T", "2 T"}, {nbrHead, "", "2"},  {nbrTail, "T", "T 2"}, {nbrTail, "", "2"},
                        {nbrIfVoid, "T", "T"}, {nbrIfVoid, "", "2"}, {nbrNone, "T", "T"},  {nbrNone, "", ""}};
  for (const Case& c : cases) EXPECT_EQ(TQRCodeProbe::Numbered(c.n, c.cmt, 2), c.expected);
  // The user's comments come back after the run.
  auto q = std::make_unique<TQRCode>();
  q->SetCount(3);
  q->SetCommentUp("T");
  q->SetNumbering(nbrHead);
  q->SetCode("ABC");
  EXPECT_TRUE(q->SymbolDisped());
  EXPECT_EQ(q->CommentUp(), "T");
  EXPECT_EQ(q->CommentDown(), "");
}

TEST(Paint, CommentPlacement) {
  auto q = std::make_unique<TQRCode>();
  q->SetSymbolEnabled(false);
  q->SetPxmag(2);
  q->SetMatch(true);
  q->SetTransparent(true);  // only the comments' boxes take BackColor
  q->SetBackColor(platform::clYellow);
  q->SetSymbolLeft(5);
  q->SetSymbolTop(30);
  q->SetCode("A");
  q->SetCommentUp("Up");
  q->SetCommentDown("Down");
  const int h = q->Canvas().TextHeight("Up");  // canvas font equals ComFont by default
  ASSERT_GT(h, 0);
  ASSERT_LT(h, 30);
  const int w = q->Canvas().TextWidth("Up");
  q->SetSymbolSpaceDown(h + 4);
  q->SetSymbolEnabled(true);
  ASSERT_TRUE(q->SymbolDisped());
  const int sym = q->SymbolHeight();
  // Above: ends at the top edge of the square (SymbolSpaceUp 0).
  platform::TRect up = BoxOf(*q, platform::clYellow);
  EXPECT_EQ(up.Top, 30 - h);
  EXPECT_EQ(up.Left, 5);
  EXPECT_EQ(up.Bottom - up.Top >= h, true);
  // Below: ends at the bottom of the cell.
  int lowest = -1;
  for (int y = 0; y < q->Height(); ++y)
    if (q->Pixel(5, y) == platform::clYellow) lowest = y;
  EXPECT_EQ(lowest, 30 + sym + h + 4 - 1);
  EXPECT_EQ(q->Pixel(5, 30 + sym + 4), platform::clYellow);
  EXPECT_NE(q->Pixel(5, 30 + sym + 3), platform::clYellow);

  // With room above, the comment starts at SymbolTop; centred and right placement. Transparent
  // painting keeps what was there, so each case starts from a new object.
  auto upBox = [&](TLocation loc, const std::string& text) {
    auto t = std::make_unique<TQRCode>();
    t->SetSymbolEnabled(false);
    t->SetPxmag(2);
    t->SetMatch(true);
    t->SetTransparent(true);
    t->SetBackColor(platform::clYellow);
    t->SetSymbolLeft(5);
    t->SetSymbolTop(30);
    t->SetSymbolSpaceUp(h + 10);
    t->SetCode("A");
    t->SetCommentUp(text);
    t->SetCommentUpLoc(loc);
    t->SetSymbolEnabled(true);
    return std::make_pair(BoxOf(*t, platform::clYellow), t->SymbolWidthS());
  };
  auto [box, cell] = upBox(locCenter, "Up");
  EXPECT_EQ(box.Top, 30);
  EXPECT_EQ(box.Left, 5 + (cell - w) / 2);
  std::tie(box, cell) = upBox(locRight, "Up");
  EXPECT_EQ(box.Left, 5 + cell - w);
  // Wider than its cell: starts at the cell's left edge.
  std::tie(box, cell) = upBox(locRight, std::string(40, 'W'));
  EXPECT_EQ(box.Left, 5);
}

TEST(Paint, ItalicCommentIsDrawnInItsOwnFace) {
  auto paint = [](bool italic) {
    auto q = std::make_unique<TQRCode>();
    q->SetSymbolEnabled(false);
    platform::TFont f;
    f.SetSize(12);
    f.SetItalic(italic);
    q->SetComFont(&f);
    q->SetMatch(true);  // the bitmap holds the comment below the symbol
    q->SetSymbolSpaceDown(30);
    q->SetCode("A");
    q->SetCommentDown("Italic 7");
    q->SetSymbolEnabled(true);  // an oblique face that cannot be loaded throws here
    EXPECT_TRUE(q->SymbolDisped());
    return PixelsOf(*q);
  };
  const std::vector<TColor> upright = paint(false);
  const std::vector<TColor> italic = paint(true);
  ASSERT_EQ(italic.size(), upright.size());
  EXPECT_FALSE(italic == upright);
}

TEST(Paint, FailuresAndSwitches) {
  int paint = 0, painted = 0;
  auto q = std::make_unique<TQRCode>();
  q->SetOnPaintSymbol([&](TQRCode*, bool) { ++paint; });
  q->SetOnPaintedSymbol([&](TQRCode*, bool) { ++painted; });
  q->SetSymbolEnabled(false);
  q->SetBackColor(platform::clYellow);
  q->SetEmode(QR_EM_NUMERIC);
  q->SetCode("12A");
  EXPECT_NO_THROW(q->SetSymbolEnabled(true));
  EXPECT_FALSE(q->SymbolDisped());
  EXPECT_EQ(paint, 1);
  EXPECT_EQ(painted, 1);
  EXPECT_EQ(q->Width(), 29);
  EXPECT_TRUE(AllOf(*q, platform::clWhite, 0, 0, 29, 29));  // no background either
  q->SetClearOption(true);
  q->RepaintSymbol();
  EXPECT_FALSE(q->SymbolDisped());

  // SymbolDebug: encoded, not drawn, no resizing for Match.
  auto d = std::make_unique<TQRCode>();
  d->SetSymbolDebug(true);
  d->SetMatch(true);
  d->SetSymbolLeft(50);
  d->SetCode("HELLO");
  EXPECT_TRUE(d->SymbolDisped());
  EXPECT_EQ(d->Width(), 29);
  EXPECT_TRUE(AllOf(*d, platform::clWhite, 0, 0, 29, 29));

  // SymbolEnabled False: clears, chooses the version and resizes; no event.
  auto e = std::make_unique<TQRCode>();
  int events = 0;
  e->SetOnPaintSymbol([&](TQRCode*, bool) { ++events; });
  e->SetSymbolEnabled(false);
  e->SetAutoVersion(true);
  e->SetEmode(QR_EM_8BIT);
  e->SetCode(std::string(100, 'x'));
  EXPECT_EQ(events, 0);
  EXPECT_EQ(e->Version(), 5);
  EXPECT_EQ(e->Width(), (37 + 8));
  EXPECT_FALSE(e->SymbolDisped());

  // Version 40.
  auto big = std::make_unique<TQRCode>();
  big->SetVersion(40);
  big->SetCode("X");
  EXPECT_EQ(big->Width(), 185);
  big->SetPxmag(10);
  EXPECT_EQ(big->Width(), 1850);
  EXPECT_EQ(big->Height(), 1850);
}

// ------------------------------------------------------------------------------------------
// zbarimg reads what we paint.

std::string MakeData(int mode, int length, std::mt19937& rng) {
  static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  std::string s;
  while (static_cast<int>(s.size()) < length) {
    switch (mode) {
      case QR_EM_NUMERIC: s += static_cast<char>('0' + rng() % 10); break;
      case QR_EM_ALNUM: s += alnum[rng() % 45]; break;
      case QR_EM_8BIT: s += static_cast<char>(rng() & 0xFF); break;
      default: {
        // Shift JIS double-byte characters with lead bytes 88-9F (the level-1 and 2 kanji).
        const int lead = 0x88 + static_cast<int>(rng() % 0x18);
        int trail = 0x40 + static_cast<int>(rng() % 0xBC);
        if (trail == 0x7F) trail = 0x80;
        s += static_cast<char>(lead);
        s += static_cast<char>(trail);
      }
    }
  }
  return s;
}

TEST(PaintDecode, ZbarReadsEveryVersionLevelAndMode) {
  const auto dir = std::filesystem::temp_directory_path() / ("qrcode_zbar_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::mt19937 rng(2024);
  int failures = 0;
  for (int version = 1; version <= 40; ++version) {
    const int level = (version * 3) % 4;
    const int mode = version % 4;
    auto q = std::make_unique<TQRCode>();
    q->SetSymbolEnabled(false);
    q->SetPxmag(version > 20 ? 2 : 3);
    q->SetEclevel(level);
    q->SetVersion(version);
    q->SetEmode(version % 5 == 0 ? -1 : mode);  // every fifth symbol segments automatically
    TQRCodeProbe p{*q};
    const int cap = p.Ver(version).ecl[level].capacity[mode];
    int len = std::max(1, cap - static_cast<int>(rng() % 4));
    if (mode == QR_EM_KANJI) len *= 2;
    const std::string data = MakeData(mode, len, rng);
    q->SetCode(data);
    q->SetSymbolEnabled(true);
    if (!q->SymbolDisped()) {
      // Automatic segmentation can need more room than one fixed mode; take less data.
      q->SetEmode(mode);
    }
    ASSERT_TRUE(q->SymbolDisped()) << "version " << version;
    const std::string file = (dir / ("v" + std::to_string(version) + ".png")).string();
    platform::SavePngToFile(*q, file);
    const std::string got = orvane::testtools::ZbarRead(file);
    if (got != data) {
      ++failures;
      ADD_FAILURE() << "version " << version << " level " << level << " mode " << mode << ": read "
                    << got.size() << " bytes of " << data.size();
    }
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(failures, 0);
}

TEST(PaintDecode, ZbarReadsTheMobileAddress) {
  const auto file = std::filesystem::temp_directory_path() / ("qrcode_addr_" + std::to_string(::getpid()) + ".png");
  auto q = MobileAddressSymbol("https://192.168.1.20/m");
  platform::SavePngToFile(*q, file.string());
  const std::string got = orvane::testtools::ZbarRead(file.string());
  std::filesystem::remove(file);
  EXPECT_EQ(got, "https://192.168.1.20/m");
}

}  // namespace
}  // namespace qrcode
