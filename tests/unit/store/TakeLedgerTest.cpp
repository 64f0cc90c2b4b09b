// The memory of stored takes: once per id, what a failed store leaves, the bound, the journal
// read again after a restart (also one a crash cut short), and two sends of one take at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/TakeLedger.h"

namespace orvane::takes {
namespace {

namespace fs = std::filesystem;

class TakeLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orvane-takes-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Journal() const {
    std::ifstream in(folder_ / std::string(kJournalName), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string Id(int n) { return "take-" + std::to_string(1000 + n); }

  fs::path folder_;
};

TEST(TakeIdTest, AcceptsUuidsAndHexOnly) {
  struct Case {
    const char* id;
    bool ok;
  };
  for (const Case& c : {Case{"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", true},
                        Case{"6c2b9a34d1e04f7f9b0e2a1c3d5f7e9b", true}, Case{"abc_DEF-", true},
                        Case{"abcdefg", false}, Case{"", false},
                        Case{"0123456789012345678901234567890123456789012345678901234567890123", true},
                        Case{"01234567890123456789012345678901234567890123456789012345678901234", false},
                        Case{"take 0001", false}, Case{"take\n0001", false}, Case{"../../take", false},
                        Case{"take\xC3\xA9-0001", false}}) {
    EXPECT_EQ(IsTakeId(c.id), c.ok) << c.id;
  }
}

TEST_F(TakeLedgerTest, StoresEachTakeOnceAndAFailedStoreNotAtAll) {
  TakeLedger ledger(folder_.string());
  int stores = 0;
  auto store = [&] { ++stores; };
  EXPECT_TRUE(ledger.StoreOnce(Id(1), store));
  EXPECT_FALSE(ledger.StoreOnce(Id(1), store));
  EXPECT_TRUE(ledger.StoreOnce(Id(2), store));
  EXPECT_EQ(stores, 2);

  // A store that fails (a full disk) leaves the take unknown: the next send stores it.
  EXPECT_THROW(ledger.StoreOnce(Id(3), [] { throw std::runtime_error("No space left on device"); }),
               std::runtime_error);
  EXPECT_FALSE(ledger.Knows(Id(3)));
  EXPECT_TRUE(ledger.StoreOnce(Id(3), store));
  EXPECT_EQ(stores, 3);
  EXPECT_EQ(Journal(), Id(1) + "\n" + Id(2) + "\n" + Id(3) + "\n");
}

TEST_F(TakeLedgerTest, ARestartKnowsTheTakesFromTheJournalEvenOneCutShort) {
  {
    TakeLedger before(folder_.string());
    before.StoreOnce(Id(1), [] {});
    before.StoreOnce(Id(2), [] {});
  }
  // A crash while the next id was written: half a line, and a line that is no id.
  std::ofstream(folder_ / std::string(kJournalName), std::ios::app) << "not an id\n" << Id(3).substr(0, 6);

  TakeLedger after(folder_.string());
  EXPECT_TRUE(after.Knows(Id(1)));
  EXPECT_TRUE(after.Knows(Id(2)));
  EXPECT_FALSE(after.Knows(Id(3).substr(0, 6)));
  int stores = 0;
  EXPECT_FALSE(after.StoreOnce(Id(1), [&] { ++stores; }));
  EXPECT_TRUE(after.StoreOnce(Id(4), [&] { ++stores; }));
  EXPECT_EQ(stores, 1);

  // The id written after the cut line starts a line of its own, and reads back.
  TakeLedger third(folder_.string());
  EXPECT_TRUE(third.Knows(Id(4)));
  EXPECT_TRUE(third.Knows(Id(1)));
}

TEST_F(TakeLedgerTest, RemembersTheLatestTakesOnlyAndKeepsItsJournalSmall) {
  constexpr std::size_t kCapacity = 4;
  TakeLedger ledger(folder_.string(), kCapacity);
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(ledger.StoreOnce(Id(i), [] {}));
    std::size_t lines = 0;
    for (char c : Journal()) lines += c == '\n';
    ASSERT_LE(lines, 2 * kCapacity) << "after take " << i;
  }
  for (int i = 0; i < 26; ++i) EXPECT_FALSE(ledger.Knows(Id(i))) << i;
  for (int i = 26; i < 30; ++i) EXPECT_TRUE(ledger.Knows(Id(i))) << i;

  TakeLedger restarted(folder_.string(), kCapacity);
  for (int i = 26; i < 30; ++i) EXPECT_TRUE(restarted.Knows(Id(i))) << i;
  EXPECT_FALSE(restarted.Knows(Id(25)));
  EXPECT_FALSE(fs::exists(folder_ / (std::string(kJournalName) + ".new")));
}

TEST_F(TakeLedgerTest, TwoSendsOfOneTakeAtOnceStoreItOnce) {
  TakeLedger ledger(folder_.string());
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> stores{0};
  auto slowStore = [&] {
    if (stores.fetch_add(1) == 0) {
      entered.set_value();
      released.wait();  // the first store is still writing when the second send arrives
    }
  };
  auto first = std::async(std::launch::async, [&] { return ledger.StoreOnce(Id(1), slowStore); });
  entered.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return ledger.StoreOnce(Id(1), slowStore); });
  // Give the second send time to reach the ledger while the first one stores.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release.set_value();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(stores.load(), 1);
}

}  // namespace
}  // namespace orvane::takes
