// The payload decoder on arbitrary input must never crash and must agree, with every engine the
// CPU offers, with the literal steps. The first byte picks how the rest becomes a payload: as it
// is, or as the inner text (wrapped in base64, optionally broken into lines), which is where
// prefixes, NULs and signatures matter; or repeated until it spans the decoder's slice
// boundaries (about 12 KB of inner text, 16 KB of payload).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReferenceDecoder.h"
#include "app/RecordingStore.h"

using orvane::store::detail::DecodeEngine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 5;
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode >= 3 && !rest.empty()) {
    const std::size_t target = (mode == 3 ? 12000 : 16000) + data[0] * 4u;
    std::string repeated;
    while (repeated.size() < target) repeated += rest;
    rest = repeated;
  }
  std::string payload;
  if (mode == 0 || mode == 4) {
    payload = rest;
  } else {
    const std::string wrapped = orvane::testing::PlainBase64Encode(rest);
    if (mode == 1 || mode == 3) {
      payload = wrapped;
    } else {
      for (std::size_t i = 0; i < wrapped.size(); ++i) {
        if (i % 76 == 75) payload += "\r\n";
        payload += wrapped[i];
      }
    }
  }
  const std::string expected = orvane::testing::ReferenceDecodeRecordingPayload(payload);
  for (const auto engine : {DecodeEngine::Auto, DecodeEngine::Scalar, DecodeEngine::Avx2, DecodeEngine::Avx512}) {
    if (!orvane::store::detail::EngineAvailable(engine)) continue;
    if (orvane::store::detail::DecodeRecordingPayloadWith(payload, engine) != expected) {
      std::fprintf(stderr, "decoder %d disagrees with the literal steps\n", static_cast<int>(engine));
      std::abort();
    }
  }
  return 0;
}
