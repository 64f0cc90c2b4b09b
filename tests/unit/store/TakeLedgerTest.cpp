// The memory of stored takes: once per id, what a failed store leaves, the bound, the journal
// read again after a restart (also one a crash cut short), two sends of one take at once, a
// process killed between naming the file and storing it, and a journal that cannot be written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

#include "app/RecordingStore.h"
#include "app/TakeLedger.h"
#include "tests/unit/store/ReferenceDecoder.h"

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

// The server is killed while it stores a take (here: the child process ends at once, as after
// kill -9), starts again on the same folder and the page sends the take again: one file.
TEST_F(TakeLedgerTest, AKillWhileATakeIsStoredAndTheResendLeaveOneFile) {
  const std::string payload = testing::PlainBase64Encode(
      std::string(store::kDataUrlPrefix) + testing::PlainBase64Encode(std::string(4000, '\x55')));
  const std::string id = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  auto save = [&](const TakeLedger::Announce& announce) {
    store::SaveRecording(folder_.string(), store::kDesktopInfix, payload, announce);
  };
  auto recordings = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder_)) n += e.path().extension() == ".mp3";
    return n;
  };
  enum class Kill { BeforeTheName, AfterTheNameBeforeTheFile, AfterTheFileBeforeStored };
  for (const Kill kill : {Kill::BeforeTheName, Kill::AfterTheNameBeforeTheFile, Kill::AfterTheFileBeforeStored}) {
    SCOPED_TRACE(static_cast<int>(kill));
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      TakeLedger ledger(folder_.string());
      ledger.StoreOnce(id, [&](const TakeLedger::Announce& announce) {
        store::SaveRecording(folder_.string(), store::kDesktopInfix, payload, [&](const std::string& path) {
          if (kill == Kill::BeforeTheName) _exit(0);
          announce(path);
          if (kill == Kill::AfterTheNameBeforeTheFile) _exit(0);
        });
        _exit(0);  // the file is there, the journal does not say "stored" yet
      });
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int left = kill == Kill::AfterTheFileBeforeStored ? 1 : 0;
    ASSERT_EQ(recordings(), left);

    TakeLedger restarted(folder_.string());
    EXPECT_EQ(restarted.StoreOnce(id, save), left == 0);
    EXPECT_FALSE(restarted.StoreOnce(id, save));
    EXPECT_EQ(recordings(), 1);
    TakeLedger again(folder_.string());
    EXPECT_TRUE(again.Knows(id) || !again.StoreOnce(id, save));
    EXPECT_EQ(recordings(), 1);
  }
}

// Journals written before files were named load as they are, and a named take whose file is
// there counts as stored while one whose file is missing is stored.
TEST_F(TakeLedgerTest, ReadsOldJournalsAndNamedLines) {
  std::ofstream(folder_ / "kept.mp3") << "x";
  std::ofstream(folder_ / std::string(kJournalName))
      << Id(1) << "\n" << Id(2) << " kept.mp3\n" << Id(3) << " gone.mp3\n" << Id(4) << "\n"
      << Id(5) << " ../kept.mp3\n";
  TakeLedger ledger(folder_.string());
  EXPECT_TRUE(ledger.Knows(Id(1)));
  EXPECT_TRUE(ledger.Knows(Id(4)));
  int stores = 0;
  auto store = [&] { ++stores; };
  EXPECT_FALSE(ledger.StoreOnce(Id(2), store));
  EXPECT_TRUE(ledger.StoreOnce(Id(3), store));
  EXPECT_TRUE(ledger.StoreOnce(Id(5), store));
  EXPECT_EQ(stores, 2);
  TakeLedger restarted(folder_.string());
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(restarted.Knows(Id(i))) << i;
}

// A write the disk cuts short (here: the file size limit) leaves part of a line; the next id
// starts a line of its own, and the failure is on the console.
TEST_F(TakeLedgerTest, ACutWriteIsReportedAndTheNextIdStartsANewLine) {
  TakeLedger ledger(folder_.string());
  ASSERT_TRUE(ledger.StoreOnce(Id(1), [] {}));
  const auto size = static_cast<rlim_t>(fs::file_size(folder_ / std::string(kJournalName)));
  rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = size + 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The console into a pipe: the size limit holds for files only.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(pipeFds[1], STDERR_FILENO);
  const bool stored = ledger.StoreOnce(Id(2), [] {});
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  close(pipeFds[1]);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  std::string console(4096, '\0');
  const ssize_t got = read(pipeFds[0], console.data(), console.size());
  close(pipeFds[0]);
  console.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(ledger.Knows(Id(2)));
  EXPECT_NE(console.find("take journal"), std::string::npos) << console;
  EXPECT_EQ(Journal(), Id(1) + "\n" + Id(2).substr(0, 4));

  ASSERT_TRUE(ledger.StoreOnce(Id(3), [] {}));
  EXPECT_EQ(Journal(), Id(1) + "\n" + Id(2).substr(0, 4) + "\n" + Id(3) + "\n");
  TakeLedger restarted(folder_.string());
  EXPECT_TRUE(restarted.Knows(Id(1)));
  EXPECT_TRUE(restarted.Knows(Id(3)));
}

// A journal that cannot be opened (a folder in its place): the take is stored and known until
// the server stops, and the console says why a restart may not know it.
TEST_F(TakeLedgerTest, AJournalThatCannotBeWrittenIsReportedAndTheTakeStillStored) {
  fs::create_directory(folder_ / std::string(kJournalName));
  TakeLedger ledger(folder_.string());
  int stores = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ledger.StoreOnce(Id(1), [&] { ++stores; }));
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("take journal"), std::string::npos) << console;
  EXPECT_FALSE(ledger.StoreOnce(Id(1), [&] { ++stores; }));
  EXPECT_EQ(stores, 1);
}

}  // namespace
}  // namespace orvane::takes
