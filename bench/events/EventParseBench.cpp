// Parsing a recording's event (5 MB of base64 in one parameter) beside two peers on the same
// bytes: a copy of the body (memcpy, the floor) and a whole JSON tree (nlohmann::json::parse).
// Then 1.2 MB events in 1, 256 (the most allowed) and 100,000 parameters, distinct (refused at
// the 257th) or all of one name: bytes per second side by side.
#include "web/forms/Event.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <stdexcept>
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

// An event of about 1.2 MB in `count` parameters, `distinct` names or one.
std::string ParamsBody(std::size_t count, bool distinct) {
  std::string body = R"({"s":"0123456789abcdef0123456789abcdef","q":12,"n":"k3j4","c":"Audio","e":"x","p":{)";
  const std::size_t value = 1200000 / count;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += "\"k" + (distinct ? std::to_string(i) : std::string()) + "\":\"" + std::string(value, 'Q') + '"';
  }
  return body + "}}";
}

void BM_Params(benchmark::State& state) {
  const std::string body = ParamsBody(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    try {
      web::EventRequest r = web::ParseEventRequest(body);
      benchmark::DoNotOptimize(r.params.data());
    } catch (const std::invalid_argument&) {
      // Too many parameters: refused.
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

}  // namespace

BENCHMARK(BM_Params)->ArgNames({"params", "distinct"})->Args({1, 1})->Args({256, 1})->Args({100000, 1})->Args({100000, 0});
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_JsonTree);
BENCHMARK(BM_ParseEventRequest);
BENCHMARK_MAIN();
