// Division of the data over symbols, parity, version choice, Capacity and Offset.
#include "QRCodeProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace qrcode {
namespace {

struct DivisionCase {
  int len;
  int count;
  TQRMode mode;
  std::vector<int> offsets;
  TQRMode modeAfter;
};

// Each row runs SetLen with len bytes, count symbols and a mode, then CheckOffset, and expects
// boundaries Offset(0)..Offset(Count) and the mode that results; an empty offsets list checks only
// the last boundary.
TEST(Division, SlicesAndMode) {
  // The rows show CheckOffset's corrections. A count above len is cut to len, so 10 bytes in 12
  // symbols become ten one-byte slices. Len 0 leaves one empty slice in qrSingle. 50 bytes in five
  // slices turn qrSingle into qrConnect. 40 bytes in 20 slices end in qrPlus.
  const DivisionCase cases[] = {
      {10, 4, qrConnect, {0, 3, 6, 9, 10}, qrConnect},
      {10, 6, qrConnect, {0, 1, 2, 3, 4, 5, 10}, qrConnect},
      {10, 3, qrConnect, {0, 4, 8, 10}, qrConnect},
      {10, 12, qrConnect, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, qrConnect},
      {9, 3, qrConnect, {0, 3, 6, 9}, qrConnect},
      {0, 1, qrSingle, {0, 0}, qrSingle},
      {0, 5, qrConnect, {0, 0}, qrSingle},
      {50, 5, qrSingle, {0, 10, 20, 30, 40, 50}, qrConnect},
      {50, 5, qrPlus, {0, 10, 20, 30, 40, 50}, qrPlus},
      {40, 20, qrConnect, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40}, qrPlus},
      {12, 20, qrSingle, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, qrConnect},
      {3000, 1024, qrPlus, {}, qrPlus},
  };
  for (const DivisionCase& c : cases) {
    // A fresh object per row, so no division or mode carries over from the previous row.
    auto q = std::make_unique<TQRCode>();
    TQRCodeProbe p{*q};
    p.SetLen(c.len, c.count, c.mode);
    p.CheckOffset();
    SCOPED_TRACE(testing::Message() << "len " << c.len << " count " << c.count);
    if (!c.offsets.empty()) {
      // Count slices have Count + 1 boundaries, so the length of the expected list also fixes the
      // Count that CheckOffset must leave.
      ASSERT_EQ(q->Count() + 1, static_cast<int>(c.offsets.size()));
      for (int k = 0; k <= q->Count(); ++k) EXPECT_EQ(q->Offset(k), c.offsets[k]) << k;
    } else {
      // For the large row only the closing boundary is checked: it must equal the data length,
      // 3000.
      EXPECT_EQ(q->Offset(q->Count()), c.len);
    }
    EXPECT_EQ(q->Mode(), c.modeAfter);
    // CheckParity throws on an inconsistent division (see InconsistentStateIsReported), so no
    // throw confirms the state CheckOffset produced.
    EXPECT_NO_THROW(p.CheckParity());
  }
}

TEST(Division, DoubleByteCharactersStayWhole) {
  struct Case {
    std::vector<std::uint8_t> data;
    int count;
    bool shiftJis;
    std::vector<int> offsets;
  };
  // In the first row the boundary at 2 would fall between 0x82 and 0xA0, which Shift JIS treats as
  // one character, so it moves back to 1. Without that code page the boundary stays at 2. The
  // third row shows a single double-byte character cannot be split at all.
  const Case cases[] = {
      {{0x41, 0x82, 0xA0, 0x42}, 2, true, {0, 1, 4}},
      {{0x41, 0x82, 0xA0, 0x42}, 2, false, {0, 2, 4}},
      {{0x82, 0xA0}, 2, true, {0, 2}},
      {{0x82, 0xA0}, 2, false, {0, 1, 2}},
      // Moved forward: the boundary cannot move back without emptying the first slice.
      {{0x82, 0xA0, 0x41, 0x42}, 4, true, {0, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto q = std::make_unique<TQRCode>();
    if (c.shiftJis) q->SetAnsiCodePage(TAnsiCodePage::ShiftJIS());
    TQRCodeProbe p{*q};
    p.SetData(c.data);
    p.SetCount(c.count);
    p.SetMode(qrConnect);
    p.CheckOffset();
    ASSERT_EQ(q->Count() + 1, static_cast<int>(c.offsets.size()));
    for (int k = 0; k <= q->Count(); ++k) EXPECT_EQ(q->Offset(k), c.offsets[k]);
    // When the division collapses to one slice, as in the third row, the mode falls back to
    // qrSingle.
    if (q->Count() == 1) {
      EXPECT_EQ(q->Mode(), qrSingle);
    }
  }
  EXPECT_EQ(StrByteType(reinterpret_cast<const std::uint8_t*>("\x82\x82\xA0"), 2, TAnsiCodePage::ShiftJIS()),
            mbSingleByte);  // two lead bytes before it: the second one was a trail byte
  // Under Windows-1252 every byte is single, so 0xA0 after 0x82 is not a trail byte.
  EXPECT_EQ(StrByteType(reinterpret_cast<const std::uint8_t*>("\x82\xA0"), 1, TAnsiCodePage::Windows1252()),
            mbSingleByte);
}

TEST(Division, Parity) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  p.SetData({0x41, 0x42});
  p.SetCount(2);
  p.SetMode(qrConnect);
  p.CheckOffset();
  p.CheckParity();
  // 0x41 XOR 0x42 = 0x03.
  EXPECT_EQ(q->Parity(), 0x03);
  // qrPlus keeps the earlier value.
  p.SetData({0x10, 0x20});
  // The XOR of the new bytes would be 0x30, so still reading 0x03 shows the earlier parity was
  // kept.
  p.SetMode(qrPlus);
  p.CheckOffset();
  p.CheckParity();
  EXPECT_EQ(q->Parity(), 0x03);
}

TEST(Division, InconsistentStateIsReported) {
  struct Case {
    const char* message;
    std::function<void(TQRCodeProbe&)> spoil;
  };
  // CheckParity's checks, as the rows show: boundaries must rise strictly (index 3 is named when
  // it equals index 2), start at 0 and end at the length, 20. Count 0, 1 and 21 are refused for
  // these 20 bytes in qrConnect, as are mode value 7 and column 0.
  const Case cases[] = {
      {"Illegal Offset[3] : 17", [](TQRCodeProbe& p) { p.Offsets()[2] = 17; p.Offsets()[3] = 17; }},
      {"Illegal Offset[0] : 1", [](TQRCodeProbe& p) { p.Offsets()[0] = 1; }},
      {"Illegal Offset[4] : 19", [](TQRCodeProbe& p) { p.Offsets()[4] = 19; }},
      {"Illegal Count : 0", [](TQRCodeProbe& p) { p.SetCount(0); }},
      {"Illegal Count : 1", [](TQRCodeProbe& p) { p.SetCount(1); }},
      {"Illegal Count : 21", [](TQRCodeProbe& p) { p.SetCount(21); }},
      {"Illegal Mode : 7", [](TQRCodeProbe& p) { p.SetMode(static_cast<TQRMode>(7)); }},
      {"Illegal Column : 0", [](TQRCodeProbe& p) { p.SetColumnField(0); }},
  };
  for (const Case& c : cases) {
    auto q = std::make_unique<TQRCode>();
    TQRCodeProbe p{*q};
    p.SetLen(20, 4, qrConnect);
    p.CheckOffset();  // 0, 5, 10, 15, 20
    c.spoil(p);
    try {
      p.CheckParity();
      // Reached only when CheckParity did not throw for the spoiled state.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Division, VersionCapacityAndOffset) {
  auto q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
  EXPECT_EQ(p.GetVersion(), 1);  // Len 0
  p.SetLen(20, 1, qrSingle);
  EXPECT_EQ(p.GetVersion(), 1);  // alphanumeric column before any encoding
  // The same 20 bytes in the 8-bit column need version 2.
  p.SetEmodeR(QR_EM_8BIT);
  EXPECT_EQ(p.GetVersion(), 2);
  // 8000 bytes give the top version, 40.
  p.SetLen(8000, 1, qrSingle);
  EXPECT_EQ(p.GetVersion(), 40);

  q->SetSymbolEnabled(false);
  q->SetVersion(2);
  q->SetEmode(QR_EM_8BIT);
  q->SetCount(3);
  // With symbols off, version 2, 8-bit and three symbols, Capacity reports 96, that is 32 bytes
  // per symbol.
  EXPECT_EQ(q->Capacity(), 96);

  p.SetLen(10, 4, qrConnect);
  p.CheckOffset();
  EXPECT_EQ(q->Offset(4), 10);
  // Offset accepts 0..Count, here 0..4, so -1 and 5 throw ERangeError naming that range.
  for (int bad : {-1, 5}) {
    try {
      (void)q->Offset(bad);
      ADD_FAILURE() << bad;
    } catch (const ERangeError& e) {
      EXPECT_EQ(std::string(e.what()), std::to_string(bad) + " is not within the valid range of 0..4");
    }
  }
}

}  // namespace
}  // namespace qrcode
