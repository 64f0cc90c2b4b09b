// JPEG pictures (libjpeg-turbo): 8-bit RGB or grey pixels in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct TJPEGImage {
  int Width = 0;
  int Height = 0;
  int Components = 3;  // 3: RGB, 1: grey
  std::vector<std::uint8_t> Pixels;  // rows top to bottom, Width * Components bytes each

  // Encodes at `quality` (1..100); throws std::runtime_error on failure.
  std::vector<std::uint8_t> Encode(int quality = 85) const;
  // Decodes a JPEG (grey or colour; colour comes out as RGB); throws on a broken file.
  static TJPEGImage Decode(const std::vector<std::uint8_t>& data);

  void SaveToFile(const std::string& path, int quality = 85) const;
  static TJPEGImage LoadFromFile(const std::string& path);
};

// A brushed grey metal texture, deterministic for a given seed.
TJPEGImage MakeMetalTexture(int width, int height, std::uint32_t seed = 1);

}  // namespace platform
