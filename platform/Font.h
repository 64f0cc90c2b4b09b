// Font attributes and text rendering (FreeType with the DejaVu faces of fonts-dejavu-core and, for
// the oblique and italic styles, fonts-dejavu-extra).
#pragma once

#include "platform/Color.h"

#include <string>
#include <string_view>

namespace platform {

class TBitmap;

enum class TFontStyle : unsigned { fsBold = 1, fsItalic = 2 };

class TFont {
 public:
  TFont() = default;

  const std::string& Name() const { return FName; }
  void SetName(std::string v) { FName = std::move(v); }
  // Size in points; pixels are taken at 96 dots per inch.
  int Size() const { return FSize; }
  void SetSize(int v) { FSize = v; }
  // The size in pixels, negated (a negative height means the glyphs' em size); setting it takes
  // its magnitude.
  int Height() const;
  void SetHeight(int v);
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { FColor = v; }
  bool Bold() const { return FBold; }
  void SetBold(bool v) { FBold = v; }
  bool Italic() const { return FItalic; }
  void SetItalic(bool v) { FItalic = v; }

  void Assign(const TFont& src) { *this = src; }
  bool operator==(const TFont&) const = default;

  // Pixel size of an em square and the font file that serves this face.
  int PixelSize() const;
  std::string FilePath() const;

 private:
  std::string FName = "DejaVu Sans";
  int FSize = 8;
  TColor FColor = clBlack;
  bool FBold = false;
  bool FItalic = false;
};

struct TTextExtent {
  int cx = 0;
  int cy = 0;
};

// Width (sum of advances) and height (ascent + descent) of a UTF-8 text.
// Throws std::runtime_error when the font file cannot be loaded.
TTextExtent FontTextExtent(const TFont& font, std::string_view text);

// Draws the text's glyphs with their top-left corner at (x, y), blended in the font's colour;
// the background is left as it is. Clipped to the bitmap.
void FontDrawText(TBitmap& bmp, int x, int y, const TFont& font, std::string_view text);

}  // namespace platform
