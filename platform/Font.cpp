/*
 * Measures and draws UTF-8 text with FreeType, picking a DejaVu file from the TFont's name and its
 * bold and italic flags. Both entry points take the FaceCache lock, get a cached face through
 * Prepare, set its pixel size, then walk the text one code point at a time with NextCodePoint.
 * FontDrawText alpha-blends each rendered glyph into the bitmap's 3-byte pixels. The cache hands
 * out one shared FT_Face per file and each call resets its size, so the lock must be held from
 * Prepare until the last glyph is read.
 */
#include "platform/Font.h"

#include "platform/AsciiText.h"
#include "platform/Bitmap.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

namespace platform {

namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

// One FreeType library and one face per file for the whole process; FreeType objects are not
// thread-safe, so every use holds the lock.
class FaceCache {
 public:
  // A function-local static: it is built on first use and its destructor releases the faces and
  // the library at process exit.
  static FaceCache& Instance() {
    static FaceCache cache;
    return cache;
  }
  std::mutex& Lock() { return FMutex; }
  FT_Face Face(const std::string& path) {
    auto it = FFaces.find(path);
    if (it != FFaces.end()) return it->second;
    // The library is created lazily on the first path not yet cached. On failure it is reset to
    // null, so a later call tries again.
    if (FLibrary == nullptr && FT_Init_FreeType(&FLibrary) != 0) {
      FLibrary = nullptr;
      throw std::runtime_error("FreeType cannot start");
    }
    FT_Face face = nullptr;
    // A failed load is not cached, so each later request for that file tries again and throws
    // again.
    if (FT_New_Face(FLibrary, path.c_str(), 0, &face) != 0) throw std::runtime_error("cannot load font " + path);
    FFaces.emplace(path, face);
    return face;
  }

 private:
  FaceCache() = default;
  ~FaceCache() {
    for (auto& [path, face] : FFaces) FT_Done_Face(face);
    if (FLibrary != nullptr) FT_Done_FreeType(FLibrary);
  }
  std::mutex FMutex;
  FT_Library FLibrary = nullptr;
  std::map<std::string, FT_Face> FFaces;
};

// Decodes one UTF-8 sequence; malformed bytes come out as U+FFFD.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  // Continuation bytes 0x80 to 0xBF and the overlong leads 0xC0 and 0xC1 give -1. They become
  // U+FFFD after consuming only that one byte.
  int extra = b0 >= 0xF0 && b0 < 0xF8 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC2 && b0 < 0xE0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // 0x3F >> extra keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. Example: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = b0 & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A missing or wrong continuation byte ends decoding without consuming that byte, so the next
    // call starts at it.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

FT_Face Prepare(const TFont& font) {
  FT_Face face = FaceCache::Instance().Face(font.FilePath());
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font.PixelSize())) != 0)
    throw std::runtime_error("font size not available");
  return face;
}

// Size metrics are 26.6 fixed point; adding 63 before shifting by 6 rounds up to whole pixels. The
// descender is negative, hence the negation in Descent.
int Ascent(FT_Face face) { return static_cast<int>((face->size->metrics.ascender + 63) >> 6); }
int Descent(FT_Face face) { return static_cast<int>((-face->size->metrics.descender + 63) >> 6); }

}  // namespace

int TFont::PixelSize() const {
  // Points become pixels at 96 per inch, rounded to the nearest (36 is half of 72). Example: 8 pt
  // gives (768 + 36) / 72 = 11 px. A size of 0 is lifted to 1.
  const int px = (std::abs(FSize) * 96 + 36) / 72;
  return std::max(px, 1);
}

int TFont::Height() const { return -PixelSize(); }

// The inverse of PixelSize, rounded (48 is half of 96). Example: 11 px gives (792 + 48) / 96 = 8
// pt.
void TFont::SetHeight(int v) { FSize = (std::abs(v) * 72 + 48) / 96; }

std::string TFont::FilePath() const {
  const std::string lower = platform::AsciiLowerCase(FName);
  std::string base = "DejaVuSans";
  bool serif = false;
  // Mono wins over serif, and a name holding both "serif" and "sans" stays sans. Only the serif
  // family uses the "Italic" style names; the others use "Oblique".
  if (lower.find("mono") != std::string::npos || lower.find("courier") != std::string::npos) {
    base = "DejaVuSansMono";
  } else if (lower.find("serif") != std::string::npos && lower.find("sans") == std::string::npos) {
    base = "DejaVuSerif";
    serif = true;
  }
  std::string style;
  if (FBold && FItalic) style = serif ? "-BoldItalic" : "-BoldOblique";
  else if (FBold) style = "-Bold";
  else if (FItalic) style = serif ? "-Italic" : "-Oblique";
  return std::string(kFontDir) + base + style + ".ttf";
}

TTextExtent FontTextExtent(const TFont& font, std::string_view text) {
  if (text.empty()) return {};
  std::lock_guard lock(FaceCache::Instance().Lock());
  FT_Face face = Prepare(font);
  long width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    // A character whose glyph fails to load adds no width. FT_LOAD_DEFAULT loads without
    // rendering.
    if (FT_Load_Char(face, cp, FT_LOAD_DEFAULT) != 0) continue;
    width += face->glyph->advance.x;
  }
  // The width rounds the summed 26.6 advances up to whole pixels. The height is the face's ascent
  // plus descent, the same for any text.
  return {static_cast<int>((width + 63) >> 6), Ascent(face) + Descent(face)};
}

void FontDrawText(TBitmap& bmp, int x, int y, const TFont& font, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(FaceCache::Instance().Lock());
  FT_Face face = Prepare(font);
  const int baseline = y + Ascent(face);
  const TColor c = font.Color();
  const int fr = GetRValue(c), fg = GetGValue(c), fb = GetBValue(c);
  // The pen runs in 26.6 units so fractional advances add up without drift. Each glyph's x is
  // rounded to the nearest pixel by the +32.
  long penX = static_cast<long>(x) << 6;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = NextCodePoint(text, i);
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& gb = g->bitmap;
    const int gx = static_cast<int>((penX + 32) >> 6) + g->bitmap_left;
    const int gy = baseline - g->bitmap_top;
    for (unsigned row = 0; row < gb.rows; ++row) {
      const int py = gy + static_cast<int>(row);
      // Rows and columns outside the bitmap are skipped one by one; this is the clipping.
      if (py < 0 || py >= bmp.Height()) continue;
      const unsigned char* src = gb.buffer + static_cast<long>(row) * gb.pitch;
      std::uint8_t* line = bmp.ScanLine(py);
      for (unsigned col = 0; col < gb.width; ++col) {
        const int px = gx + static_cast<int>(col);
        const int a = src[col];
        if (a == 0 || px < 0 || px >= bmp.Width()) continue;
        std::uint8_t* p = line + static_cast<std::size_t>(px) * 3;
        // Each channel becomes (colour * a + old * (255 - a)) / 255, rounded. a = 255 gives the
        // font colour exactly, and a = 0 was skipped above.
        p[0] = static_cast<std::uint8_t>((fr * a + p[0] * (255 - a) + 127) / 255);
        p[1] = static_cast<std::uint8_t>((fg * a + p[1] * (255 - a) + 127) / 255);
        p[2] = static_cast<std::uint8_t>((fb * a + p[2] * (255 - a) + 127) / 255);
      }
    }
    penX += g->advance.x;
  }
}

}  // namespace platform
