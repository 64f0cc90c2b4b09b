// The payload decoder on arbitrary input must never crash and must agree, with every engine the
// CPU offers, with the literal steps. The first byte picks how the rest becomes a payload: as it
// is, or as the inner text (wrapped in base64, optionally broken into lines), which is where
// prefixes, NULs and signatures matter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReferenceDecoder.h"
#include "app/RecordingStore.h"

using orvane::store::detail::DecodeEngine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string payload;
  if (mode == 0) {
    payload = rest;
  } else {
    const std::string wrapped = orvane::testing::PlainBase64Encode(rest);
    if (mode == 1) {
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
