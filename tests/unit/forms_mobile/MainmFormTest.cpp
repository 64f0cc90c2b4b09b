// The mobile recorder form through the harness: its definition and recorder page, the show, the
// recording timer's states, receiving a recording and the list's gestures, on a temporary start
// folder.
#include "app/BrowserContract.h"
#include "app/ServerModule.h"
#include "app/forms/Mainm.h"
#include "web/forms/Harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using web::EventReply;
using web::harness::TestSession;

namespace {

// Standard base64 with padding. Each full group of three bytes becomes four characters of the
// table. A tail of one byte gives two characters and "==", and a tail of two bytes gives three
// characters and "=". For example, "ID3" is one full group and encodes to four characters with no
// padding, and an empty input encodes to an empty string.
std::string Base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The loop condition i + 2 < size stops before a partial group, so i is left on the first byte
  // not yet encoded, and the two tail branches below test how many bytes remain.
  for (; i + 2 < bytes.size(); i += 3) {
    // Packs the three bytes into a 24-bit value, first byte highest, so the four 6-bit slices are
    // taken from bit 18 down. The cast to unsigned char keeps bytes of 0x80 and above from
    // sign-extending into the high bits.
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += abc[v & 63];
  }
  // One byte left: its 8 bits fill the first 6-bit slice and the top 2 bits of the second slice,
  // and padding stands for the rest.
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += abc[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// What a browser sends as "mp3file": base64 of a base64 data URL of the bytes.
std::string Payload(std::string_view mp3) { return Base64("data:audio/mp3;base64," + Base64(mp3)); }

// Reads the whole file as raw bytes. If the file cannot be opened, no characters are copied and
// the result is an empty string rather than an exception.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binary mode and a sized string_view write NULs and high bytes unchanged, so contents such as
// "second\0take" reach the disk in full.
void WriteFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Files and folders alike, sorted by byte value so that comparisons do not depend on directory
// order. The directory iterator throws if the folder is missing, so callers need Audios to exist.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using Toasts = std::vector<std::string>;

// Gives each test its own empty start folder and initialises the shared server module after
// pointing the start-folder environment variable at it.
class MainmFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id plus a random number keeps runs in parallel processes, and tests within a
    // process, from sharing a folder.
    start_ = fs::temp_directory_path() / ("orvane-mobile-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(rd()));
    fs::create_directories(start_);
    ::setenv("ORVANE_START_DIR", start_.c_str(), 1);
    // The variable is set before the module is initialised in every test. The show tests expect
    // the form's save path to be this test's folder plus "Audios".
    Module().InitServerModule(&Module());
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights are restored first so that a folder a test left read-only does not stop
    // remove_all. The error_code overloads keep a failed cleanup from throwing out of TearDown.
    fs::permissions(start_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(start_, ec);
  }
  // A function-local static, built on first use and shared by every test in the process. Only its
  // initialisation is repeated per test.
  static TServerModule& Module() {
    static TServerModule module;
    return module;
  }

  // Tests create this folder only when they need files in it before the form is shown. Otherwise
  // the show creates it.
  fs::path Audios() const { return start_ / "Audios"; }
  // The folder with the given recordings in it.
  void Recordings(std::initializer_list<std::pair<const char*, const char*>> files) {
    // create_directories does nothing when the folder already exists, so this may run more than
    // once in a test.
    fs::create_directories(Audios());
    for (const auto& [name, bytes] : files) WriteFile(Audios() / name, bytes);
  }
  static TMainmForm& Form(TestSession& s) { return s.Form<TMainmForm>(); }
  // The list's rows as text, in the order the form filled them.
  static std::vector<std::string> Rows(TestSession& s) { return Form(s).lsaudioFiles->Items().Lines(); }

  fs::path start_;
};

// ---- definition and page --------------------------------------------------------------------

TEST_F(MainmFormTest, DefinitionBindsEveryHandlerAndIsTheMobileForm) {
  TestSession s = TestSession::Open<TMainmForm>();  // throws on a missing field or handler
  TMainmForm& f = Form(s);
  ASSERT_NE(f.Audio, nullptr);
  ASSERT_NE(f.lsaudioFiles, nullptr);
  ASSERT_NE(f.timergravacao, nullptr);
  EXPECT_EQ(f.Name(), "MainmForm");
  EXPECT_TRUE(f.IsMobileForm());
  EXPECT_TRUE(f.lsaudioFiles->Striped());
  EXPECT_TRUE(f.lsaudioFiles->DisclosureIcon());
  EXPECT_FALSE(f.timergravacao->Enabled());
  EXPECT_EQ(f.timergravacao->Interval(), 1000u);

  const web::FormClassInfo* registered = web::RegisteredForm(true);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->className, "TMainmForm");

  // The stored layout: the list at the bottom (232 high), the frame filling the rest.
  const web::FormDefinition def = web::ParseFormDefinition(TMainmForm::Definition());
  EXPECT_EQ(def.form.props["Caption"], "MP3 Recorder");
  EXPECT_EQ(def.form.props["ClientWidth"], 320);
  EXPECT_EQ(def.form.props["ClientHeight"], 480);
  ASSERT_EQ(def.components.size(), 3u);
  EXPECT_EQ(def.components[0].props["Align"], "alClient");
  EXPECT_EQ(def.components[0].props["Color"], "clBtnFace");
  EXPECT_EQ(def.components[1].props["Align"], "alBottom");
  EXPECT_EQ(def.components[1].props["Height"], 232);
}

TEST_F(MainmFormTest, RecorderPageHoldsItsPartsInDocumentOrder) {
  TestSession s = TestSession::Open<TMainmForm>();
  const std::string& html = Form(s).Audio->HTML();
  const std::vector<std::string> parts = {
      "<!DOCTYPE html>",
      "/assets/vendor/bootstrap-3.3.7/css/bootstrap.min.css",
      "content=\"text/html; charset=iso-8859-1\"",
      "background-color: #000000",
      "<div class=\"container text-center\">",
      "<table width=\"200\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\">",
      "<td colspan=\"2\"><br><button class=\"btn btn-primary\">",
      ">Start recording<",
      "<br>",
      "<ul id=\"playlist\"></ul>",
      "<script src=\"files/adapter-latest.js\"></script>",
      "<script src=\"files/index.js\"></script>",
      "<script src=\"files/appmobile.js\"></script>",
      "</body>",
  };
  // Each search starts where the previous part ended, so the loop checks order as well as
  // presence. A part found only before the previous match fails the assertion.
  std::size_t at = 0;
  for (const auto& part : parts) {
    const std::size_t found = html.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    at = found + part.size();
  }
  // The page's scripts give the button its behaviour: no id and no handler of its own.
  EXPECT_EQ(html.find("onclick"), std::string::npos);
  EXPECT_EQ(html.find("<button id"), std::string::npos);
}

// ---- show ----------------------------------------------------------------------------------

TEST_F(MainmFormTest, ShowListsTheStartFoldersRecordingsAndCreatesAMissingFolder) {
  {
    // The inner block ends this session before the second one opens, so the second show sees the
    // files written in between.
    TestSession s = TestSession::Open<TMainmForm>();
    EXPECT_EQ(Form(s).mSavePath->Folder().Path(), (start_ / "Audios").string());
    EXPECT_EQ(Form(s).Caption(), "Audio Recorder (0)");
    EXPECT_EQ(s.ShowReply().toasts, Toasts{"List Updated"});
    EXPECT_TRUE(Rows(s).empty());
    EXPECT_TRUE(fs::is_directory(Audios()));  // created after the list was filled
    EXPECT_EQ(Form(s).mSecondsElapsed, 0u);
  }
  // The mixed case and the .txt file show that the list keeps *.mp3 names whatever their case and
  // sorts them by byte, which puts "A.MP3" before "b.mp3".
  Recordings({{"b.mp3", "1"}, {"A.MP3", "2"}, {"notes.txt", "3"}});
  fs::create_directory(Audios() / "old.mp3");  // a plain folder is not a recording
  TestSession s = TestSession::Open<TMainmForm>();
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"A.MP3", "b.mp3"}));
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (2)");
  EXPECT_EQ(s.ShowReply().toasts, Toasts{"List Updated"});
  // No row is current after the list is filled.
  EXPECT_EQ(Form(s).lsaudioFiles->ItemIndex(), -1);
}

TEST_F(MainmFormTest, ShowSaysSoWhenTheFolderCannotBeCreated) {
  // A regular file at the Audios path makes creating the folder impossible.
  WriteFile(Audios(), "a file where the folder should be");
  TestSession s = TestSession::Open<TMainmForm>();
  EXPECT_EQ(Form(s).Caption(), "No audio folder. ");
  EXPECT_EQ(s.ShowReply().toasts, Toasts{"List Updated"});
  // Recordings then fail to be written, reported in the page by the file's name (the folder is
  // the server's business: only the console names it); nothing else changes.
  testing::internal::CaptureStderr();
  EventReply r = s.Ajax("Audio", "audio", {{"mp3file", Payload("ID3")}});
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.error);
  // The page's error names the stored file (its name holds "-mobile-") but contains no slash, so
  // no part of the folder's path reaches the page.
  EXPECT_NE(r.error->find("-mobile-"), std::string::npos) << *r.error;
  EXPECT_EQ(r.error->find('/'), std::string::npos) << *r.error;
  // The console line, by contrast, carries the full folder path followed by a slash.
  EXPECT_NE(console.find("Cannot create file \"" + Audios().string() + "/"), std::string::npos) << console;
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(Form(s).Caption(), "No audio folder. ");
}

// ---- recording timer -----------------------------------------------------------------------

struct Step {
  const char* component;  // "" for a timer tick
  const char* event;
  const char* caption;    // after the step
  bool timing;            // timer enabled after the step
  // The expected recording counter after the step.
  std::uint32_t counter;
  // The toasts the reply is expected to carry.
  Toasts toasts;
};

TEST_F(MainmFormTest, RecordingTimerFollowsThePagesReports) {
  // The rows run in order against one session, so each row's expectations depend on the state left
  // by the rows before it. "Start" and "STOP" show that the start and stop names match regardless
  // of case, while "starting" shows that a longer name does not match.
  const std::vector<Step> steps = {
      {"lsaudioFiles", "stop", "Audio Recorder", false, 0, {"Rec Stoped"}},  // while idle
      {"lsaudioFiles", "Start", "Audio Recorder", true, 0, {"Recording..."}},
      {"", "", "Rec:00:00:01", true, 1, {}},
      {"", "", "Rec:00:00:02", true, 2, {}},
      {"lsaudioFiles", "start", "Rec:00:00:02", true, 0, {"Recording..."}},  // starts again at 0
      {"", "", "Rec:00:00:01", true, 1, {}},
      // Other names on the list, its gestures' names among them, and the reports on the frame.
      {"lsaudioFiles", "audio", "Rec:00:00:01", true, 1, {}},
      {"lsaudioFiles", "starting", "Rec:00:00:01", true, 1, {}},
      {"lsaudioFiles", "click", "Rec:00:00:01", true, 1, {}},
      {"lsaudioFiles", "swipe", "Rec:00:00:01", true, 1, {}},
      {"Audio", "stop", "Rec:00:00:01", true, 1, {}},
      {"Audio", "start", "Rec:00:00:01", true, 1, {}},
      {"lsaudioFiles", "STOP", "Audio Recorder", false, 0, {"Rec Stoped"}},
      {"", "", "Audio Recorder", false, 0, {}},  // a late tick of a stopped timer is not counted
      {"lsaudioFiles", "stop", "Audio Recorder", false, 0, {"Rec Stoped"}},
  };
  TestSession s = TestSession::Open<TMainmForm>();
  TMainmForm& f = Form(s);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& st = steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + st.component + " " + st.event);
    // An empty component stands for a tick sent straight to the recording timer; every other row
    // is a page event.
    EventReply r = *st.component ? s.Ajax(st.component, st.event) : s.Timer("timergravacao");
    EXPECT_FALSE(r.error) << *r.error;
    // A tick is expected to be dropped exactly when the timer is off, and a tick never changes
    // that state. Page events, even names with no handler, are never marked dropped.
    EXPECT_EQ(r.dropped, !*st.component && !st.timing);
    EXPECT_EQ(f.Caption(), st.caption);
    EXPECT_EQ(f.timergravacao->Enabled(), st.timing);
    EXPECT_EQ(f.mSecondsElapsed, st.counter);
    EXPECT_EQ(r.toasts, st.toasts);
  }
}

// The checkpoints sit on each carry: tick 59 to 60 rolls seconds into a minute, and tick 3599 to
// 3600 rolls minutes into an hour, so 3600 ticks read Rec:01:00:00.
TEST_F(MainmFormTest, TimerCountsTicksIntoHoursMinutesAndSeconds) {
  TestSession s = TestSession::Open<TMainmForm>();
  s.Ajax("lsaudioFiles", "start");
  std::vector<std::string> captions;
  for (int i = 1; i <= 3600; ++i) {
    s.Timer("timergravacao");
    if (i == 1 || i == 59 || i == 60 || i == 3599 || i == 3600) captions.push_back(Form(s).Caption());
  }
  EXPECT_EQ(captions, (std::vector<std::string>{"Rec:00:00:01", "Rec:00:00:59", "Rec:00:01:00",
                                                 "Rec:00:59:59", "Rec:01:00:00"}));
}

// ---- receiving a recording -----------------------------------------------------------------

TEST_F(MainmFormTest, AudioStoresTheRecordingUnderAMobileNameAndRefreshesTheList) {
  TestSession s = TestSession::Open<TMainmForm>();
  // The explicit length of 20 keeps the NULs and high bytes, so the stored file must match every
  // byte, not just a prefix up to the first NUL.
  const std::string mp3("ID3\x04\0\0\xff\xfb\x90\x64 frame bytes", 20);
  // The upper-case event name "AUDIO" also reaches the handler.
  EventReply r = s.Ajax("Audio", "AUDIO", {{"mp3file", Payload(mp3)}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.toasts, (Toasts{"Audio saved at Audios", "List Updated"}));
  const auto names = Names(Audios());
  ASSERT_EQ(names.size(), 1u);
  // yyyymmdd-hh-mm-ss-mobile-N-msg.mp3
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d\d-\d\d-\d\d-mobile-(0|[1-9]\d{0,2})-msg\.mp3)")))
      << names[0];
  EXPECT_EQ(ReadFile(Audios() / names[0]), mp3);
  EXPECT_EQ(Rows(s), names);
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (1)");
  // Storing a take sends no script back to the page.
  EXPECT_TRUE(r.js.empty());
}

TEST_F(MainmFormTest, ATakeSentAgainGetsTheSameAnswerWithoutASecondFile) {
  TestSession s = TestSession::Open<TMainmForm>();
  // Both sends carry the same payload and take id, as a browser retrying the same upload would.
  const web::harness::Params take{{"mp3file", Payload("take")}, {"takeid", "9d8c7b6a-5f4e-4d3c-8b2a-190817263544"}};
  const EventReply first = s.Ajax("Audio", "audio", take);
  ASSERT_FALSE(first.error) << *first.error;
  const EventReply again = s.Ajax("Audio", "audio", take);
  ASSERT_FALSE(again.error) << *again.error;
  // The repeat gets the same toasts as the first send, although no second file is written.
  EXPECT_EQ(again.toasts, first.toasts);
  auto recordings = [&] {
    auto names = Names(Audios());
    // Entries whose names start with a dot are left out, so only recordings are counted.
    std::erase_if(names, [](const std::string& n) { return n[0] == '.'; });
    return names;
  };
  EXPECT_EQ(recordings().size(), 1u);
  EXPECT_EQ(Rows(s), recordings());
  // A different take id is stored as a new recording.
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("other")}, {"takeid", "another-take-0001"}}).error);
  EXPECT_EQ(recordings().size(), 2u);
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (2)");
  // The phone page sends on its frame; a script's event on the form finds no handler there.
  EXPECT_TRUE(s.Ajax("MainmForm", "audio", {{"mp3file", Payload("x")}}).dropped);
  EXPECT_EQ(recordings().size(), 2u);
}

TEST_F(MainmFormTest, AudioWithoutAPayloadStoresAnEmptyRecording) {
  TestSession s = TestSession::Open<TMainmForm>();
  // With no mp3file parameter, the handler still writes a recording, of zero bytes.
  EventReply r = s.Ajax("Audio", "audio");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.toasts, (Toasts{"Audio saved at Audios", "List Updated"}));
  const auto names = Names(Audios());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(fs::file_size(Audios() / names[0]), 0u);
  EXPECT_EQ(Rows(s), names);
}

// The Audios folder exists from the show, so Names can list it after each event without throwing.
TEST_F(MainmFormTest, AudioOnTheListOrOtherNamesOnTheFrameStoreNothing) {
  TestSession s = TestSession::Open<TMainmForm>();
  for (auto [component, event] : {std::pair{"lsaudioFiles", "audio"}, std::pair{"Audio", "audios"},
                                  std::pair{"Audio", "click"}, std::pair{"Audio", "start"}}) {
    EventReply r = s.Ajax(component, event, {{"mp3file", Payload("x")}});
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(Names(Audios()).empty()) << component << " " << event;
  }
  // The caption still counts zero recordings, because none of these events refreshed the list.
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (0)");
}

TEST_F(MainmFormTest, AudioWhileTimingLeavesTheTimerRunning) {
  TestSession s = TestSession::Open<TMainmForm>();
  s.Ajax("lsaudioFiles", "start");
  s.Timer("timergravacao");
  s.Timer("timergravacao");
  // The upload replaces the caption with the list count, but it neither stops the timer nor resets
  // the counter.
  EventReply r = s.Ajax("Audio", "audio", {{"mp3file", Payload("take")}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (1)");
  EXPECT_TRUE(Form(s).timergravacao->Enabled());
  s.Timer("timergravacao");
  // The counter resumes from 2, so the next tick reads 3 seconds.
  EXPECT_EQ(Form(s).Caption(), "Rec:00:00:03");
  s.Ajax("lsaudioFiles", "stop");
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder");
}

// ---- list gestures -------------------------------------------------------------------------

TEST_F(MainmFormTest, TapPlaysTheRowThroughAnEscapedRelativeAddress) {
  // The second name holds a double quote, an apostrophe, angle brackets, an ampersand and a
  // percent sign, all of which must survive into the script.
  Recordings({{"a.mp3", "A"}, {"it's \"x\" <b> & 100%.mp3", "B"}});
  TestSession s = TestSession::Open<TMainmForm>();
  ASSERT_EQ(Rows(s).size(), 2u);
  ASSERT_EQ(Rows(s)[1], "it's \"x\" <b> & 100%.mp3");
  EventReply r = s.ListClick("lsaudioFiles", 1);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.toasts, Toasts{"Playing..."});
  ASSERT_EQ(r.js.size(), 1u);
  // The expected statement comes from the shared contract's builder, given the path relative to
  // the start folder.
  EXPECT_EQ(r.js[0], orvane::contract::PlayStatement("Audios/it's \"x\" <b> & 100%.mp3") + ";");
  // The statement starts with $.playSound(" and holds exactly two double quotes and no apostrophe
  // or angle bracket, so the name's own quote, apostrophe and brackets must be escaped in some
  // other form.
  EXPECT_EQ(r.js[0].rfind("$.playSound(\"", 0), 0u);
  EXPECT_EQ(r.js[0].find_first_of("'<>", 0), std::string::npos) << r.js[0];
  EXPECT_EQ(std::count(r.js[0].begin(), r.js[0].end(), '"'), 2);

  r = s.ListClick("lsaudioFiles", 0);
  EXPECT_EQ(r.js, std::vector<std::string>{orvane::contract::PlayStatement("Audios/a.mp3") + ";"});
  // A row whose file is gone still plays (the browser's request fails in the page).
  fs::remove(Audios() / "a.mp3");
  r = s.ListClick("lsaudioFiles", 0);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.toasts, Toasts{"Playing..."});
}

// A file copied in by hand under a name that is not UTF-8: its row shows an escaped text the page
// sends back unchanged, and tap, long press and swipe reach the file behind it.
TEST_F(MainmFormTest, HandCopiedNameThatIsNotUtf8PlaysDownloadsAndDeletes) {
  // The raw bytes on disk and the escaped text the row shows for them.
  const std::string name = "\xFF\xFE bad.mp3", shown = R"(\xFF\xFE bad.mp3)";
  Recordings({{"a.mp3", "A"}});
  WriteFile(Audios() / name, "BAD");
  TestSession s = TestSession::Open<TMainmForm>();
  ASSERT_EQ(Rows(s), (std::vector<std::string>{"a.mp3", shown}));
  // The last argument is the row text the page saw, and the form takes it back to the raw name on
  // disk.
  EventReply r = s.ListClick("lsaudioFiles", 1, shown);
  ASSERT_FALSE(r.dropped);
  EXPECT_EQ(r.js, std::vector<std::string>{orvane::contract::PlayStatement("Audios/" + name) + ";"});
  // The download carries the file's bytes under the shown text as its name.
  EXPECT_EQ(s.Download(s.ClickHold("lsaudioFiles", 1, shown)), (std::pair<std::string, std::string>{"BAD", shown}));
  r = s.Swipe("lsaudioFiles", 1, "left", shown);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(Names(Audios()), std::vector<std::string>{"a.mp3"});
  EXPECT_EQ(Rows(s), std::vector<std::string>{"a.mp3"});
}

TEST_F(MainmFormTest, DoubleTapStopsPlaybackEvenWithNoRow) {
  TestSession s = TestSession::Open<TMainmForm>();
  // Index -1 means no row is current. Stopping playback does not need one.
  EventReply r = s.ListDblClick("lsaudioFiles", -1);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.js, std::vector<std::string>{"$.stopSound();"});
  EXPECT_EQ(r.toasts, Toasts{"Stoped"});
}

TEST_F(MainmFormTest, LongPressDownloadsTheFileTheTapPlays) {
  Recordings({{"a.mp3", "first"}});
  // An embedded NUL: the download must carry all 11 bytes.
  WriteFile(Audios() / "b.mp3", std::string("second\0take", 11));
  TestSession s = TestSession::Open<TMainmForm>();
  // Rows are sorted by byte, so row 1 is b.mp3.
  EventReply r = s.ClickHold("lsaudioFiles", 1);
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.toasts, Toasts{"downloading..."});
  auto [bytes, name] = s.Download(r);
  EXPECT_EQ(bytes, std::string("second\0take", 11));
  EXPECT_EQ(name, "b.mp3");

  // Deleted meanwhile (by another session): the send fails, and no toast follows.
  fs::remove(Audios() / "a.mp3");
  // The row still lists a.mp3 because nothing has refreshed the list since the file was removed.
  r = s.ClickHold("lsaudioFiles", 0);
  EXPECT_TRUE(r.error);
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_FALSE(r.download);
}

TEST_F(MainmFormTest, SwipeLeftOrRightDeletesTheSwipedRowOnly) {
  Recordings({{"a.mp3", "A"}, {"b.mp3", "B"}, {"c.mp3", "C"}});
  TestSession s = TestSession::Open<TMainmForm>();
  // The tap makes row 0 current, so the swipe below must act on the row it names, not on the
  // current row.
  s.ListClick("lsaudioFiles", 0);  // another row current before the swipe
  // Up and down swipes delete nothing and send no toast.
  for (const char* direction : {"up", "down"}) {
    EventReply r = s.Swipe("lsaudioFiles", 2, direction);
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.toasts.empty()) << direction;
    EXPECT_EQ(Names(Audios()).size(), 3u) << direction;
  }
  EventReply r = s.Swipe("lsaudioFiles", 2, "left");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(Names(Audios()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"a.mp3", "b.mp3"}));
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (2)");
  EXPECT_EQ(r.toasts, Toasts{"List Updated"});

  r = s.Swipe("lsaudioFiles", 0, "right");
  EXPECT_EQ(Names(Audios()), std::vector<std::string>{"b.mp3"});
  EXPECT_EQ(Form(s).Caption(), "Audio Recorder (1)");

  // A row whose file is already gone: nothing reported, the list shows the folder.
  fs::remove(Audios() / "b.mp3");
  r = s.Swipe("lsaudioFiles", 0, "left");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.toasts, Toasts{"List Updated"});
  EXPECT_TRUE(Rows(s).empty());
}

// Gestures made on the rows the page showed before an earlier reply refilled them act on the row
// the finger was on; a row that is gone since changes nothing and the page gets the list.
TEST_F(MainmFormTest, GesturesInFlightActOnTheRowTheyTouched) {
  Recordings({{"a.mp3", "A"}, {"b.mp3", "B"}, {"c.mp3", "C"}, {"d.mp3", "D"}});
  TestSession s = TestSession::Open<TMainmForm>();
  // Two quick swipes on b and c: the second was made on a, b, c, d.
  ASSERT_FALSE(s.Swipe("lsaudioFiles", 1, "left").error);
  // After the first swipe, index 2 now holds d.mp3. The row text "c.mp3" is what makes the swipe
  // delete c.
  EventReply r = s.Swipe("lsaudioFiles", 2, "left", "c.mp3");
  ASSERT_FALSE(r.error);
  EXPECT_EQ(Names(Audios()), (std::vector<std::string>{"a.mp3", "d.mp3"}));
  EXPECT_EQ(Rows(s), (std::vector<std::string>{"a.mp3", "d.mp3"}));

  // A long press and a tap on d where it stood before take d where it stands now.
  r = s.ClickHold("lsaudioFiles", 3, "d.mp3");
  EXPECT_EQ(s.Download(r), (std::pair<std::string, std::string>{"D", "d.mp3"}));
  r = s.ListClick("lsaudioFiles", 3, "d.mp3");
  EXPECT_EQ(r.js, std::vector<std::string>{orvane::contract::PlayStatement("Audios/d.mp3") + ";"});

  // A swipe on b, gone since: nothing runs, and the page gets the rows.
  r = s.Swipe("lsaudioFiles", 1, "left", "b.mp3");
  EXPECT_TRUE(r.dropped);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.toasts, Toasts{"The list has changed"});
  EXPECT_EQ(r.changes["lsaudioFiles"]["items"], nlohmann::json::array({"a.mp3", "d.mp3"}));
  EXPECT_EQ(Names(Audios()), (std::vector<std::string>{"a.mp3", "d.mp3"}));
}

TEST_F(MainmFormTest, SwipeNeverDeletesAFolder) {
  Recordings({{"a.mp3", "A"}});
  fs::create_directory(Audios() / "dir.mp3");
  ::chmod((Audios() / "dir.mp3").c_str(), 0555);  // read-only: listed like a file
  TestSession s = TestSession::Open<TMainmForm>();
  ASSERT_EQ(Rows(s), (std::vector<std::string>{"a.mp3", "dir.mp3"}));
  EventReply r = s.Swipe("lsaudioFiles", 1, "left");
  EXPECT_FALSE(r.error);
  // The read-only folder is still there after the swipe.
  EXPECT_TRUE(fs::is_directory(Audios() / "dir.mp3"));
  ::chmod((Audios() / "dir.mp3").c_str(), 0755);
}

TEST_F(MainmFormTest, GesturesWithoutACurrentRowStopAtTheListError) {
  Recordings({{"a.mp3", "A"}});
  TestSession s = TestSession::Open<TMainmForm>();
  const std::string before = Form(s).Caption();
  for (const char* gesture : {"tap", "hold", "swipe"}) {
    SCOPED_TRACE(gesture);
    const std::string g = gesture;
    // The three gestures, all on index -1.
    EventReply r = g == "tap"    ? s.ListClick("lsaudioFiles", -1)
                   : g == "hold" ? s.ClickHold("lsaudioFiles", -1)
                                 : s.Swipe("lsaudioFiles", -1, "left");
    ASSERT_TRUE(r.error);
    // Each gesture fails with the same out-of-bounds text, and sends no script, toast or download.
    EXPECT_EQ(*r.error, "List index out of bounds (-1)");
    EXPECT_TRUE(r.js.empty());
    EXPECT_TRUE(r.toasts.empty());
    EXPECT_FALSE(r.download);
  }
  EXPECT_TRUE(fs::exists(Audios() / "a.mp3"));
  EXPECT_EQ(Form(s).Caption(), before);
}

// ---- sessions ------------------------------------------------------------------------------

TEST_F(MainmFormTest, ARecordingShowsInAnotherSessionAtItsNextRefresh) {
  // Two sessions on the same folder. Each list is refilled only by its own session's events, so b
  // shows nothing until its own upload refills it with both files.
  TestSession a = TestSession::Open<TMainmForm>();
  TestSession b = TestSession::Open<TMainmForm>();
  a.Ajax("Audio", "audio", {{"mp3file", Payload("take")}});
  EXPECT_EQ(Rows(a).size(), 1u);
  EXPECT_TRUE(Rows(b).empty());
  b.Ajax("Audio", "audio", {{"mp3file", Payload("other")}});
  EXPECT_EQ(Rows(b).size(), 2u);
}

}  // namespace
