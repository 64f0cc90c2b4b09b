// gzip/deflate of text replies (zlib).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace web {

enum class ContentCoding { Identity, Gzip, Deflate };

// Smaller replies go out as they are: compressing them saves less than its own cost.
inline constexpr std::size_t kMinCompressBytes = 512;

// The coding to use for a reply given the request's Accept-Encoding; gzip is preferred, a
// coding with q=0 is never chosen.
ContentCoding ChooseCoding(std::string_view acceptEncoding);

// "gzip" / "deflate" / "" for the Content-Encoding header.
std::string_view CodingName(ContentCoding coding);

// Compresses `data` in one go (gzip wrapper or zlib-wrapped deflate, as browsers expect).
std::string Compress(std::string_view data, ContentCoding coding);

// A compressor fed a piece at a time, for a file reply whose memory must not grow with the file:
// it holds a fixed state of about 160 KiB whatever it compresses.
class StreamCompressor {
 public:
  explicit StreamCompressor(ContentCoding coding);  // not Identity
  ~StreamCompressor();
  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;

  // True when the last input is used up (Output then wants more).
  bool NeedsInput() const;
  // The next input (kept by the caller until NeedsInput); `last` for the end of the data.
  void Input(const char* data, std::size_t size, bool last);
  // Writes up to `cap` compressed bytes to `out`; returns the count (0: it needs input or is done).
  std::size_t Output(char* out, std::size_t cap);
  bool Done() const { return done_; }

 private:
  struct State;
  std::unique_ptr<State> z_;
  bool last_ = false, done_ = false;
};

}  // namespace web
