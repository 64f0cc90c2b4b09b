#include "web/http/Compression.h"

#include "platform/AsciiText.h"

#include <zlib.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace web {

namespace {

using platform::EqualsIgnoreAsciiCase;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// q value of one Accept-Encoding element ("gzip;q=0.5"): 1 when absent, 0 when unreadable.
double QValue(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    std::string_view p = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view v = p.substr(2);
      if (v.empty()) return 0;
      // "0", "0.", "0.000" mean refused; anything else with a non-zero digit is accepted.
      for (char c : v) {
        if (c >= '1' && c <= '9') return 1;
      }
      return 0;
    }
  }
  return 1;
}

}  // namespace

ContentCoding ChooseCoding(std::string_view accept) {
  bool gzip = false, deflate = false;
  while (!accept.empty()) {
    const auto comma = accept.find(',');
    std::string_view item = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view{} : accept.substr(comma + 1);
    const auto semi = item.find(';');
    std::string_view name = Trim(item.substr(0, semi));
    const double q = semi == std::string_view::npos ? 1 : QValue(item.substr(semi + 1));
    if (q <= 0) continue;
    if (EqualsIgnoreAsciiCase(name, "gzip") || EqualsIgnoreAsciiCase(name, "x-gzip")) gzip = true;
    if (EqualsIgnoreAsciiCase(name, "deflate")) deflate = true;
  }
  if (gzip) return ContentCoding::Gzip;
  if (deflate) return ContentCoding::Deflate;
  return ContentCoding::Identity;
}

std::string_view CodingName(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return "gzip";
    case ContentCoding::Deflate: return "deflate";
    case ContentCoding::Identity: break;
  }
  return "";
}

std::string Compress(std::string_view data, ContentCoding coding) {
  if (coding == ContentCoding::Identity) return std::string(data);
  z_stream zs{};
  // 15 window bits: zlib wrapper ("deflate" as browsers read it); +16: gzip wrapper.
  const int windowBits = coding == ContentCoding::Gzip ? 15 + 16 : 15;
  if (deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(produced);
  return out;
}

// A file reply waits on its reader with this state alive, so it is sized for the connection's
// memory (the limits count 512 KiB a connection): memLevel 6 takes 160 KiB (the 32 KiB window
// twice, 16 KiB of hash, 64 KiB of pending output) against 256 KiB for zlib's default of 8, and
// makes the layer's CSS and JavaScript no larger (seven of them: 244,418 bytes against 244,405).
// Streaming instead of compressing the whole file keeps that the only cost whatever the file's
// size; one shared compressed copy per file would not bound a client that asks for many files.
constexpr int kStreamWindowBits = 15;
constexpr int kStreamMemLevel = 6;

struct StreamCompressor::State {
  z_stream zs{};
};

StreamCompressor::StreamCompressor(ContentCoding coding) : z_(std::make_unique<State>()) {
  const int windowBits = coding == ContentCoding::Gzip ? kStreamWindowBits + 16 : kStreamWindowBits;
  if (deflateInit2(&z_->zs, 6, Z_DEFLATED, windowBits, kStreamMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
}

StreamCompressor::~StreamCompressor() { deflateEnd(&z_->zs); }

bool StreamCompressor::NeedsInput() const { return !last_ && z_->zs.avail_in == 0; }

void StreamCompressor::Input(const char* data, std::size_t size, bool last) {
  z_->zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z_->zs.avail_in = static_cast<uInt>(size);
  last_ = last;
}

std::size_t StreamCompressor::Output(char* out, std::size_t cap) {
  if (done_ || cap == 0 || NeedsInput()) return 0;
  z_->zs.next_out = reinterpret_cast<Bytef*>(out);
  z_->zs.avail_out = static_cast<uInt>(cap);
  const int rc = deflate(&z_->zs, last_ ? Z_FINISH : Z_NO_FLUSH);
  if (rc == Z_STREAM_END) {
    done_ = true;
  } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
    throw std::runtime_error("deflate failed");
  }
  return cap - z_->zs.avail_out;
}

}  // namespace web
