/*
 * Stores a 24-bit image as one packed vector of RGB triples, width * 3 bytes per row with no
 * padding, and ScanLine derives each row's address from FWidth. The canvas built in the
 * constructor draws into this bitmap through Fill. TPicture copies a bitmap in two steps,
 * CreateOfSameClass and then Assign, so a subclass's picture copy is an object of that subclass.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

TBitmap::TBitmap() : FCanvas(*this) {}

TBitmap::~TBitmap() = default;

std::unique_ptr<TBitmap> TBitmap::CreateOfSameClass() const { return std::make_unique<TBitmap>(); }

void TBitmap::SetWidth(int value) { Resize(value, FHeight); }
void TBitmap::SetHeight(int value) { Resize(FWidth, value); }
void TBitmap::SetSize(int width, int height) { Resize(width, height); }

// Negative sizes clamp to 0, and a zero side drops every pixel. Otherwise a new white buffer
// (0xFF) is built and the top-left overlap is copied into it row by row. Example: 4x2 to 2x3 gives
// keepW 2 and keepH 2, so two rows of 6 bytes are copied and the third row stays white.
void TBitmap::Resize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  if (width == 0 || height == 0) {
    FPixels.clear();
    FPixels.shrink_to_fit();
    FWidth = width;
    FHeight = height;
    return;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3, 0xFF);
  const int keepW = std::min(width, FWidth);
  // An empty bitmap may still have rows (width 0): it has no pixels to keep, and ScanLine is null.
  const int keepH = keepW > 0 ? std::min(height, FHeight) : 0;
  // ScanLine still uses the old FWidth here, because the swap and the size update come after the
  // copy; reordering them would read the wrong rows.
  for (int y = 0; y < keepH; ++y)
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * width * 3, ScanLine(y),
                static_cast<std::size_t>(keepW) * 3);
  FPixels.swap(pixels);
  FWidth = width;
  FHeight = height;
}

// Only the size and pixels are copied; this bitmap's canvas keeps its own pen, brush and font.
void TBitmap::Assign(const TBitmap& source) {
  if (&source == this) return;
  FPixels = source.FPixels;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
}

void TBitmap::FreeImage() {}

// Unlike SetPixel, which ignores points outside the bitmap, reading outside throws
// std::out_of_range.
TColor TBitmap::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) throw std::out_of_range("pixel outside the bitmap");
  const std::uint8_t* p = ScanLine(y) + static_cast<std::size_t>(x) * 3;
  return RGB(p[0], p[1], p[2]);
}

void TBitmap::SetPixel(int x, int y, TColor color) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  std::uint8_t* p = ScanLine(y) + static_cast<std::size_t>(x) * 3;
  p[0] = GetRValue(color);
  p[1] = GetGValue(color);
  p[2] = GetBValue(color);
}

// Right and bottom are exclusive. The first clipped row is written triple by triple, and each
// later row is a memcpy of that row.
void TBitmap::Fill(int left, int top, int right, int bottom, TColor color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, FWidth);
  bottom = std::min(bottom, FHeight);
  if (left >= right || top >= bottom) return;
  const std::uint8_t rgb[3] = {GetRValue(color), GetGValue(color), GetBValue(color)};
  const std::size_t n = static_cast<std::size_t>(right - left) * 3;
  std::uint8_t* first = ScanLine(top) + static_cast<std::size_t>(left) * 3;
  for (std::size_t i = 0; i < n; i += 3) std::memcpy(first + i, rgb, 3);
  for (int y = top + 1; y < bottom; ++y) std::memcpy(ScanLine(y) + static_cast<std::size_t>(left) * 3, first, n);
}

// A null source leaves the picture empty; otherwise the copy is built before the old graphic is
// released.
void TPicture::Assign(const TBitmap* source) {
  if (source == nullptr) {
    FGraphic.reset();
    return;
  }
  auto copy = source->CreateOfSameClass();
  copy->Assign(*source);
  FGraphic = std::move(copy);
}

}  // namespace platform
