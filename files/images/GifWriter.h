// A small GIF89a writer: paletted frames, LZW-compressed, optionally looping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::images {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// One frame of the whole canvas: width * height palette indices, row by row.
struct GifFrame {
  std::vector<std::uint8_t> indices;
  unsigned delayCentiseconds = 0;
};

// Compresses palette indices with GIF's variable-width LZW (codes of 3 to 12 bits, a clear code
// whenever the table is full). minCodeSize is 2..8. Returns the raw code stream, not yet cut into
// sub-blocks.
std::vector<std::uint8_t> LzwCompress(const std::vector<std::uint8_t>& indices, unsigned minCodeSize);

// Writes a GIF89a file with a global palette (at most 256 colours). With several frames the file
// loops forever. Throws std::runtime_error when the file cannot be written or the input is inconsistent.
void WriteGif(const std::string& path, unsigned width, unsigned height, const std::vector<Rgb>& palette,
              const std::vector<GifFrame>& frames);

}  // namespace orvane::images
