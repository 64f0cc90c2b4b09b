/*
 * Turns a TBitmap into PNG bytes with libspng and writes them to a file. EncodePng hands libspng
 * the bitmap's rows as one block starting at ScanLine(0), so it relies on 3-byte pixels stored row
 * after row with no padding.
 */
#include "platform/Png.h"

#include <spng.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace platform {

std::string EncodePng(const TBitmap& bmp) {
  if (bmp.Width() <= 0 || bmp.Height() <= 0) throw std::runtime_error("cannot encode an empty bitmap as PNG");
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  if (!ctx) throw std::runtime_error("PNG encoder: out of memory");
  // With this option the encoder keeps its output in an internal buffer, which spng_get_png_buffer
  // fetches afterwards.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(bmp.Width());
  ihdr.height = static_cast<std::uint32_t>(bmp.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  // width * height * 3 bytes match 8-bit truecolour rows with no padding. Example: a 4 by 2 bitmap
  // gives 24 bytes.
  const std::size_t size = static_cast<std::size_t>(bmp.Width()) * bmp.Height() * 3;
  int rc = spng_encode_image(ctx.get(), bmp.ScanLine(0), size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) throw std::runtime_error(std::string("PNG encoder: ") + spng_strerror(rc));
  std::size_t len = 0;
  void* buf = spng_get_png_buffer(ctx.get(), &len, &rc);
  if (buf == nullptr) throw std::runtime_error(std::string("PNG encoder: ") + spng_strerror(rc));
  std::string out(static_cast<const char*>(buf), len);
  free(buf);  // the buffer is handed over to us, allocated with malloc
  return out;
}

void SavePngToFile(const TBitmap& bmp, const std::string& path) {
  const std::string png = EncodePng(bmp);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(png.data(), static_cast<std::streamsize>(png.size()));
  // A stream that failed to open refuses writes, so this one check after write also catches a
  // failed open.
  if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace platform
