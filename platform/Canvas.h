// Drawing surface of a bitmap: pen, brush, font, rectangle fill and text.
#pragma once

#include "platform/Color.h"
#include "platform/Font.h"

#include <string_view>

namespace platform {

class TBitmap;

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int ALeft, int ATop, int ARight, int ABottom) { return TRect{ALeft, ATop, ARight, ABottom}; }

enum class TPenStyle { psSolid, psClear };
enum class TBrushStyle { bsSolid, bsClear };

struct TPen {
  TColor Color = clBlack;
  TPenStyle Style = TPenStyle::psSolid;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

class TCanvas {
 public:
  explicit TCanvas(TBitmap& owner) : FOwner(owner) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  const TPen& Pen() const { return FPen; }
  const TBrush& Brush() const { return FBrush; }
  TFont& Font() { return FFont; }
  const TFont& Font() const { return FFont; }
  // The canvas font takes over every attribute of the given font.
  void SetFont(const TFont& font) { FFont.Assign(font); }

  // Fills the rectangle with the brush colour (nothing with a clear brush).
  void FillRect(const TRect& r);
  // Draws the text with its top-left corner at (X, Y); a solid brush first fills the text's box.
  void TextOut(int X, int Y, std::string_view Text);
  int TextWidth(std::string_view Text) const;
  int TextHeight(std::string_view Text) const;

 private:
  TBitmap& FOwner;
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
};

}  // namespace platform
