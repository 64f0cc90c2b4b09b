// Parsing a recording's event (5 MB of base64 in one parameter) beside two peers on the same
// bytes: a copy of the body (memcpy, the floor) and a whole JSON tree (nlohmann::json::parse).
#include "web/Event.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

namespace {

const std::string& Body() {
  static const std::string body = [] {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rng(7);
    std::string payload(5 << 20, 'A');
    for (char& c : payload) c = alphabet[rng() & 63];
    return R"({"s":"0123456789abcdef0123456789abcdef","q":12,"n":"k3j4","c":"Audio","e":"audio","b":false,"p":{"mp3file":")" +
           payload + R"("}})";
  }();
  return body;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& body = Body();
  std::string out(body.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), body.data(), body.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_JsonTree(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ParseEventRequest(benchmark::State& state) {
  const std::string& body = Body();
  for (auto _ : state) {
    web::EventRequest r = web::ParseEventRequest(body);
    benchmark::DoNotOptimize(r.params.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_JsonTree);
BENCHMARK(BM_ParseEventRequest);
BENCHMARK_MAIN();
