// The mobile page's address as a QR Code image, and the choice of the machine's address.
#include "DesktopFixture.h"
#include "tests/unit/ZbarRead.h"

#include <arpa/inet.h>
#include <spng.h>

#include <array>

#include <fstream>
#include <memory>

namespace {

// Pixels row by row, three bytes each; At reads pixel (x, y) at (y * width + x) * 3, so with width
// 87, pixel (1, 1) starts at byte 264; callers keep x below width and y below height.
struct Image {
  std::size_t width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::array<unsigned char, 3> At(std::size_t x, std::size_t y) const {
    const std::size_t i = (y * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Reads the header first for the size, asks spng how many bytes 8-bit RGB output needs, then
// decodes into that buffer; it throws on a header or decode failure, and the unique_ptr frees the
// context either way.
Image DecodePng(const std::string& png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), png.data(), png.size());
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) throw std::runtime_error("not a PNG");
  std::size_t size = 0;
  spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size);
  Image img;
  img.width = ihdr.width;
  img.height = ihdr.height;
  img.rgb.resize(size);
  if (spng_decode_image(ctx.get(), img.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0) throw std::runtime_error("bad PNG");
  return img;
}

// The text zbarimg reads from the PNG.
std::string ZbarRead(const std::string& png, const fs::path& dir) {
  // Each call overwrites the same file, so zbarimg always reads the latest image.
  const fs::path file = dir / "qr.png";
  std::ofstream(file, std::ios::binary) << png;
  return orvane::testtools::ZbarRead(file.string());
}

}  // namespace

TEST_F(DesktopFormTest, QrImageOfTheMobileAddressByItsLength) {
  struct Case {
    std::string text;
    std::size_t side;  // pixels: (modules + 8 quiet) * 3
  };
  // Version 1 has 21 modules a side, so (21 + 8) * 3 = 87 pixels; version 2 has 25, giving 99.
  const Case cases[] = {
      {"https://192.168.1.20/m", 99},  // 22 bytes: version 2
      {"https://1.2.3.4/m", 87},       // 17 bytes: version 1
      {"https:///m", 87},              // no address found: still a symbol
  };
  web::harness::TestSession s = Open();
  web::TWebImage* img = Form(s).AppMobileQrcode;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    GerQrCodeImage(c.text, img);
    const Image png = DecodePng(img->Picture().Bytes());
    EXPECT_EQ(png.width, c.side);
    EXPECT_EQ(png.height, c.side);
    // Quiet zone white; the finder's corner module navy.
    EXPECT_EQ(png.At(0, 0), (std::array<unsigned char, 3>{255, 255, 255}));
    // The quiet zone is 4 modules of 3 pixels, so pixel 11 is its last and pixel 12 the finder's
    // first.
    EXPECT_EQ(png.At(11, 11), (std::array<unsigned char, 3>{255, 255, 255}));
    EXPECT_EQ(png.At(12, 12), (std::array<unsigned char, 3>{0, 0, 128}));
    // A single pixel of any other colour turns this false, and &= keeps it false.
    bool onlyNavyAndWhite = true;
    for (std::size_t y = 0; y < png.height; ++y) {
      for (std::size_t x = 0; x < png.width; ++x) {
        const auto p = png.At(x, y);
        onlyNavyAndWhite &= p == std::array<unsigned char, 3>{255, 255, 255} ||
                            p == std::array<unsigned char, 3>{0, 0, 128};
      }
    }
    EXPECT_TRUE(onlyNavyAndWhite);
    // Reading the symbol back checks that it encodes exactly the given text, including the one
    // with no address.
    EXPECT_EQ(ZbarRead(img->Picture().Bytes(), root_), c.text);
  }
}

TEST(LocalIP, FirstResolvedAddressWithLoopbackFallbackToInterfaces) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V host, interfaces;
    std::string want;
  };
  const Case cases[] = {
      {"first resolved address", {"192.168.1.20", "10.0.0.7"}, {"172.16.0.1"}, "192.168.1.20"},
      {"loopback only: an interface", {"127.0.1.1"}, {"10.1.2.3", "192.168.0.9"}, "10.1.2.3"},
      {"loopback then a real one", {"127.0.1.1", "192.168.0.5"}, {"10.1.2.3"}, "192.168.0.5"},
      {"lookup failed: an interface", {}, {"172.16.0.9"}, "172.16.0.9"},
      {"loopback interfaces are no help", {"127.0.0.1"}, {"127.0.0.1"}, ""},
      {"nothing at all", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two lambdas stand in for the host lookup and the interface list, so each case picks its
    // inputs: a non-loopback resolved address first, then a non-loopback interface, else "".
    const THostAddressSource src{[&] { return c.host; }, [&] { return c.interfaces; }};
    EXPECT_EQ(LocalIP(src), c.want);
  }
}

// This runs against the real machine; inet_pton returns 1 only for a dotted IPv4 text.
TEST(LocalIP, SystemAddressIsDottedIPv4AndNeverLoopbackWhenAnInterfaceIsUp) {
  const std::string ip = LocalIP();
  if (ip.empty()) GTEST_SKIP() << "no IPv4 address on this machine";
  in_addr a{};
  ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
  const auto up = SystemHostAddressSource().InterfaceAddresses();
  if (!up.empty()) {
    // rfind at 0 tests only the "127." prefix.
    EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
  }
}
