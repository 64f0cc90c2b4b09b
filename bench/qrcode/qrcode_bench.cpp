// TQRCode against libqrencode and qrcodegen, each encoding the same data to a finished matrix
// (automatic mask choice), plus our painting on its own. Compare the rows of one run:
//   Ours/<case> vs QrEncode/<case> and QrCodeGen/<case>.
#include "qrcode/MQRCode.h"

#include <benchmark/benchmark.h>
#include <qrcodegen/qrcodegen.hpp>
#include <qrencode.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using qrcode::TQRCode;

enum Case { kAddress = 0, kBytes40 = 1, kDigits40 = 2 };

// Each case's data is built once on first use. Fixed seeds make every run and every encoder see
// the same bytes, and the random byte case covers all 256 values, zero included.
const std::string& Data(int c) {
  static const std::string address = "https://192.168.1.20/m";
  static const std::string bytes = [] {
    std::mt19937 rng(1);
    std::string s(2953, '\0');
    for (char& ch : s) ch = static_cast<char>(rng() & 0xFF);
    return s;
  }();
  static const std::string digits = [] {
    std::mt19937 rng(2);
    std::string s(7089, '0');
    for (char& ch : s) ch = static_cast<char>('0' + rng() % 10);
    return s;
  }();
  // Any value other than the first two cases falls through to the digits.
  return c == kAddress ? address : c == kBytes40 ? bytes : digits;
}

// The address lets the encoder choose its version, and the other two cases are pinned to version
// 40. The symbol is left disabled here, so each benchmark turns it on only after its own settings
// are in place.
void Configure(TQRCode& q, int c) {
  q.SetSymbolEnabled(false);
  if (c == kAddress) {
    q.SetAutoVersion(true);
  } else {
    q.SetVersion(40);
  }
  q.SetEmode(c == kDigits40 ? qrcode::QR_EM_NUMERIC : qrcode::QR_EM_8BIT);
  q.SetEclevel(qrcode::QR_ECL_L);
}

// Encoding to the finished matrix: SymbolDebug builds every symbol and draws nothing.
void Ours(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  auto q = std::make_unique<TQRCode>();
  Configure(*q, c);
  q->SetSymbolDebug(true);
  q->SetSymbolEnabled(true);
  const std::string& data = Data(c);
  for (auto _ : state) {
    q->SetCode(data);
    // A failed encode marks the run as an error rather than timing a no-op, and reading the mask
    // keeps the result live.
    if (!q->SymbolDisped()) state.SkipWithError("not encoded");
    benchmark::DoNotOptimize(q->MasktypeR());
  }
}

// Encoding and painting at the system's magnification (3 pixels per module).
void OursPainted(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  auto q = std::make_unique<TQRCode>();
  Configure(*q, c);
  // Unlike Ours, debug stays off, so each SetCode also paints at 3 pixels per module in navy.
  // Reading one pixel keeps that work from being dropped.
  q->SetPxmag(3);
  q->SetSymbolColor(platform::clNavy);
  q->SetSymbolEnabled(true);
  const std::string& data = Data(c);
  for (auto _ : state) {
    q->SetCode(data);
    if (!q->SymbolDisped()) state.SkipWithError("not painted");
    benchmark::DoNotOptimize(q->Pixel(0, 0));
  }
}

void QrEncode(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const std::string& data = Data(c);
  // For libqrencode a version of 0 asks it to choose the version, matching the automatic choice
  // Configure makes for the address.
  const int version = c == kAddress ? 0 : 40;
  for (auto _ : state) {
    // The input is created and freed inside the loop, so its allocation is timed along with the
    // encoding.
    QRinput* input = QRinput_new2(version, QR_ECLEVEL_L);
    QRinput_append(input, c == kDigits40 ? QR_MODE_NUM : QR_MODE_8, static_cast<int>(data.size()),
                   reinterpret_cast<const unsigned char*>(data.data()));
    QRcode* code = QRcode_encodeInput(input);
    if (code == nullptr) state.SkipWithError("libqrencode failed");
    benchmark::DoNotOptimize(code);
    QRcode_free(code);
    QRinput_free(input);
  }
}

void QrCodeGen(benchmark::State& state) {
  const int c = static_cast<int>(state.range(0));
  const std::string& data = Data(c);
  // The byte copy is made once, outside the timed loop, so only segment building and encoding are
  // measured.
  const std::vector<std::uint8_t> bytes(data.begin(), data.end());
  const int minVersion = c == kAddress ? 1 : 40;
  for (auto _ : state) {
    const auto seg = c == kDigits40 ? qrcodegen::QrSegment::makeNumeric(data.c_str())
                                    : qrcodegen::QrSegment::makeBytes(bytes);
    // The version range is 1 to 40 for the address and exactly 40 otherwise. A mask of -1 selects
    // the mask automatically, and with no error-correction boost the level stays low like the
    // other two encoders.
    const auto code = qrcodegen::QrCode::encodeSegments({seg}, qrcodegen::QrCode::Ecc::LOW, minVersion, 40, -1, false);
    benchmark::DoNotOptimize(code.getMask());
  }
}

// Registers the three cases, with each row labelled by its case number.
void Cases(benchmark::internal::Benchmark* b) {
  b->ArgName("case")->Arg(kAddress)->Arg(kBytes40)->Arg(kDigits40);
}

BENCHMARK(Ours)->Apply(Cases);
BENCHMARK(QrEncode)->Apply(Cases);
BENCHMARK(QrCodeGen)->Apply(Cases);
BENCHMARK(OursPainted)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
