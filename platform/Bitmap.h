// A 24-bit bitmap with a canvas, and a picture that keeps its own copy of a bitmap.
#pragma once

#include "platform/Canvas.h"
#include "platform/Color.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class TBitmap {
 public:
  TBitmap();
  virtual ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  // The parameterless virtual constructor: a new, empty object of this object's class.
  // A picture builds its copy through it.
  virtual std::unique_ptr<TBitmap> CreateOfSameClass() const;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Resizing keeps the pixels of the overlapping area; new pixels are white.
  void SetWidth(int value);
  void SetHeight(int value);
  void SetSize(int width, int height);

  TCanvas& Canvas() { return FCanvas; }
  const TCanvas& Canvas() const { return FCanvas; }

  // Copies the image (size and pixels); the copy is independent of its source.
  void Assign(const TBitmap& source);
  // Releases cached image data. Pixels are never shared between bitmaps and there is no other
  // cache, so the image stays as painted.
  void FreeImage();

  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);
  // Rows of RGB triples, top row first, no padding.
  const std::uint8_t* ScanLine(int y) const { return FPixels.data() + static_cast<std::size_t>(y) * FWidth * 3; }
  std::uint8_t* ScanLine(int y) { return FPixels.data() + static_cast<std::size_t>(y) * FWidth * 3; }

  // Fills the rectangle, clipped to the bitmap.
  void Fill(int left, int top, int right, int bottom, TColor color);

 private:
  void Resize(int width, int height);

  int FWidth = 0;
  int FHeight = 0;
  std::vector<std::uint8_t> FPixels;
  TCanvas FCanvas;
};

// Holds a graphic of its own: assigning a bitmap constructs an object of the bitmap's class and
// copies the image into it, so the picture outlives the bitmap it was given.
class TPicture {
 public:
  void Assign(const TBitmap* source);
  TBitmap* Graphic() const { return FGraphic.get(); }

 private:
  std::unique_ptr<TBitmap> FGraphic;
};

}  // namespace platform
