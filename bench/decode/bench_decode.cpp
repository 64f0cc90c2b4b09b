// Decoding a recording payload against memcpy of the same number of MP3 bytes, side by side in
// one run. Prints GB/s of MP3 bytes and the ratio to memcpy at each size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/RecordingStore.h"

namespace {

using orvane::store::detail::DecodeEngine;

// Sizes of the MP3 data in bytes (100 << 10 is 102400); each benchmark is registered at each size,
// so every decoder row has a memcpy row with the same size suffix.
const std::vector<std::int64_t> kSizes = {100 << 10, 2 << 20, 20 << 20};

// Standard Base64 with '=' padding, three bytes to four letters: 4 input bytes give one full group
// plus a one-byte tail ("xx=="), 8 letters, which matches the reserve (4 + 2) / 3 * 4 = 8.
std::string Base64(const std::string& bytes) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 | static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kLetters[v >> s & 63];
  }
  // One or two bytes are left over: they are packed high into v, and the missing letters become
  // '='.
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kLetters[v >> 18 & 63];
    out += kLetters[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kLetters[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// Compressed audio looks like random bytes; the payload is what a browser sends.
const std::string& Mp3(std::int64_t size) {
  // Seeded with the size, so each size yields the same bytes on every call and every run; the
  // cache builds them only once.
  static std::map<std::int64_t, std::string> cache;
  auto& s = cache[size];
  if (s.empty()) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(size));
    s.resize(static_cast<std::size_t>(size));
    for (auto& b : s) b = static_cast<char>(rng());
  }
  return s;
}

const std::string& Payload(std::int64_t size) {
  static std::map<std::int64_t, std::string> cache;
  auto& s = cache[size];
  // The data URL carrying the Base64 MP3 is itself Base64-encoded, so the decoder must undo both
  // layers to give back the raw MP3 bytes.
  if (s.empty()) s = Base64("data:audio/mp3;base64," + Base64(Mp3(size)));
  return s;
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& src = Mp3(state.range(0));
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Counted as MP3 bytes, as in the decode runs, so the two rates can be divided.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Decode(benchmark::State& state, DecodeEngine engine) {
  // An engine this CPU lacks ends with an error; the reporter skips error runs, so it gets no row
  // in the table.
  if (!orvane::store::detail::EngineAvailable(engine)) {
    state.SkipWithError("not on this CPU");
    return;
  }
  const std::string& payload = Payload(state.range(0));
  // Checked once, outside the timed loop: a decoder with wrong output is never timed.
  if (orvane::store::detail::DecodeRecordingPayloadWith(payload, engine) != Mp3(state.range(0))) {
    state.SkipWithError("wrong result");
    return;
  }
  for (auto _ : state) {
    std::string mp3 = orvane::store::detail::DecodeRecordingPayloadWith(payload, engine);
    benchmark::DoNotOptimize(mp3.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Collects every run's rate so that the ratios can be printed once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the median stands for the benchmark; otherwise the single run.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Only single runs and median aggregates are used; means and deviations are ignored.
      if (!median && run.run_type != Run::RT_Iteration) continue;
      // A median that is already stored is not replaced by a single run of the same name.
      if (!median && medians_.count(run.run_name.str()) != 0) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      rates_[run.run_name.str()] = it->second.value;
      if (median) medians_.insert(run.run_name.str());
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "decoder", "MP3 bytes", "GB/s (1e9)", "memcpy");
    for (const auto& [name, rate] : rates_) {
      // Splits at the last slash, so "BM_DecodeAvx2/102400" gives the row name "BM_DecodeAvx2" and
      // the size "102400", whose peer is "BM_Memcpy/102400"; a ratio of 0.50x means half as fast
      // as memcpy.
      const auto slash = name.rfind('/');
      const std::string size = name.substr(slash + 1);
      const auto peer = rates_.find("BM_Memcpy/" + size);
      if (name.rfind("BM_Memcpy", 0) == 0 || peer == rates_.end()) continue;
      std::printf("%-28s %12s %12.2f %7.2fx\n", name.substr(0, slash).c_str(), size.c_str(), rate / 1e9,
                  rate / peer->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto size : kSizes) {
    // Builds each payload before any benchmark runs, so the double encoding is not paid inside one
    // benchmark's setup.
    Payload(size);
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Arg(size);
    benchmark::RegisterBenchmark("BM_Decode", BM_Decode, DecodeEngine::Auto)->Arg(size);
    benchmark::RegisterBenchmark("BM_DecodeAvx512", BM_Decode, DecodeEngine::Avx512)->Arg(size);
    benchmark::RegisterBenchmark("BM_DecodeAvx2", BM_Decode, DecodeEngine::Avx2)->Arg(size);
    benchmark::RegisterBenchmark("BM_DecodeScalar", BM_Decode, DecodeEngine::Scalar)->Arg(size);
  }
  // Registration comes first, so command-line filters can select among the benchmarks.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
