/*
 * Turns canvas calls into bitmap fills and font drawing. Rectangles and text backgrounds go
 * through TBitmap::Fill, which clips and treats right and bottom as exclusive. Text size comes
 * from FontTextExtent of the canvas font.
 */
#include "platform/Canvas.h"

#include "platform/Bitmap.h"

namespace platform {

void TCanvas::FillRect(const TRect& r) {
  if (FBrush.Style == TBrushStyle::bsClear) return;
  FOwner.Fill(r.Left, r.Top, r.Right, r.Bottom, FBrush.Color);
}

void TCanvas::TextOut(int X, int Y, std::string_view Text) {
  // Only a solid brush paints the text box, from (X, Y) to the extent's far corner.
  if (FBrush.Style == TBrushStyle::bsSolid) {
    const TTextExtent e = FontTextExtent(FFont, Text);
    FOwner.Fill(X, Y, X + e.cx, Y + e.cy, FBrush.Color);
  }
  FontDrawText(FOwner, X, Y, FFont, Text);
}

int TCanvas::TextWidth(std::string_view Text) const { return FontTextExtent(FFont, Text).cx; }

int TCanvas::TextHeight(std::string_view Text) const { return FontTextExtent(FFont, Text).cy; }

}  // namespace platform
