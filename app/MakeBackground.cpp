// Build tool: writes the main module's background picture (1280 x 800 grey metal, RGB JPEG).
#include "platform/JpegImage.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orvane_make_background <out.jpg>\n";
    return 2;
  }
  try {
    platform::MakeMetalTexture(1280, 800).SaveToFile(argv[1], 80);
  } catch (const std::exception& e) {
    std::cerr << "orvane_make_background: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
