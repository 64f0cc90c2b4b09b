/*
 * Tests the filesystem side of the recording store: time-stamped names, duration text, listing
 * matching files, creating the audio folder, saving payloads and clearing leftovers. TempDir gives
 * each test a fresh folder and, when destroyed, restores owner permissions before removing it.
 * That lets read-only folders made by a test still be deleted. SaveRecording is called with a
 * fixed time and an injected number draw, so name clashes can be forced. Tests check that no file
 * is replaced, no temporary file stays behind and errors name the file but not its folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

#include "ReferenceDecoder.h"
#include "app/RecordingFolder.h"
#include "app/RecordingStore.h"
#include "platform/NumberFormat.h"
#include "platform/Random.h"

namespace orvane::store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-store-XXXXXX").string();
    // mkdtemp fills in the six X characters in place and creates the directory.
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Without owner rights back on read-only folders, remove_all could not delete their entries;
    // errors go to ec so the destructor never throws.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream flushes and closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so names are sorted before comparing.
  std::sort(names.begin(), names.end());
  return names;
}

std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

std::string Payload(const std::string& mp3) {
  // Two base64 layers, with a data URL inside, as the browser sends them.
  return testing::PlainBase64Encode("data:audio/mp3;base64," + testing::PlainBase64Encode(mp3));
}

TEST(RecordingFileName, DesktopAndMobile) {
  const std::tm t = At(2024, 3, 2, 9, 5, 7);
  // The name is folder, then YYYYMMDD-HH-MM-SS, then the infix and number, then "-msg.mp3"; the
  // desktop infix reads "-" and the mobile one "-mobile-".
  EXPECT_EQ(RecordingFileName("/srv/Audios", kDesktopInfix, t, 0), "/srv/Audios/20240302-09-05-07-0-msg.mp3");
  EXPECT_EQ(RecordingFileName("/srv/Audios", kMobileInfix, t, 999),
            "/srv/Audios/20240302-09-05-07-mobile-999-msg.mp3");
  EXPECT_EQ(RecordingFileName("a", "-", At(2024, 12, 31, 23, 59, 58), 42), "a/20241231-23-59-58-42-msg.mp3");
}

TEST(SecondsToTimeStr, HoursGroupedByTheSeparator) {
  struct Case {
    std::uint32_t seconds;
    const char* separator;
    const char* expected;
  };
  // Hours do not wrap at 24 and are grouped in threes with the separator. 4442400 s is exactly
  // 1234 h, and 4294967295 s is 1193046 h 28 min 15 s.
  const Case cases[] = {
      {0, ",", "00:00:00"},          {5, ",", "00:00:05"},          {59, ",", "00:00:59"},
      {60, ",", "00:01:00"},         {3599, ",", "00:59:59"},       {3600, ",", "01:00:00"},
      {359999, ",", "99:59:59"},     {360000, ",", "100:00:00"},    {4442400, ",", "1,234:00:00"},
      {4442400, ".", "1.234:00:00"}, {4442400, "", "1234:00:00"},   {3600000, "\u202F", "1\u202F000:00:00"},
      {4294967295u, ",", "1,193,046:28:15"},
  };
  for (const auto& c : cases) {
    // The separator is global state, so it is restored from the locale after the loop for later
    // tests.
    platform::SetThousandSeparator(c.separator);
    EXPECT_EQ(SecondsToTimeStr(c.seconds), c.expected) << c.seconds << " with '" << c.separator << "'";
  }
  platform::LoadThousandSeparatorFromLocale();
}

TEST(ListFileDir, ListsMatchesInNameOrderAndKeepsTheListWhenNothingMatches) {
  TempDir dir;
  WriteFile(dir / "b.mp3", "x");
  WriteFile(dir / "A.MP3", "x");
  WriteFile(dir / "notes.txt", "x");
  WriteFile(dir / "20240302-09-05-07-1-msg.mp3", "x");
  WriteFile(dir / ".hidden.mp3", "x");
  fs::create_directory(dir / "old.mp3");      // a plain directory: left out
  fs::create_directory(dir / "locked.mp3");   // read-only directory: listed
  chmod((dir / "locked.mp3").c_str(), 0555);
  fs::create_directory(dir / ".dot.mp3");     // hidden directory: listed

  std::vector<std::string> list{"stale"};
  // A match replaces the list, so "stale" goes. Matching ignores case (A.MP3) and includes hidden
  // names, and the order is by byte value.
  ListFileDir(dir.path(), "*.mp3", list);
  EXPECT_THAT(list, ElementsAre(".dot.mp3", ".hidden.mp3", "20240302-09-05-07-1-msg.mp3", "A.MP3",
                                "b.mp3", "locked.mp3"));

  // A missing folder, a file and an empty path each leave the list as it was.
  for (const std::string& folder : {dir / "missing", dir / "notes.txt", std::string()}) {
    std::vector<std::string> kept{"one"};
    ListFileDir(folder, "*.mp3", kept);
    EXPECT_THAT(kept, ElementsAre("one")) << folder;
  }
  std::vector<std::string> kept{"one"};
  ListFileDir(dir.path(), "*.wav", kept);
  EXPECT_THAT(kept, ElementsAre("one"));

  TempDir onlyPlain;
  fs::create_directory(onlyPlain / "x.mp3");
  ListFileDir(onlyPlain.path(), "*.mp3", kept);  // a match, though not listed: the list is emptied
  EXPECT_TRUE(kept.empty());
}

TEST(EnsureAudioFolder, ThreeCases) {
  TempDir dir;
  std::vector<std::string> captions;
  const auto setCaption = [&](const std::string& c) { captions.push_back(c); };

  fs::create_directory(dir / "existing");
  WriteFile(dir / "existing/keep.mp3", "x");
  // An existing folder keeps its contents and sets no caption.
  EnsureAudioFolder(dir / "existing", setCaption);
  EXPECT_EQ(ReadFile(dir / "existing/keep.mp3"), "x");

  fs::create_directory_symlink(dir / "existing", dir / "link");
  // A link to a folder is accepted and not replaced.
  EnsureAudioFolder(dir / "link", setCaption);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));

  EnsureAudioFolder(dir / "Audios", setCaption);
  EXPECT_TRUE(fs::is_directory(dir / "Audios"));
  EXPECT_TRUE(captions.empty());

  // A missing parent is not created; instead the caption reports the missing folder.
  EnsureAudioFolder(dir / "no/Audios", setCaption);
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_THAT(captions, ElementsAre("No audio folder. "));

  WriteFile(dir / "file", "x");  // a file where the folder should be
  // A file in the folder's place sets the caption again.
  EnsureAudioFolder(dir / "file", setCaption);
  EXPECT_EQ(captions.size(), 2u);

  // An exception thrown by the caption callback does not leave EnsureAudioFolder.
  EXPECT_NO_THROW(EnsureAudioFolder(dir / "no/again", [](const std::string&) { throw std::runtime_error("x"); }));
}

TEST(SaveRecording, WritesTheDecodedBytesUnderATimeStampedName) {
  TempDir dir;
  const std::string mp3("\xFF\xFB\x90\x00 frame \0 data", 17);
  const std::string path = SaveRecording(dir.path(), kMobileInfix, Payload(mp3));
  // The number is 0 or up to three digits without a leading zero.
  EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + R"(/\d{8}-\d\d-\d\d-\d\d-mobile-(0|[1-9]\d{0,2})-msg\.mp3)")))
      << path;
  EXPECT_EQ(ReadFile(path), mp3);

  // An empty payload still yields a file, of size zero.
  const std::string empty = SaveRecording(dir.path(), kDesktopInfix, "");
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_EQ(Names(dir.path()).size(), 2u);  // no temporary file left behind
}

TEST(SaveRecording, AClashDrawsAgainAndReplacesNothing) {
  TempDir dir;
  const std::tm t = At(2024, 3, 2, 9, 5, 7);
  const std::string taken = RecordingFileName(dir.path(), "-", t, 5);
  WriteFile(taken, "earlier");
  // The first two draws hit the taken name, and the third, 7, is free.
  std::vector<std::uint32_t> draws{5, 5, 7};
  std::size_t next = 0;
  const std::string path = SaveRecording(dir.path(), "-", Payload("later"), t, [&] { return draws[next++]; });
  EXPECT_EQ(path, RecordingFileName(dir.path(), "-", t, 7));
  EXPECT_EQ(ReadFile(taken), "earlier");
  EXPECT_EQ(ReadFile(path), "later");

  // Draws that keep clashing: the numbers from 1000 up are tried in turn, the first free wins.
  WriteFile(RecordingFileName(dir.path(), "-", t, 1000), "taken too");
  int drawn = 0;
  const std::string longer = SaveRecording(dir.path(), "-", Payload("longer"), t, [&] {
    ++drawn;
    return 5u;
  });
  // After 100 clashing draws the numbers from 1000 are tried in turn; 1000 is taken, so 1001 wins.
  EXPECT_EQ(drawn, 100);
  EXPECT_EQ(longer, RecordingFileName(dir.path(), "-", t, 1001));
  EXPECT_EQ(ReadFile(longer), "longer");
  EXPECT_EQ(ReadFile(taken), "earlier");
  // The four files are the taken name, 7, 1000 and 1001.
  EXPECT_EQ(Names(dir.path()).size(), 4u);  // no temporary file left behind
}

// A second's thousand drawn numbers run out; a save still finds a name, so none is lost.
TEST(SaveRecording, AThousandAndOneSavesInOneSecondAreAllStored) {
  TempDir dir;
  const std::tm t = At(2024, 3, 2, 9, 5, 7);
  // One save more than the numbers the draw can give, so at least one must go past them.
  constexpr int kSaves = 1001;
  std::set<std::string> paths;
  for (int i = 0; i < kSaves; ++i) {
    try {
      paths.insert(SaveRecording(dir.path(), "-", Payload("take " + std::to_string(i)), t,
                                 [] { return platform::RandomRange(1000); }));
    } catch (const std::exception& e) {
      FAIL() << "save " << i << ": " << e.what();
    }
  }
  EXPECT_EQ(paths.size(), static_cast<std::size_t>(kSaves));
  std::set<std::string> contents;
  for (const auto& name : Names(dir.path())) {
    // The pattern allows any number, since saves past the drawn range take larger ones.
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(20240302-09-05-07-(0|[1-9]\d*)-msg\.mp3)"))) << name;
    contents.insert(ReadFile(dir / name));
  }
  // Distinct contents show that no save overwrote another.
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kSaves));
}

// The error reaches the page: it names the file and the reason, never the server's folder; the
// console has the full path.
TEST(SaveRecording, FailsNamingTheFileNotItsFolderAndWritesNothing) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  struct Case {
    std::string folder;
    const char* reason;
  };
  // The reasons are the system error texts for a missing path, a non-directory and a refused
  // write.
  std::vector<Case> cases = {{dir / "missing", "No such file or directory"}, {dir / "file", "Not a directory"}};
  if (geteuid() != 0) {  // root writes anywhere
    fs::create_directory(dir / "readonly");
    chmod((dir / "readonly").c_str(), 0555);
    cases.push_back({dir / "readonly", "Permission denied"});
  }
  const std::tm t = At(2024, 3, 2, 9, 5, 7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ::testing::internal::CaptureStderr();
    try {
      SaveRecording(c.folder, "-", Payload("x"), t, [] { return 7u; });
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // The page message gives only the file name, then the reason.
      EXPECT_EQ(std::string(e.what()), std::string("Cannot create file \"20240302-09-05-07-7-msg.mp3\". ") + c.reason);
    }
    const std::string console = ::testing::internal::GetCapturedStderr();
    // The console line has the full path and a colon before the reason.
    EXPECT_THAT(console, HasSubstr("Cannot create file \"" + c.folder + "/20240302-09-05-07-7-msg.mp3\": " + c.reason));
  }
  // Failed saves create no folder and leave the file in the way untouched.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(ReadFile(dir / "file"), "x");
}

TEST(SaveRecording, ManyThreadsInTheSameSecondKeepEveryRecording) {
  TempDir dir;
  const std::tm t = At(2024, 3, 2, 9, 5, 7);
  constexpr int kThreads = 8, kEach = 40;  // 320 names out of 1000: clashes are certain
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own errors slot, so no lock is needed.
    threads.emplace_back([&, i] {
      try {
        for (int k = 0; k < kEach; ++k) {
          SaveRecording(dir.path(), "-", Payload("rec " + std::to_string(i * kEach + k)), t,
                        [] { return platform::RandomRange(1000); });
        }
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  // An empty entry means that thread finished all its saves.
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::set<std::string> contents;
  for (const auto& name : Names(dir.path())) {
    EXPECT_THAT(name, ::testing::StartsWith("20240302-09-05-07-"));
    contents.insert(ReadFile(dir / name));
  }
  EXPECT_EQ(contents.size(), static_cast<std::size_t>(kThreads * kEach));
  // Equal counts of contents and names mean nothing was overwritten and no temporary file
  // remained.
  EXPECT_EQ(Names(dir.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

// What a crash, a kill or a power cut leaves of a save or an upload goes at the next start; the
// recordings, other hidden files, folders and links stay, and so does what a link points to.
TEST(RecordingFolder, RemovesOnlyLeftoverPartsThatAreRegularFiles) {
  TempDir dir;
  TempDir outside;
  WriteFile(outside / "target.part", "kept");
  const std::string folder = dir / "Audios";
  fs::create_directory(folder);
  // Only regular files whose names begin with exactly ".recording-" or ".upload-" must go, even a
  // bare ".recording-". A folder or a link with such a name stays.
  struct Entry {
    std::string name;
    enum { File, Folder, Link } kind;
    bool removed;
  } entries[] = {
      {".recording-4242-0.part", Entry::File, true},
      {".upload-0123456789abcdef.part", Entry::File, true},
      {".recording-", Entry::File, true},
      {"a.mp3", Entry::File, false},
      {".hidden.mp3", Entry::File, false},
      {".uploadx.part", Entry::File, false},
      {"x.recording-1.part", Entry::File, false},
      {".Recording-1.part", Entry::File, false},
      {".recording-dir", Entry::Folder, false},
      {".upload-link.part", Entry::Link, false},
  };
  for (const Entry& e : entries) {
    const std::string path = folder + "/" + e.name;
    if (e.kind == Entry::File) WriteFile(path, "x");
    // The comma operator creates the folder first, then writes a file inside it.
    if (e.kind == Entry::Folder) WriteFile((fs::create_directory(path), path + "/inside.part"), "x");
    if (e.kind == Entry::Link) fs::create_symlink(outside / "target.part", path);
  }

  // RemoveLeftovers returns how many entries it deleted.
  EXPECT_EQ(RecordingFolder(folder, "Audios").RemoveLeftovers(), 3);
  for (const Entry& e : entries) {
    // symlink_status looks at the link itself, so a kept link counts as existing even apart from
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(folder + "/" + e.name)), !e.removed) << e.name;
  }
  EXPECT_EQ(ReadFile(folder + "/.recording-dir/inside.part"), "x");
  EXPECT_EQ(ReadFile(outside / "target.part"), "kept");
  // A folder that is not there yet has nothing to clear.
  EXPECT_EQ(RecordingFolder(dir / "missing", "Audios").RemoveLeftovers(), 0);
}

}  // namespace
}  // namespace orvane::store
