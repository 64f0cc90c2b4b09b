// Bitmap, canvas, text and PNG encoding.
#include "platform/Bitmap.h"
#include "platform/Font.h"
#include "platform/Png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

TEST(Bitmap, ResizeKeepsOverlapAndFillsWhite) {
  TBitmap b;
  EXPECT_EQ(b.Width(), 0);
  b.SetWidth(4);
  EXPECT_EQ(b.Height(), 0);
  b.SetHeight(3);
  b.Canvas().Brush().Color = clNavy;
  b.Canvas().FillRect(Rect(-5, -5, 2, 2));  // clipped
  EXPECT_EQ(b.Pixel(1, 1), clNavy);
  EXPECT_EQ(b.Pixel(2, 1), clWhite);
  b.SetSize(6, 6);
  EXPECT_EQ(b.Pixel(0, 0), clNavy);
  EXPECT_EQ(b.Pixel(5, 5), clWhite);
  b.Canvas().Brush().Style = TBrushStyle::bsClear;
  b.Canvas().FillRect(Rect(0, 0, 6, 6));  // a clear brush fills nothing
  EXPECT_EQ(b.Pixel(5, 5), clWhite);
  EXPECT_EQ(GetRValue(clNavy), 0);
  EXPECT_EQ(GetBValue(clNavy), 128);

  // Rows without columns, then columns: nothing to keep (the sanitizer build checks that no
  // null row is copied), and every pixel is new and white.
  TBitmap tall;
  tall.SetHeight(3);
  tall.SetWidth(2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(tall.Pixel(x, y), clWhite);
  tall.SetWidth(0);
  tall.SetWidth(5);
  EXPECT_EQ(tall.Pixel(4, 2), clWhite);
}

TEST(Color, NamesAndCss) {
  struct Case {
    const char* name;
    std::string css;  // "" for a system colour
  };
  const Case cases[] = {{"clNavy", "#000080"}, {"clRed", "#ff0000"}, {"clOlive", "#808000"},
                        {"clAqua", "#00ffff"}, {"clWhite", "#ffffff"}, {"clBtnFace", ""}, {"clNone", ""}};
  for (const Case& c : cases) {
    const auto color = ColorByName(c.name);
    ASSERT_TRUE(color) << c.name;
    EXPECT_EQ(CssColor(*color), c.css) << c.name;
  }
  EXPECT_FALSE(ColorByName("clPink"));
  EXPECT_FALSE(ColorByName("navy"));
  EXPECT_EQ(CssColor(RGB(240, 202, 166)), "#f0caa6");
}

TEST(Bitmap, AssignedCopyOutlivesItsSource) {
  TPicture picture;
  {
    auto b = std::make_unique<TBitmap>();
    b->SetSize(3, 2);
    b->SetPixel(2, 1, clRed);
    picture.Assign(b.get());
    b->SetPixel(2, 1, clBlue);  // the copy is independent
    b->FreeImage();
    EXPECT_EQ(b->Pixel(2, 1), clBlue);  // FreeImage keeps the pixels
  }
  ASSERT_NE(picture.Graphic(), nullptr);
  EXPECT_EQ(picture.Graphic()->Width(), 3);
  EXPECT_EQ(picture.Graphic()->Pixel(2, 1), clRed);
  picture.Assign(nullptr);
  EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(Canvas, TextBoxIsFilledAndGlyphsUseTheFontColour) {
  TBitmap b;
  b.SetSize(200, 60);
  TCanvas& c = b.Canvas();
  TFont f;
  f.SetSize(12);
  f.SetColor(clBlack);
  c.SetFont(f);
  const int w = c.TextWidth("Hello");
  const int h = c.TextHeight("Hello");
  EXPECT_GT(w, 20);
  EXPECT_GT(h, 10);
  EXPECT_GT(c.TextWidth("Hello world"), w);
  EXPECT_EQ(c.TextWidth(""), 0);
  EXPECT_EQ(c.TextHeight(""), 0);
  c.Brush().Color = clYellow;
  c.TextOut(10, 5, "Hello");
  EXPECT_EQ(b.Pixel(10, 5), clYellow);  // corner of the box
  EXPECT_EQ(b.Pixel(10 + w - 1, 5 + h - 1), clYellow);
  EXPECT_EQ(b.Pixel(10 + w, 5), clWhite);
  EXPECT_EQ(b.Pixel(9, 5), clWhite);
  int dark = 0;
  for (int y = 5; y < 5 + h; ++y)
    for (int x = 10; x < 10 + w; ++x) dark += b.Pixel(x, y) == clBlack;
  EXPECT_GT(dark, 20);
  // Non-ASCII text measures and draws without error.
  EXPECT_GT(c.TextWidth("Áudio ✓"), 0);
  c.TextOut(-50, -50, "clipped");
}

TEST(Font, EveryFaceTheMappingNamesLoadsAndStylesDiffer) {
  // Sans, mono and serif families in all four styles: each file the mapping names must be
  // installed (the oblique and italic ones come from fonts-dejavu-extra), and each style must
  // draw glyphs of its own.
  for (const char* name : {"DejaVu Sans", "Courier New", "DejaVu Serif"}) {
    std::vector<std::vector<TColor>> drawn;
    for (int style = 0; style < 4; ++style) {
      TFont f;
      f.SetName(name);
      f.SetSize(14);
      f.SetBold((style & 1) != 0);
      f.SetItalic((style & 2) != 0);
      SCOPED_TRACE(f.FilePath());
      TBitmap b;
      b.SetSize(120, 30);
      ASSERT_NO_THROW(FontDrawText(b, 2, 2, f, "Ilford"));
      std::vector<TColor> pixels;
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) pixels.push_back(b.Pixel(x, y));
      for (const auto& other : drawn) EXPECT_FALSE(pixels == other);
      drawn.push_back(std::move(pixels));
    }
  }
}

TEST(Png, EncodesPixelsExactly) {
  TBitmap b;
  b.SetSize(5, 3);
  b.SetPixel(0, 0, clNavy);
  b.SetPixel(4, 2, RGB(1, 2, 3));
  const std::string png = EncodePng(b);
  ASSERT_GT(png.size(), 8u);
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, png.data(), png.size());
  spng_ihdr ihdr{};
  ASSERT_EQ(spng_get_ihdr(ctx, &ihdr), 0);
  EXPECT_EQ(ihdr.width, 5u);
  EXPECT_EQ(ihdr.height, 3u);
  std::vector<unsigned char> out(5 * 3 * 3);
  ASSERT_EQ(spng_decode_image(ctx, out.data(), out.size(), SPNG_FMT_RGB8, 0), 0);
  spng_ctx_free(ctx);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 128);
  EXPECT_EQ(out[out.size() - 3], 1);
  EXPECT_EQ(out[out.size() - 1], 3);
  EXPECT_EQ(out[3], 255);
  TBitmap empty;
  EXPECT_THROW(EncodePng(empty), std::runtime_error);
}

}  // namespace
}  // namespace platform
