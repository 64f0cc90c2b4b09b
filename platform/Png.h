// PNG encoding of bitmaps (libspng), for images sent to the browser.
#pragma once

#include "platform/Bitmap.h"

#include <string>

namespace platform {

// The bitmap as an 8-bit RGB PNG file. Throws std::runtime_error when encoding fails
// (an empty bitmap cannot be encoded).
std::string EncodePng(const TBitmap& bmp);
void SavePngToFile(const TBitmap& bmp, const std::string& path);

}  // namespace platform
