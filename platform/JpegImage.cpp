/*
 * Converts TJPEGImage pixels to and from JPEG with libjpeg, in memory and through files, and
 * builds a synthetic brushed-metal picture. Encode and Decode both install an ErrorManager. Its
 * OnError formats libjpeg's message and longjmps back to the setjmp in the caller, which destroys
 * the codec and throws std::runtime_error, while OnMessage drops warnings. SaveToFile and
 * LoadFromFile only move bytes between disk and Encode or Decode.
 */
#include "platform/JpegImage.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform {

namespace {

// base must stay the first member: libjpeg holds a pointer to it, and OnError casts that pointer
// back to the whole ErrorManager.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg expects error_exit never to return. The jump lands in the setjmp branch of Encode or
  // Decode.
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr, int) {}  // no warnings on stderr

}  // namespace

std::vector<std::uint8_t> TJPEGImage::Encode(int quality) const {
  // Checked before any libjpeg call, so a Pixels size that disagrees with Width * Height *
  // Components never reaches jpeg_write_scanlines.
  if (Width <= 0 || Height <= 0 || (Components != 1 && Components != 3) ||
      Pixels.size() != static_cast<std::size_t>(Width) * Height * Components) {
    throw std::runtime_error("JPEG encode: bad image dimensions");
  }
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // setjmp returns nonzero only when OnError jumps back here. By then out may hold a buffer from
  // jpeg_mem_dest, so it is freed as well.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    throw std::runtime_error(std::string("JPEG encode: ") + err.message);
  }
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates the output buffer and updates out and outSize as the buffer grows.
  // They hold the final result only after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(Width);
  cinfo.image_height = static_cast<JDIMENSION>(Height);
  cinfo.input_components = Components;
  cinfo.in_color_space = Components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // jpeg_set_defaults reads in_color_space, so it must come after the colour fields are set.
  jpeg_set_defaults(&cinfo);
  // A quality outside 1..100 is clamped. TRUE forces baseline quantization tables.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(Width) * Components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // const_cast is used only because libjpeg's row type is non-const; compression reads the row
    // and does not change it.
    JSAMPROW row = const_cast<JSAMPROW>(Pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> result(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return result;
}

TJPEGImage TJPEGImage::Decode(const std::vector<std::uint8_t>& data) {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = OnError;
  err.base.emit_message = OnMessage;
  TJPEGImage img;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error(std::string("JPEG decode: ") + err.message);
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    throw std::runtime_error("JPEG decode: no image");
  }
  // Single-component files come out grey and all others are asked for as RGB, so a decoded image
  // has 1 or 3 components.
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&cinfo);
  img.Width = static_cast<int>(cinfo.output_width);
  img.Height = static_cast<int>(cinfo.output_height);
  img.Components = cinfo.output_components;
  const std::size_t stride = static_cast<std::size_t>(img.Width) * img.Components;
  // Sized from the output dimensions, which jpeg_start_decompress fixes. Each scanline is written
  // at its own row offset.
  img.Pixels.resize(stride * img.Height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = img.Pixels.data() + cinfo.output_scanline * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return img;
}

void TJPEGImage::SaveToFile(const std::string& path, int quality) const {
  const auto bytes = Encode(quality);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Stream errors are sticky, so this single check after flush covers a failed open, write or
  // flush.
  if (!f.flush()) throw std::runtime_error("cannot write " + path);
}

TJPEGImage TJPEGImage::LoadFromFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  // The extra parentheses keep this line from parsing as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                  std::istreambuf_iterator<char>());
  return Decode(bytes);
}

TJPEGImage MakeMetalTexture(int width, int height, std::uint32_t seed) {
  TJPEGImage img;
  img.Width = width;
  img.Height = height;
  img.Components = 3;
  img.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // A xorshift state of zero would stay zero forever, so seed 0 is taken as 1.
  std::uint32_t state = seed ? seed : 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  // Horizontal brushing: each row carries its own streak level, smoothed along the row, with a
  // soft diagonal sheen across the whole plate.
  std::vector<double> rowTone(static_cast<std::size_t>(height));
  double tone = 0;
  for (auto& t : rowTone) {
    // A running average (0.8 old, 0.2 new) of noise in -0.5..0.5 keeps the tones of neighbouring
    // rows close, which gives streaks rather than speckle.
    tone = 0.8 * tone + 0.2 * ((next() % 1000) / 1000.0 - 0.5);
    t = tone;
  }
  for (int y = 0; y < height; ++y) {
    double grain = 0;
    for (int x = 0; x < width; ++x) {
      // Grain restarts at 0 on each row and averages more slowly (0.9 old), so its texture runs
      // along the row.
      grain = 0.9 * grain + 0.1 * ((next() % 1000) / 1000.0 - 0.5);
      // The sheen lies in 0..1 and is constant along lines where x + 0.6y is constant, which gives
      // a diagonal band.
      const double sheen = 0.5 + 0.5 * std::sin((x + y * 0.6) / (width * 0.35));
      // Example: with sheen, row tone and grain all 0 the value is 118, and a full sheen adds 34.
      // The clamp keeps out-of-range sums from wrapping in the uint8 cast.
      double v = 118 + 34 * sheen + 60 * rowTone[y] + 40 * grain;
      v = std::clamp(v, 0.0, 255.0);
      const auto g = static_cast<std::uint8_t>(v);
      std::uint8_t* p = &img.Pixels[(static_cast<std::size_t>(y) * width + x) * 3];
      // A faint cool tint, as steel has.
      p[0] = g;
      // g + 2 is computed as an int, so std::min caps it at 255 before narrowing.
      p[1] = static_cast<std::uint8_t>(std::min(255, g + 2));
      p[2] = static_cast<std::uint8_t>(std::min(255, g + 5));
    }
  }
  return img;
}

}  // namespace platform
