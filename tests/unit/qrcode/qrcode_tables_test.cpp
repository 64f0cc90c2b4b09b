// The version table and the byte routines.
#include "QRCodeProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace qrcode {
namespace {

// Fixture owning one TQRCode and a probe bound to it; `q` is declared before `p`, so the object
// exists before `p` binds to `*q`, and reordering these members would bind the probe to an
// unconstructed object.
class VersionTable : public ::testing::Test {
 protected:
  std::unique_ptr<TQRCode> q = std::make_unique<TQRCode>();
  TQRCodeProbe p{*q};
};

// Spot checks of chosen version and level rows against literal values, where the next test only
// checks that rows agree with each other.
TEST_F(VersionTable, TellingRows) {
  struct Level {
    int version, level, datawords;
    std::array<int, 4> capacity;
    std::vector<std::array<int, 4>> blocks;  // count, c, k, r
  };
  const Level rows[] = {
      {1, QR_ECL_L, 19, {41, 25, 17, 10}, {{1, 26, 19, 2}}},
      {1, QR_ECL_M, 16, {34, 20, 14, 8}, {{1, 26, 16, 4}}},
      {1, QR_ECL_Q, 13, {27, 16, 11, 7}, {{1, 26, 13, 6}}},
      {1, QR_ECL_H, 9, {17, 10, 7, 4}, {{1, 26, 9, 8}}},
      {2, QR_ECL_L, 34, {77, 47, 32, 20}, {{1, 44, 34, 4}}},
      {7, QR_ECL_Q, 88, {207, 125, 86, 53}, {{2, 32, 14, 9}, {4, 33, 15, 9}}},
      {7, QR_ECL_H, 66, {154, 93, 64, 39}, {{4, 39, 13, 13}, {1, 40, 14, 13}}},
      {10, QR_ECL_L, 274, {652, 395, 271, 167}, {{2, 86, 68, 9}, {2, 87, 69, 9}}},
      {21, QR_ECL_M, 714, {1708, 1035, 711, 438}, {{17, 68, 42, 13}}},
      {32, QR_ECL_L, 1955, {4686, 2840, 1952, 1201}, {{17, 145, 115, 15}}},
      {40, QR_ECL_L, 2956, {7089, 4296, 2953, 1817}, {{19, 148, 118, 15}, {6, 149, 119, 15}}},
      {40, QR_ECL_H, 1276, {3057, 1852, 1273, 784}, {{20, 45, 15, 15}, {61, 46, 16, 15}}},
  };
  for (const Level& r : rows) {
    const QR_ECLEVEL& e = p.Ver(r.version).ecl[r.level];
    SCOPED_TRACE(testing::Message() << "version " << r.version << " level " << r.level);
    EXPECT_EQ(e.datawords, r.datawords);
    // Capacities are indexed by mode 0 to 3; the next test gives each mode's bit cost (10 bits per
    // 3, 11 bits per 2, 8 bits, 13 bits).
    EXPECT_EQ((std::array<int, 4>{e.capacity[0], e.capacity[1], e.capacity[2], e.capacity[3]}), r.capacity);
    ASSERT_EQ(e.nrsb, static_cast<int>(r.blocks.size()));
    for (int k = 0; k < e.nrsb; ++k)
      EXPECT_EQ((std::array<int, 4>{e.rsb[k].rsbnum, e.rsb[k].totalwords, e.rsb[k].datawords, e.rsb[k].ecnum}),
                r.blocks[k]);
    // A level with a single block kind must leave its second block slot all zero.
    if (e.nrsb == 1) {
      EXPECT_EQ(e.rsb[1].rsbnum, 0);
      EXPECT_EQ(e.rsb[1].totalwords, 0);
      EXPECT_EQ(e.rsb[1].datawords, 0);
      EXPECT_EQ(e.rsb[1].ecnum, 0);
    }
  }
  struct Ver {
    int version, dimension, totalwords, remainedbits;
    std::vector<int> aploc;
  };
  const Ver vers[] = {{1, 21, 26, 0, {}},
                      {2, 25, 44, 7, {6, 18}},
                      {7, 45, 196, 0, {6, 22, 38}},
                      {10, 57, 346, 0, {6, 28, 50}},
                      {32, 145, 2465, 3, {6, 34, 60, 86, 112, 138}},
                      {36, 161, 3034, 0, {6, 24, 50, 76, 102, 128, 154}},
                      {40, 177, 3706, 0, {6, 30, 58, 86, 114, 142, 170}}};
  for (const Ver& v : vers) {
    const QR_VERTABLE& t = p.Ver(v.version);
    EXPECT_EQ(t.dimension, v.dimension);
    EXPECT_EQ(t.totalwords, v.totalwords);
    EXPECT_EQ(t.remainedbits, v.remainedbits);
    ASSERT_EQ(t.aplnum, static_cast<int>(v.aploc.size()));
    // Every slot from `aplnum` up to QR_APL_MAX must hold NAV, not only the used ones.
    for (int k = 0; k < QR_APL_MAX; ++k)
      EXPECT_EQ(t.aploc[k], k < t.aplnum ? v.aploc[k] : NAV) << v.version << " " << k;
  }
  // Version 40 defines the limits: its codeword total, its data words and numeric capacity at
  // level L, and its error correction words at level H.
  EXPECT_EQ(p.Ver(40).totalwords, QR_CWD_MAX);
  EXPECT_EQ(p.Ver(40).ecl[QR_ECL_L].datawords, QR_DWD_MAX);
  EXPECT_EQ(p.Ver(40).ecl[QR_ECL_L].capacity[QR_EM_NUMERIC], QR_SRC_MAX);
  EXPECT_EQ(p.Ver(40).totalwords - p.Ver(40).ecl[QR_ECL_H].datawords, QR_ECW_MAX);
}

TEST_F(VersionTable, RulesHoldForEveryVersionAndLevel) {
  // Entry 0 must be all zero bytes, so lookups index from version 1.
  const QR_VERTABLE& zero = p.Ver(0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&zero);
  for (std::size_t i = 0; i < sizeof(QR_VERTABLE); ++i) ASSERT_EQ(bytes[i], 0) << "entry 0 byte " << i;
  int twoKinds = 0;
  for (int v = 1; v <= QR_VER_MAX; ++v) {
    const QR_VERTABLE& t = p.Ver(v);
    SCOPED_TRACE(testing::Message() << "version " << v);
    EXPECT_EQ(t.version, v);
    EXPECT_EQ(t.dimension, 17 + 4 * v);
    // For example, version 7 gives 7/7+2 = 3 (6, 22, 38 above) and version 40 gives 40/7+2 = 7.
    EXPECT_EQ(t.aplnum, v == 1 ? 0 : v / 7 + 2);
    const int expectRemained = v == 1 ? 0 : v <= 6 ? 7 : v <= 13 ? 0 : v <= 20 ? 3 : v <= 27 ? 4 : v <= 34 ? 3 : 0;
    EXPECT_EQ(t.remainedbits, expectRemained);
    // Count indicator lengths per mode fall into three bands: versions 1 to 9, 10 to 26 and 27 to
    // 40.
    const std::array<int, 4> nlen = v <= 9 ? std::array<int, 4>{10, 9, 8, 8}
                                    : v <= 26 ? std::array<int, 4>{12, 11, 16, 10}
                                              : std::array<int, 4>{14, 13, 16, 12};
    EXPECT_EQ((std::array<int, 4>{t.nlen[0], t.nlen[1], t.nlen[2], t.nlen[3]}), nlen);
    for (int l = 0; l < QR_ECL_MAX; ++l) {
      const QR_ECLEVEL& e = t.ecl[l];
      int total = 0, data = 0;
      // Blocks times their size must add up to the totals; for version 7 Q that is 2*32 + 4*33 =
      // 196 words and 2*14 + 4*15 = 88 data words.
      for (int k = 0; k < e.nrsb; ++k) {
        total += e.rsb[k].rsbnum * e.rsb[k].totalwords;
        data += e.rsb[k].rsbnum * e.rsb[k].datawords;
      }
      EXPECT_EQ(total, t.totalwords) << "level " << l;
      EXPECT_EQ(data, e.datawords) << "level " << l;
      // The two kinds differ by one word in total and data size and share one ec count, as in 10
      // L: (86,68,9) and (87,69,9).
      if (e.nrsb == 2) {
        ++twoKinds;
        EXPECT_EQ(e.rsb[1].totalwords, e.rsb[0].totalwords + 1);
        EXPECT_EQ(e.rsb[1].datawords, e.rsb[0].datawords + 1);
        EXPECT_EQ(e.rsb[1].ecnum, e.rsb[0].ecnum);
      }
      // Capacities follow from the bits left after mode and count indicators.
      for (int m = 0; m < QR_EM_MAX; ++m) {
        // Version 1 L has 19 data words, so numeric leaves b = 152-4-10 = 138 and c = 3*13 + 2 =
        // 41, which matches the table row.
        const int b = 8 * e.datawords - 4 - t.nlen[m];
        int c = 0;
        if (m == 0) c = 3 * (b / 10) + (b % 10 >= 7 ? 2 : b % 10 >= 4 ? 1 : 0);
        if (m == 1) c = 2 * (b / 11) + (b % 11 >= 6 ? 1 : 0);
        if (m == 2) c = b / 8;
        if (m == 3) c = b / 13;
        EXPECT_EQ(e.capacity[m], c) << "level " << l << " mode " << m;
      }
      // Version 1 L has 26-19 = 7 spare words, and with pr = 3 that gives ecnum (7-3)/2 = 2;
      // version 3 L gives (70-55-1)/2 = 7, as checked at the end.
      const int pr = (v == 1 && l == 0) ? 3 : ((v == 1 && l == 1) || (v == 2 && l == 0)) ? 2
                     : ((v == 1 && l >= 2) || (v == 3 && l == 0)) ? 1 : 0;
      EXPECT_EQ(e.rsb[0].ecnum, (e.rsb[0].totalwords - e.rsb[0].datawords - pr) / 2) << "level " << l;
    }
  }
  // Counts the (version, level) pairs with two block kinds over all 40 versions.
  EXPECT_EQ(twoKinds, 128);
  EXPECT_EQ(p.Ver(3).ecl[QR_ECL_L].rsb[0].ecnum, 7);
}

// CopyMemory must behave like a memmove in both directions of overlap, and zero lengths must leave
// memory as it was.
TEST(MemoryRoutines, CopyOverlappingRangesAndZeroLength) {
  std::array<unsigned char, 10> a{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Destination after source: the result holds the original 0 to 5, not a repeated 0,1 pattern, so
  // the copy does not read bytes it has already written.
  CopyMemory(a.data() + 2, a.data(), 6);  // forwards over itself
  EXPECT_EQ(a, (std::array<unsigned char, 10>{0, 1, 0, 1, 2, 3, 4, 5, 8, 9}));
  std::array<unsigned char, 10> b{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  CopyMemory(b.data(), b.data() + 3, 7);  // backwards over itself
  EXPECT_EQ(b, (std::array<unsigned char, 10>{3, 4, 5, 6, 7, 8, 9, 7, 8, 9}));
  CopyMemory(b.data(), a.data(), 0);
  ZeroMemory(b.data(), 0);
  EXPECT_EQ(b, (std::array<unsigned char, 10>{3, 4, 5, 6, 7, 8, 9, 7, 8, 9}));
  ZeroMemory(b.data() + 1, 3);
  EXPECT_EQ(b, (std::array<unsigned char, 10>{3, 0, 0, 0, 7, 8, 9, 7, 8, 9}));
}

}  // namespace
}  // namespace qrcode
