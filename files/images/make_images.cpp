// Draws the recorder page's pictures:
//   speaker.png  a loudspeaker (the picture the page starts with)
//   play.gif     a microphone at rest (no recording runs)
//   rec.gif      a pulsing red dot (a recording runs), looping
// Usage: orvane_make_images <output folder>
// Shapes are sampled 4 x 4 times per pixel, so their edges are smooth.

#include <spng.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "GifWriter.h"

namespace {

using orvane::images::GifFrame;
using orvane::images::Rgb;

// Channels and alpha run from 0 to 1 and are not premultiplied. Fill blends them, and ToByte or
// toRgb clamp them to 0..1 before converting.
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

using Shape = std::function<bool(double x, double y)>;

// A row-major grid of width * height colours, all starting as the background. At does no bounds
// check, so x must lie in [0, width) and y in [0, height).
class Canvas {
 public:
  Canvas(int width, int height, Color background)
      : width_(width), height_(height), px_(static_cast<std::size_t>(width * height), background) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  const Color& At(int x, int y) const { return px_[static_cast<std::size_t>(y * width_ + x)]; }

  // Paints colour c over the canvas where the shape covers it (straight alpha, "over").
  void Fill(const Shape& inside, Color c) {
    // Sixteen samples per pixel at offsets 0.125, 0.375, 0.625 and 0.875 in each axis; the share
    // of hits scales the colour's alpha.
    constexpr int kSub = 4;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        int hits = 0;
        for (int sy = 0; sy < kSub; ++sy)
          for (int sx = 0; sx < kSub; ++sx)
            if (inside(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub)) ++hits;
        if (hits == 0) continue;
        // Example: 8 of 16 hits with c.a = 1 gives a = 0.5. Over an opaque pixel, outA = 0.5 + 1 *
        // 0.5 = 1 and the result is the average of both colours.
        const double a = c.a * hits / (kSub * kSub);
        Color& d = px_[static_cast<std::size_t>(y * width_ + x)];
        const double outA = a + d.a * (1 - a);
        // outA is 0 only when a and d.a are both 0; skipping that case avoids dividing by zero and
        // leaves the pixel untouched.
        if (outA <= 0) continue;
        // Dividing by outA keeps alpha straight. Over a transparent pixel (d.a = 0) the result is
        // c's own colour with alpha a, so edges do not darken toward the background's colour.
        d.r = (c.r * a + d.r * d.a * (1 - a)) / outA;
        d.g = (c.g * a + d.g * d.a * (1 - a)) / outA;
        d.b = (c.b * a + d.b * d.a * (1 - a)) / outA;
        d.a = outA;
      }
    }
  }

 private:
  int width_, height_;
  std::vector<Color> px_;
};

// Example: 0.5 maps to lround(127.5) = 128.
std::uint8_t ToByte(double v) {
  const double clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
  return static_cast<std::uint8_t>(std::lround(clamped * 255));
}

Color Rgba(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }

// --- shapes ---------------------------------------------------------------------------------

Shape Circle(double cx, double cy, double r) {
  // Compares squared distances, so no square root is needed; points on the rim count as inside.
  return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
}

// The part of the ring between radii r0 and r1 whose direction lies within [a0, a1] radians
// (0 points right, angles grow downwards as y does).
Shape Arc(double cx, double cy, double r0, double r1, double a0, double a1) {
  // atan2 returns values in (-pi, pi], so one range cannot cross the left-pointing direction;
  // -pi..pi covers the whole ring. The speaker's -pi/4..pi/4 is a quarter-turn wedge opening to
  // the right.
  return [=](double x, double y) {
    const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (d2 < r0 * r0 || d2 > r1 * r1) return false;
    const double angle = std::atan2(y - cy, x - cx);
    return angle >= a0 && angle <= a1;
  };
}

// Clamps the point into the rectangle shrunk by radius; the point is inside when it lies within
// radius of that clamped point. Away from the corners the clamped point shares x or y with the
// point, so only the corners are rounded.
Shape RoundedRect(double x0, double y0, double x1, double y1, double radius) {
  return [=](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const double cx = x < x0 + radius ? x0 + radius : (x > x1 - radius ? x1 - radius : x);
    const double cy = y < y0 + radius ? y0 + radius : (y > y1 - radius ? y1 - radius : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
}

// A convex polygon with its corners in clockwise order (y grows downwards).
Shape ConvexPolygon(std::vector<std::pair<double, double>> pts) {
  // With y downwards and the corners clockwise, every edge's cross product is non-negative for
  // points inside; points on an edge count as inside. Example: edge (70,98) to (128,46) and point
  // (100,128) give 58 * 30 + 52 * 30 = 3300.
  return [pts = std::move(pts)](double x, double y) {
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const auto [ax, ay] = pts[i];
      const auto [bx, by] = pts[(i + 1) % pts.size()];
      if ((bx - ax) * (y - ay) - (by - ay) * (x - ax) < 0) return false;
    }
    return true;
  };
}

// --- output ---------------------------------------------------------------------------------

void WritePng(const std::string& path, const Canvas& canvas) {
  // Builds 8-bit RGBA rows, top row first, to match the IHDR set below.
  std::vector<std::uint8_t> rgba;
  rgba.reserve(static_cast<std::size_t>(canvas.Width() * canvas.Height() * 4));
  for (int y = 0; y < canvas.Height(); ++y)
    for (int x = 0; x < canvas.Width(); ++x) {
      const Color& c = canvas.At(x, y);
      rgba.insert(rgba.end(), {ToByte(c.r), ToByte(c.g), ToByte(c.b), ToByte(c.a)});
    }

  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (!ctx) throw std::runtime_error("PNG: out of memory");
  // The PNG is collected in memory. spng_get_png_buffer hands that buffer to the caller, so it
  // outlives spng_ctx_free and is released with std::free.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(canvas.Width());
  ihdr.height = static_cast<std::uint32_t>(canvas.Height());
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int err = spng_set_ihdr(ctx, &ihdr);
  // Each step runs only when the last one succeeded, so err carries the first failure into the
  // message.
  if (!err) err = spng_encode_image(ctx, rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  void* png = err ? nullptr : spng_get_png_buffer(ctx, &size, &err);
  spng_ctx_free(ctx);
  if (!png) throw std::runtime_error(std::string("PNG: ") + spng_strerror(err));

  // An existing file is truncated; a failed open or write shows up in the stream state that flush
  // returns.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(png), static_cast<std::streamsize>(size));
  std::free(png);
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Opaque frames -> one shared palette of at most 256 colours. Colours are kept exact when they fit;
// otherwise each channel loses precision step by step until they do.
void WriteAnimatedGif(const std::string& path, const std::vector<Canvas>& canvases, unsigned delay) {
  // The size comes from the first canvas and is used for every canvas.
  const int width = canvases.front().Width(), height = canvases.front().Height();
  // Quantises each channel to 2^bits levels and spreads it back over 0..255. Example with bits =
  // 2: 0.5 gives lround(1.5) = 2, which becomes 2 * 255 / 3 = 170. Alpha is dropped, so the frames
  // are painted opaque.
  auto toRgb = [](const Color& c, int bits) {
    const int levels = (1 << bits) - 1;
    auto q = [&](double v) {
      const long step = std::lround((v < 0 ? 0 : (v > 1 ? 1 : v)) * levels);
      return static_cast<std::uint8_t>(step * 255 / levels);
    };
    return Rgb{q(c.r), q(c.g), q(c.b)};
  };
  // Packs the three channels into 24 bits so the map can find a colour already in the palette.
  auto key = [](Rgb c) { return (c.r << 16) | (c.g << 8) | c.b; };

  // Tries 8 bits per channel first and drops one bit per pass. At 1 bit there are at most 8
  // distinct colours.
  for (int bits = 8; bits >= 1; --bits) {
    std::map<int, std::uint8_t> index;
    std::vector<Rgb> palette;
    std::vector<GifFrame> frames;
    bool fits = true;
    for (const Canvas& canvas : canvases) {
      GifFrame frame;
      frame.delayCentiseconds = delay;
      frame.indices.reserve(static_cast<std::size_t>(width * height));
      // Testing fits here ends the frame once the inner break has left a row.
      for (int y = 0; y < height && fits; ++y)
        for (int x = 0; x < width; ++x) {
          const Rgb c = toRgb(canvas.At(x, y), bits);
          // Offers the next palette slot. An existing colour keeps its index, and added is false.
          // A 257th colour is detected before it is pushed, and that whole pass is discarded.
          auto [it, added] = index.emplace(key(c), static_cast<std::uint8_t>(palette.size()));
          if (added) {
            if (palette.size() == 256) { fits = false; break; }
            palette.push_back(c);
          }
          frame.indices.push_back(it->second);
        }
      if (!fits) break;
      frames.push_back(std::move(frame));
    }
    // Every frame indexes the same palette, so it serves as the file's global colour table.
    if (fits) {
      orvane::images::WriteGif(path, static_cast<unsigned>(width), static_cast<unsigned>(height), palette, frames);
      return;
    }
  }
  throw std::runtime_error("GIF: cannot reduce the colours");
}

// --- pictures -------------------------------------------------------------------------------

constexpr double kPi = std::numbers::pi;

// A transparent background, which the PNG keeps. The three waves span radii 54..64, 80..90 and
// 106..116 with alpha 1, 0.75 and 0.5.
Canvas Speaker() {
  Canvas c(256, 256, Color{});
  const Color body = Rgba(208, 208, 208);
  c.Fill(RoundedRect(22, 98, 76, 158, 8), body);
  c.Fill(ConvexPolygon({{70, 98}, {128, 46}, {128, 210}, {70, 158}}), body);
  c.Fill(RoundedRect(118, 40, 136, 216, 7), Rgba(240, 240, 240));
  for (int i = 0; i < 3; ++i) {
    const double r = 40 + 26.0 * i;
    c.Fill(Arc(128, 128, r + 14, r + 24, -kPi / 4, kPi / 4), Rgba(240, 240, 240, 1 - 0.25 * i));
  }
  return c;
}

// An opaque black background, because the GIF path ignores alpha. The arc from 0 to pi is the
// lower half of the ring, since y grows downwards.
Canvas Microphone() {
  Canvas c(240, 240, Rgba(0, 0, 0));
  const Color silver = Rgba(192, 192, 192);
  c.Fill(RoundedRect(94, 30, 146, 140, 26), silver);
  for (int i = 0; i < 4; ++i)  // grille
    c.Fill(RoundedRect(104, 48 + 16.0 * i, 136, 52 + 16.0 * i, 2), Rgba(96, 96, 96));
  c.Fill(Arc(120, 110, 42, 50, 0, kPi), silver);
  // At y = 110 the ring of radius 42..50 around x = 120 covers x 70..78 and 162..170, the spans of
  // these two caps.
  c.Fill(RoundedRect(70, 104, 78, 112, 2), silver);  // holder ends meet the arc
  c.Fill(RoundedRect(162, 104, 170, 112, 2), silver);
  c.Fill(RoundedRect(116, 158, 124, 194, 2), silver);
  c.Fill(RoundedRect(84, 192, 156, 202, 5), silver);
  return c;
}

// t = i / frameCount never reaches 1, so the loop never repeats a frame. The dot's radius peaks at
// 56 at t = 0.25 and drops to 44 at t = 0.75. The ring grows from 58 toward 108 while its alpha
// falls from 0.6. Sixteen frames at 6 centiseconds make one 0.96-second beat.
std::vector<Canvas> RecordingDot(int frameCount) {
  std::vector<Canvas> frames;
  const Color red = Rgba(230, 32, 32);
  for (int i = 0; i < frameCount; ++i) {
    const double t = static_cast<double>(i) / frameCount;  // 0..1 over one beat
    Canvas c(240, 240, Rgba(0, 0, 0));
    const double ring = 58 + 50 * t;  // an expanding ring that fades out
    c.Fill(Arc(120, 120, ring, ring + 6, -kPi, kPi), Color{red.r, red.g, red.b, 0.6 * (1 - t)});
    c.Fill(Circle(120, 120, 50 + 6 * std::sin(2 * kPi * t)), red);
    frames.push_back(std::move(c));
  }
  return frames;
}

}  // namespace

// Exits with 2 for wrong usage and 1 for any thrown failure. create_directories also makes any
// missing parent folders.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    WritePng((dir / "speaker.png").string(), Speaker());
    WriteAnimatedGif((dir / "play.gif").string(), {Microphone()}, 0);
    WriteAnimatedGif((dir / "rec.gif").string(), RecordingDot(16), 6);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane_make_images: %s\n", e.what());
    return 1;
  }
  return 0;
}
