// Data codewords, error-correction codewords and interleaving.
#include "QRCodeProbe.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace qrcode {
namespace {

std::vector<int> Hex(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> out;
  std::string tok;
  while (in >> tok) out.push_back(std::stoi(tok, nullptr, 16));
  return out;
}

// Pads a codeword list with EC 11 EC 11 ... to n codewords.
std::vector<int> Padded(std::vector<int> head, int n) {
  for (bool first = true; static_cast<int>(head.size()) < n; first = !first) head.push_back(first ? 0xEC : 0x11);
  return head;
}

const std::string kAddress = "https://192.168.0.10/m";

struct DataCase {
  const char* name;
  std::string data;
  int version;
  int emode;  // -1 automatic
  std::vector<int> expected;  // empty: the encoder returns -1
};

class DataCodewords : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataCodewords, MatchVectors) {
  const DataCase& c = GetParam();
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.Load(c.data, c.version, QR_ECL_L, c.emode);
  const int rc = c.emode == -1 ? p.EncodeA() : p.EncodeM();
  if (c.expected.empty()) {
    EXPECT_EQ(rc, -1);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(p.Dataword(), c.expected);
}

const std::vector<int> kAddressWords =
    Hex("41 66 87 47 47 07 33 A2 F2 F3 13 93 22 E3 13 63 82 E3 02 E3 13 02 F6 D0 EC 11 EC 11 EC 11 EC 11 EC 11");

INSTANTIATE_TEST_SUITE_P(
    Vectors, DataCodewords,
    ::testing::Values(
        DataCase{"AddressFixed8bit", kAddress, 2, QR_EM_8BIT, kAddressWords},
        DataCase{"AddressAutomatic", kAddress, 2, -1, kAddressWords},
        DataCase{"AddressTooLongV1Fixed", kAddress, 1, QR_EM_8BIT, {}},
        DataCase{"AddressTooLongV1Auto", kAddress, 1, -1, {}},
        DataCase{"DigitsMergedIntoAlnum", "1234ABC", 1, -1, Padded(Hex("20 38 2F 11 67 34 C0"), 19)},
        DataCase{"AlnumThenNumeric", "ABCDEF1234567", 1, -1, Padded(Hex("20 31 CD 45 2A 14 40 71 ED C8 70"), 19)},
        DataCase{"NumericByteNumeric", "12345abcde67890", 1, -1,
                 Padded(Hex("10 14 7B 5A 80 AC 2C 4C 6C 8C A2 02 D4 D6 80"), 19)},
        DataCase{"TwoByteSegmentsThenAlnum", "Hello, World! 2024", 2, -1,
                 Padded(Hex("40 64 86 56 C6 C6 F2 C4 07 20 57 6F 72 6C 64 21 20 2E 56 00 42 00"), 34)},
        DataCase{"HelloTooLongV1", "Hello, World! 2024", 1, -1, {}},
        DataCase{"KanjiThenNumeric", "\x93\xFA\x96\x7B" "123", 1, -1,
                 Padded(Hex("80 27 1D 3F EC 40 31 EC 00"), 19)},
        DataCase{"EbC0AutomaticIsByte", "\xEB\xC0", 1, -1, Padded(Hex("40 2E BC 00"), 19)},
        DataCase{"EbC0FixedKanjiFails", "\xEB\xC0", 1, QR_EM_KANJI, {}},
        DataCase{"EmptyAutomatic", "", 1, -1, Padded(Hex("00"), 19)},
        DataCase{"EmptyFixedNumeric", "", 1, QR_EM_NUMERIC, Padded(Hex("10 00 00"), 19)},
        DataCase{"LowerCaseInAlnumFails", "ABc", 1, QR_EM_ALNUM, {}},
        DataCase{"SpaceInNumericFails", "12 3", 1, QR_EM_NUMERIC, {}},
        DataCase{"OddKanjiFails", "\x93\xFA\x96", 1, QR_EM_KANJI, {}},
        DataCase{"BadKanjiLeadFails", "\x41\x40", 1, QR_EM_KANJI, {}}),
    [](const ::testing::TestParamInfo<DataCase>& tpi) { return std::string(tpi.param.name); });

TEST(DataCodewords, ShortTerminatorAndNoPadWhenFull) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  // 17 bytes at 1-L: 4 + 8 + 136 = 148 of 152 bits; the terminator fills the last 4 bits.
  p.Load(std::string(17, 'a'), 1, QR_ECL_L, QR_EM_8BIT);
  ASSERT_EQ(p.EncodeM(), 0);
  EXPECT_EQ(p.Dataword().back(), 0x10);
  // 41 digits: 4 + 10 + 137 = 151 bits; a terminator of one bit, no pad codeword.
  p.Load(std::string(41, '7'), 1, QR_ECL_L, QR_EM_NUMERIC);
  ASSERT_EQ(p.EncodeM(), 0);
  const auto d = p.Dataword();
  EXPECT_EQ(d.back() & 0x01, 0);
  EXPECT_NE(d.back(), 0xEC);
  EXPECT_NE(d.back(), 0x11);
  // 42 digits need 4 + 10 + 140 = 154 bits: too long.
  p.Load(std::string(42, '7'), 1, QR_ECL_L, QR_EM_NUMERIC);
  EXPECT_EQ(p.EncodeM(), -1);
}

TEST(DataCodewords, TerminatorShortensToTheBitsLeft) {
  // Symbols that leave 3, 1 and 0 bits after the data: the terminator takes only those, no pad
  // follows, and the writer stops exactly at the end of the data codewords.
  struct Case {
    std::string data;
    int level;
    int emode;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {"ABCDEFGHIJKLMNOP", QR_ECL_Q, QR_EM_ALNUM, Hex("20 81 CD 45 2A 15 70 B3 D7 32 FD 62 88")},
      {"HTTPS://192.168.100.200/M", QR_ECL_L, QR_EM_ALNUM,
       Hex("20 CB 1A A6 54 63 DD 03 61 08 0C CC 90 2D 05 41 68 15 AC")},
      {"3141592653589793238462643383279502", QR_ECL_M, QR_EM_NUMERIC,
       Hex("10 89 3A 27 D0 95 9B D3 50 F4 E4 21 52 51 FB 62")},
      {std::string(17, 'a'), QR_ECL_L, QR_EM_8BIT, {}},  // exactly the 4 terminator bits left
  };
  for (const Case& c : cases) {
    auto q = std::make_unique<TQRCode>();
    TQRCodeProbe p{*q};
    p.Load(c.data, 1, c.level, c.emode);
    ASSERT_EQ(p.EncodeM(), 0) << c.data;
    if (!c.expected.empty()) {
      EXPECT_EQ(p.Dataword(), c.expected) << c.data;
    }
    EXPECT_EQ(p.BitsWritten(), p.DataWords() * 8) << c.data;
  }
}

TEST(DataCodewords, KanjiBoundaries) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  int mode = -1;
  // A lead byte at the end, or before a byte that is no trail byte, is an 8-bit byte.
  EXPECT_EQ(p.GetSourceRegion("\x81\x7F\x81\x40", mode), 2);
  EXPECT_EQ(mode, QR_EM_8BIT);
  EXPECT_EQ(p.GetSourceRegion("\x81\x40", mode), 2);
  EXPECT_EQ(mode, QR_EM_KANJI);
  EXPECT_EQ(p.GetSourceRegion("\x81", mode), 1);
  EXPECT_EQ(mode, QR_EM_8BIT);
  // EB BF is the highest Kanji value, 8191.
  p.Load("\xEB\xBF", 1, QR_ECL_L, QR_EM_KANJI);
  ASSERT_EQ(p.EncodeM(), 0);
  const auto d = p.Dataword();
  // 1000, count 00000001, then 13 ones.
  EXPECT_EQ(d[0], 0x80);
  EXPECT_EQ(d[1], 0x1F);
  EXPECT_EQ(d[2], 0xFF);
}

TEST(DataCodewords, StructuredAppendHeaderAndEmodeR) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.Load("AB", 1, QR_ECL_L, -1, qrConnect);
  p.SetStructure(2, 3, 0x5A);
  ASSERT_EQ(p.EncodeA(), 0);
  EXPECT_EQ(p.Dataword(), Padded(Hex("31 25 A2 01 1C D0"), 19));
  EXPECT_EQ(p.EmodeR(), QR_EM_ALNUM);
  // Empty data leaves -1; a failed encoding keeps the earlier value.
  p.Load("", 1, QR_ECL_L, -1);
  ASSERT_EQ(p.EncodeA(), 0);
  EXPECT_EQ(p.EmodeR(), -1);
  p.Load("12345abcde67890", 1, QR_ECL_L, -1);
  ASSERT_EQ(p.EncodeA(), 0);
  EXPECT_EQ(p.EmodeR(), QR_EM_NUMERIC);
  p.Load(kAddress, 1, QR_ECL_L, -1);
  EXPECT_EQ(p.EncodeA(), -1);
  EXPECT_EQ(p.EmodeR(), QR_EM_NUMERIC);
}

TEST(ErrorCorrection, BlockVectors) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.Load("", 2, QR_ECL_L, QR_EM_8BIT);
  p.SetDataword(kAddressWords);
  p.ComputeEC();
  const auto ec = Hex("CD 24 62 71 03 AF DD 04 8A 49");
  EXPECT_EQ(p.Ecword(10), ec);
  p.MakeCodeWord();
  std::vector<int> all = kAddressWords;
  all.insert(all.end(), ec.begin(), ec.end());
  EXPECT_EQ(p.Codeword(), all);

  p.Load("", 1, QR_ECL_L, QR_EM_8BIT);
  p.SetDataword(Padded(Hex("20 38 2F 11 67 34 C0"), 19));
  p.ComputeEC();
  EXPECT_EQ(p.Ecword(7), Hex("B1 B9 C6 06 BE 4D 8E"));

  // All-zero data, also where a block has more EC than data codewords (1-H: 9 and 17).
  p.Load("", 1, QR_ECL_H, QR_EM_8BIT);
  p.SetDataword(std::vector<int>(9, 0));
  p.ComputeEC();
  EXPECT_EQ(p.Ecword(17), std::vector<int>(17, 0));
}

TEST(ErrorCorrection, InterleavingOrder) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  // 5-Q: blocks of 15, 15, 16, 16 data codewords and 18 EC each. Number the data codewords by
  // their index; the EC codewords are checked through their positions in ecword.
  p.Load("", 5, QR_ECL_Q, QR_EM_8BIT);
  std::vector<int> data(62);
  for (int i = 0; i < 62; ++i) data[i] = i;
  p.SetDataword(data);
  p.ComputeEC();
  p.MakeCodeWord();
  const auto cw = p.Codeword();
  ASSERT_EQ(cw.size(), 134u);
  std::vector<int> expectData;
  for (int i = 0; i < 15; ++i)
    for (int start : {0, 15, 30, 46}) expectData.push_back(start + i);
  expectData.push_back(45);
  expectData.push_back(61);
  EXPECT_EQ(std::vector<int>(cw.begin(), cw.begin() + 62), expectData);
  const auto ec = p.Ecword(72);
  std::vector<int> expectEc;
  for (int i = 0; i < 18; ++i)
    for (int start : {0, 18, 36, 54}) expectEc.push_back(ec[start + i]);
  EXPECT_EQ(std::vector<int>(cw.begin() + 62, cw.end()), expectEc);

  // 40-L: 19 blocks of 118 and 6 of 119; every codeword appears once.
  p.Load("", 40, QR_ECL_L, QR_EM_8BIT);
  std::vector<int> big(2956);
  for (int i = 0; i < 2956; ++i) big[i] = i % 251;
  p.SetDataword(big);
  p.ComputeEC();
  p.MakeCodeWord();
  const auto cw40 = p.Codeword();
  ASSERT_EQ(cw40.size(), 3706u);
  EXPECT_EQ(cw40[0], big[0]);
  EXPECT_EQ(cw40[1], big[118]);
  EXPECT_EQ(cw40[25 * 118], big[19 * 118 + 118]);  // last column: the long blocks only
  EXPECT_EQ(cw40[2955], big[2955]);
}

}  // namespace
}  // namespace qrcode
