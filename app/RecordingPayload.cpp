// Decoding a recording payload in one pass: the outer base64 text is decoded in slices into a
// small buffer that stays in the L1 cache, the "data:audio/mp3;base64," prefixes are cut out of
// that buffer, and the rest is decoded straight into the result, so the inner text never exists
// as a whole. Runs of clean base64 letters go through SIMD code chosen at run time.
//
// The text steps between the two decodings (reading the inner bytes as text, cutting at the
// first NUL, normalising line breaks, converting back to cp1252) reduce to this: only ASCII
// characters can be base64 letters or parts of a prefix, every other character is skipped but
// still interrupts a prefix, and a NUL ends the text. A UTF-16 inner text (after its signature)
// is the one case where bytes and characters differ; it takes a slower path.
#if defined(__x86_64__) || defined(__i386__)
#define ORVANE_X86_SIMD 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

#include "app/RecordingStore.h"

namespace orvane::store {
namespace {

using detail::DecodeEngine;

constexpr std::uint8_t kSkip = 0x80;
constexpr std::size_t kSlack = 64;

constexpr std::array<std::uint8_t, 256> MakeValues() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::uint8_t>(i);
    t['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}
constexpr std::array<std::uint8_t, 256> kValues = MakeValues();

// Decodes whole 4-letter groups of clean text from p, writing 3 bytes per group; stops at the
// first block holding anything but letters. Returns where it stopped. May write up to kSlack
// bytes past the decoded bytes, so every output buffer has that much room to spare. With
// sawColon given, sets it when a decoded byte is ":" (so the inner text's search for prefixes
// can skip the pieces that hold none).
using FastFn = const std::uint8_t* (*)(const std::uint8_t* p, const std::uint8_t* end,
                                       std::uint8_t*& out, bool* sawColon);

#if ORVANE_X86_SIMD
// Letters are told apart by the two nibbles of each byte: a byte is a letter when the bits the
// low nibble selects and those the high nibble selects have nothing in common; one more lookup
// by the high nibble gives the offset from the character to its value.
__attribute__((target("avx2"))) const std::uint8_t* FastAvx2(const std::uint8_t* p,
                                                             const std::uint8_t* end,
                                                             std::uint8_t*& out, bool* sawColon) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11,
                                         0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
                                         0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02,
                                         0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                                         0x10, 0x10);
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i mergePairs = _mm256_set1_epi32(0x01400140);
  const __m256i mergeQuads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i colon = _mm256_set1_epi8(':');
  __m256i colons = _mm256_setzero_si256();
  std::uint8_t* o = out;
  while (end - p >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lutLo, lo), _mm256_shuffle_epi8(lutHi, hi))) break;
    const __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    const __m256i v = _mm256_add_epi8(in, roll);
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(v, mergePairs), mergeQuads);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), lanes);
    colons = _mm256_or_si256(colons, _mm256_cmpeq_epi8(packed, colon));  // the unused 8 are 0
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm256_extracti128_si256(packed, 1));
    o += 24;
    p += 32;
  }
  if (sawColon != nullptr && !_mm256_testz_si256(colons, colons)) *sawColon = true;
  out = o;
  return p;
}

// The letters' values for bytes 0..127 (0x80 for the rest), as two 64-byte halves for vpermi2b.
constexpr std::array<std::uint8_t, 128> MakeLut() {
  std::array<std::uint8_t, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = kValues[i];
  return t;
}
alignas(64) constexpr std::array<std::uint8_t, 128> kLut = MakeLut();

constexpr std::array<std::uint8_t, 64> MakePackOrder() {
  std::array<std::uint8_t, 64> t{};
  for (int k = 0; k < 16; ++k) {
    for (int j = 0; j < 3; ++j) t[3 * k + j] = static_cast<std::uint8_t>(4 * k + 2 - j);
  }
  return t;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kPackOrder = MakePackOrder();

// Four blocks give 192 bytes: three whole vectors, each made of two blocks' merged groups.
// Output byte j of vector `part` is byte 64 * part + j of the four blocks' bytes in order.
constexpr std::array<std::uint8_t, 64> MakePack3(int part) {
  std::array<std::uint8_t, 64> t{};
  for (int j = 0; j < 64; ++j) {
    const int at = 64 * part + j;       // position among the 192 output bytes
    const int block = at / 48 - part;   // 0: the first source, 1: the second
    const int k = at % 48;
    t[j] = static_cast<std::uint8_t>((block << 6) | (4 * (k / 3) + 2 - k % 3));
  }
  return t;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kPack3a = MakePack3(0);
alignas(64) constexpr std::array<std::uint8_t, 64> kPack3b = MakePack3(1);
alignas(64) constexpr std::array<std::uint8_t, 64> kPack3c = MakePack3(2);

// How far ahead of the decoding the payload is asked into the cache.
constexpr std::uintptr_t kPrefetchAhead = 1024;

template <bool kWatchColon>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline const std::uint8_t* FastAvx512Impl(
    const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out, bool& sawColon) {
  const __m512i lutLo = _mm512_load_si512(kLut.data());
  const __m512i lutHi = _mm512_load_si512(kLut.data() + 64);
  const __m512i mergePairs = _mm512_set1_epi32(0x01400140);
  const __m512i mergeQuads = _mm512_set1_epi32(0x00011000);
  const __m512i order = _mm512_load_si512(kPackOrder.data());
  constexpr __mmask64 k48 = 0x0000FFFFFFFFFFFFull;
  const __m512i highBit = _mm512_set1_epi8(static_cast<char>(0x80));
  const __m512i colon = _mm512_set1_epi8(':');
  __mmask64 colons = 0;
  std::uint8_t* o = out;
  const __m512i pack0 = _mm512_load_si512(kPack3a.data());
  const __m512i pack1 = _mm512_load_si512(kPack3b.data());
  const __m512i pack2 = _mm512_load_si512(kPack3c.data());
  // Four blocks per step when all are clean: three whole-vector stores, one validity test.
  while (end - p >= 256) {
    // Addresses computed as integers: they may lie past the end of the text.
    const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead;
    for (std::uintptr_t line = 0; line < 256; line += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_T0);
    }
    const __m512i in0 = _mm512_loadu_si512(p);
    const __m512i in1 = _mm512_loadu_si512(p + 64);
    const __m512i in2 = _mm512_loadu_si512(p + 128);
    const __m512i in3 = _mm512_loadu_si512(p + 192);
    const __m512i v0 = _mm512_permutex2var_epi8(lutLo, in0, lutHi);
    const __m512i v1 = _mm512_permutex2var_epi8(lutLo, in1, lutHi);
    const __m512i v2 = _mm512_permutex2var_epi8(lutLo, in2, lutHi);
    const __m512i v3 = _mm512_permutex2var_epi8(lutLo, in3, lutHi);
    // A high bit anywhere (a byte from 0x80 up, or a byte that is no letter) spoils the step.
    const __m512i a = _mm512_ternarylogic_epi32(v0, v1, v2, 0xFE);
    const __m512i b = _mm512_ternarylogic_epi32(v3, in0, in1, 0xFE);
    const __m512i any = _mm512_ternarylogic_epi32(a, b, _mm512_or_si512(in2, in3), 0xFE);
    if (_mm512_test_epi8_mask(any, highBit) != 0) break;
    const __m512i m0 = _mm512_madd_epi16(_mm512_maddubs_epi16(v0, mergePairs), mergeQuads);
    const __m512i m1 = _mm512_madd_epi16(_mm512_maddubs_epi16(v1, mergePairs), mergeQuads);
    const __m512i m2 = _mm512_madd_epi16(_mm512_maddubs_epi16(v2, mergePairs), mergeQuads);
    const __m512i m3 = _mm512_madd_epi16(_mm512_maddubs_epi16(v3, mergePairs), mergeQuads);
    const __m512i o0 = _mm512_permutex2var_epi8(m0, pack0, m1);
    const __m512i o1 = _mm512_permutex2var_epi8(m1, pack1, m2);
    const __m512i o2 = _mm512_permutex2var_epi8(m2, pack2, m3);
    _mm512_storeu_si512(o, o0);
    _mm512_storeu_si512(o + 64, o1);
    _mm512_storeu_si512(o + 128, o2);
    if constexpr (kWatchColon) {
      colons |= _mm512_cmpeq_epi8_mask(o0, colon) | _mm512_cmpeq_epi8_mask(o1, colon) |
                _mm512_cmpeq_epi8_mask(o2, colon);
    }
    o += 192;
    p += 256;
  }
  while (end - p >= 64) {
    const __m512i in = _mm512_loadu_si512(p);
    const __m512i v = _mm512_permutex2var_epi8(lutLo, in, lutHi);
    if (_mm512_movepi8_mask(_mm512_or_si512(v, in)) != 0) break;
    const __m512i m = _mm512_madd_epi16(_mm512_maddubs_epi16(v, mergePairs), mergeQuads);
    const __m512i o0 = _mm512_maskz_permutexvar_epi8(k48, order, m);  // the unused 16 are 0
    _mm512_storeu_si512(o, o0);
    if constexpr (kWatchColon) colons |= _mm512_cmpeq_epi8_mask(o0, colon);
    o += 48;
    p += 64;
  }
  if (colons != 0) sawColon = true;
  out = o;
  return p;
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) const std::uint8_t* FastAvx512(
    const std::uint8_t* p, const std::uint8_t* end, std::uint8_t*& out, bool* sawColon) {
  bool unused = false;
  return sawColon != nullptr ? FastAvx512Impl<true>(p, end, out, *sawColon)
                             : FastAvx512Impl<false>(p, end, out, unused);
}

bool CpuHas(DecodeEngine engine) {
  __builtin_cpu_init();
  switch (engine) {
    case DecodeEngine::Avx2:
      return __builtin_cpu_supports("avx2");
    case DecodeEngine::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
    default:
      return true;
  }
}
#else
// Other processors decode with the scalar loop alone.
const std::uint8_t* FastAvx2(const std::uint8_t*, const std::uint8_t*, std::uint8_t*&, bool*) {
  return nullptr;
}
const std::uint8_t* FastAvx512(const std::uint8_t*, const std::uint8_t*, std::uint8_t*&, bool*) {
  return nullptr;
}
bool CpuHas(DecodeEngine engine) {
  return engine == DecodeEngine::Auto || engine == DecodeEngine::Scalar;
}
#endif

FastFn FastFor(DecodeEngine engine) {
  if (!CpuHas(engine)) return nullptr;
  switch (engine) {
    case DecodeEngine::Scalar:
      return nullptr;
    case DecodeEngine::Avx2:
      return FastAvx2;
    case DecodeEngine::Avx512:
      return FastAvx512;
    case DecodeEngine::Auto:
      break;
  }
  static const FastFn best = CpuHas(DecodeEngine::Avx512) ? FastAvx512
                             : CpuHas(DecodeEngine::Avx2) ? FastAvx2
                                                          : nullptr;
  return best;
}

// A lenient base64 bit stream: letters accumulate, everything else is passed over without
// restarting the grouping. The inner stream (kStopAtNul) ends for good at a NUL byte; the outer
// one notes whether it has written a ":" since the last ResetColon().
template <bool kStopAtNul>
class Base64Stream {
 public:
  Base64Stream(std::uint8_t* out, FastFn fast) : out_(out), fast_(fast) {}

  void Feed(const std::uint8_t* p, const std::uint8_t* end) {
    if (stopped_) return;
    // Locals, not members: the byte stores would otherwise force every member back to memory.
    std::uint8_t* out = out_;
    std::uint32_t acc = acc_;
    int n = n_;
    while (p < end) {
      // Scalar only until the grouping is whole again, or through the block the fast path
      // refused (or the short tail it left).
      const std::uint8_t* stop = fast_ != nullptr ? p : end;
      if (n == 0 && fast_ != nullptr) {
        p = fast_(p, end, out, kStopAtNul ? nullptr : &sawColon_);
        if (p == end) break;
        stop = end - p > 64 ? p + 64 : end;
      }
      while (p < end && (p < stop || n != 0)) {
        if (n == 0 && end - p >= 4) {
          const unsigned v0 = kValues[p[0]], v1 = kValues[p[1]], v2 = kValues[p[2]], v3 = kValues[p[3]];
          if (((v0 | v1 | v2 | v3) & kSkip) == 0) {
            const std::uint32_t group = v0 << 18 | v1 << 12 | v2 << 6 | v3;
            Put3(out, group);
            out += 3;
            p += 4;
            continue;
          }
        }
        const std::uint8_t c = *p++;
        const std::uint8_t v = kValues[c];
        if (v != kSkip) {
          acc = (acc << 6) | v;
          if (++n == 4) {
            Put3(out, acc);
            out += 3;
            n = 0;
            acc = 0;
          }
        } else if (kStopAtNul && c == 0) {
          stopped_ = true;
          p = end;
          break;
        }
      }
    }
    out_ = out;
    acc_ = acc;
    n_ = n;
  }

  // Writes what the last, incomplete group holds; returns the end of the output.
  std::uint8_t* Finish() {
    if (n_ == 2) {
      Put1(acc_ >> 4);
    } else if (n_ == 3) {
      Put1(acc_ >> 10);
      Put1(acc_ >> 2);
    }
    n_ = 0;
    return out_;
  }

  bool SawColon() const { return sawColon_; }
  void ResetColon() { sawColon_ = false; }

  std::uint8_t* Out() const { return out_; }
  // Continues the same bit stream into another output buffer.
  void Retarget(std::uint8_t* out) { out_ = out; }
  bool Stopped() const { return stopped_; }

 private:
  void Put3(std::uint8_t* out, std::uint32_t group) {
    const auto b0 = static_cast<std::uint8_t>(group >> 16);
    const auto b1 = static_cast<std::uint8_t>(group >> 8);
    const auto b2 = static_cast<std::uint8_t>(group);
    out[0] = b0;
    out[1] = b1;
    out[2] = b2;
    if constexpr (!kStopAtNul) sawColon_ |= b0 == ':' || b1 == ':' || b2 == ':';
  }
  void Put1(std::uint32_t bits) {
    const auto b = static_cast<std::uint8_t>(bits);
    *out_++ = b;
    if constexpr (!kStopAtNul) sawColon_ |= b == ':';
  }

  std::uint8_t* out_;
  FastFn fast_;
  std::uint32_t acc_ = 0;
  int n_ = 0;
  bool stopped_ = false;
  bool sawColon_ = false;
};

constexpr std::size_t kPrefixLen = kDataUrlPrefix.size();  // 22; ":" at index 4
static_assert(kPrefixLen == 22 && kDataUrlPrefix[4] == ':');

// The inner text: cuts out every prefix and decodes the rest. Text arrives in pieces in a
// buffer; the last kPrefixLen - 1 bytes of a piece are held back (moved to the buffer's front)
// since a prefix may start among them.
class InnerText {
 public:
  InnerText(std::uint8_t* out, FastFn fast) : stream_(out, fast) {}

  // buf[0, len) is the held-back text followed by the new text. Returns how many bytes are held
  // back, now at buf's front. Without mayHoldColon no prefix is looked for.
  std::size_t Process(std::uint8_t* buf, std::size_t len, bool final, bool mayHoldColon = true) {
    std::size_t pos = 0;
    std::size_t colonFrom = mayHoldColon ? 4 : len;
    while (colonFrom < len && !stream_.Stopped()) {
      const void* hit = std::memchr(buf + colonFrom, ':', len - colonFrom);
      if (hit == nullptr) break;
      const std::size_t colon = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buf);
      const std::size_t start = colon - 4;
      if (start + kPrefixLen > len) break;  // held back, or no room left for one
      if (std::memcmp(buf + start, kDataUrlPrefix.data(), kPrefixLen) == 0) {
        stream_.Feed(buf + pos, buf + start);
        pos = start + kPrefixLen;
        colonFrom = pos + 4;
      } else {
        colonFrom = colon + 1;
      }
    }
    if (stream_.Stopped()) return 0;
    std::size_t upTo = len;
    if (!final) upTo = std::max(pos, len >= kPrefixLen - 1 ? len - (kPrefixLen - 1) : 0);
    stream_.Feed(buf + pos, buf + upTo);
    const std::size_t held = len - upTo;
    std::memmove(buf, buf + upTo, held);
    return held;
  }

  std::uint8_t* Finish() { return stream_.Finish(); }
  // A NUL has ended the text: nothing further can change the result.
  bool Done() const { return stream_.Stopped(); }

 private:
  Base64Stream<true> stream_;
};

constexpr std::size_t kSlice = 16 * 1024;  // outer text per step; its bytes stay in L1

std::size_t OutputBound(std::size_t payloadSize) { return payloadSize / 16 * 9 + 9; }

// The inner bytes read as UTF-16 (after the 2-byte signature): each character becomes its
// ASCII byte or one non-ASCII stand-in; a NUL character ends the text; an odd last byte is
// no character.
std::string Utf16AsBytes(const std::uint8_t* p, std::size_t len, bool bigEndian) {
  std::string text;
  text.reserve(len / 2);
  for (std::size_t i = 2; i + 1 < len; i += 2) {
    const unsigned unit = bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    if (unit == 0) break;
    text += static_cast<char>(unit < 0x80 ? unit : 0x80);
  }
  return text;
}

std::string DecodeUtf16Payload(std::string_view payload, FastFn fast) {
  std::string inner(payload.size() / 4 * 3 + 3 + kSlack, '\0');
  Base64Stream<false> outer(reinterpret_cast<std::uint8_t*>(inner.data()), fast);
  const auto* in = reinterpret_cast<const std::uint8_t*>(payload.data());
  outer.Feed(in, in + payload.size());
  inner.resize(static_cast<std::size_t>(outer.Finish() - reinterpret_cast<std::uint8_t*>(inner.data())));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(inner.data());
  std::string text = Utf16AsBytes(bytes, inner.size(), bytes[0] == 0xFE);
  std::string result(OutputBound(text.size() * 4 / 3 + 4) + kSlack, '\0');
  InnerText decoder(reinterpret_cast<std::uint8_t*>(result.data()), fast);
  decoder.Process(reinterpret_cast<std::uint8_t*>(text.data()), text.size(), true);
  result.resize(static_cast<std::size_t>(decoder.Finish() - reinterpret_cast<std::uint8_t*>(result.data())));
  return result;
}

// Decodes into `dest`, which has room for OutputBound(payload.size()) + kSlack bytes; returns
// the end of the MP3 bytes, or nullptr when the inner text turns out to be UTF-16.
std::uint8_t* DecodeInto(std::string_view payload, FastFn fast, std::uint8_t* dest) {
  InnerText inner(dest, fast);
  alignas(64) std::uint8_t buf[kPrefixLen + kSlice / 4 * 3 + 4 + kSlack];
  std::size_t held = 0;
  bool checkedSignature = false;
  Base64Stream<false> outer(buf, fast);
  const auto* in = reinterpret_cast<const std::uint8_t*>(payload.data());
  const auto* const inEnd = in + payload.size();
  bool final = false;
  while (!final) {
    const std::uint8_t* sliceEnd = inEnd - in > static_cast<std::ptrdiff_t>(kSlice) ? in + kSlice : inEnd;
    outer.Retarget(buf + held);
    outer.ResetColon();
    outer.Feed(in, sliceEnd);
    in = sliceEnd;
    final = in == inEnd;
    std::uint8_t* filled = final ? outer.Finish() : outer.Out();
    const std::size_t len = static_cast<std::size_t>(filled - buf);
    if (!checkedSignature) {
      if (len < 2 && !final) {
        held = len;
        continue;
      }
      checkedSignature = true;
      if (len >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) {
        return nullptr;
      }
    }
    const bool mayHoldColon = outer.SawColon() || std::memchr(buf, ':', std::min(held, len)) != nullptr;
    held = inner.Process(buf, len, final, mayHoldColon);
    if (inner.Done()) break;
  }
  return inner.Finish();
}

std::string Decode(std::string_view payload, FastFn fast) {
  std::string result;
  bool utf16 = false;
  const auto fill = [&](char* data, std::size_t) -> std::size_t {
    auto* dest = reinterpret_cast<std::uint8_t*>(data);
    const std::uint8_t* end = DecodeInto(payload, fast, dest);
    utf16 = end == nullptr;
    return utf16 ? 0 : static_cast<std::size_t>(end - dest);
  };
  const std::size_t room = OutputBound(payload.size()) + kSlack;
#if defined(__cpp_lib_string_resize_and_overwrite)
  // The decoder writes every byte it keeps: filling the room with zeros first would cost a
  // quarter of the whole decoding time.
  result.resize_and_overwrite(room, fill);
#else
  result.resize(room);
  result.resize(fill(result.data(), room));
#endif
  if (utf16) return DecodeUtf16Payload(payload, fast);
  return result;  // moved, not copied (a conditional expression here would copy)
}

}  // namespace

std::string DecodeRecordingPayload(std::string_view payload) {
  return Decode(payload, FastFor(DecodeEngine::Auto));
}

namespace detail {

bool EngineAvailable(DecodeEngine engine) { return CpuHas(engine); }

std::string DecodeRecordingPayloadWith(std::string_view payload, DecodeEngine engine) {
  return Decode(payload, FastFor(engine));
}

}  // namespace detail
}  // namespace orvane::store
