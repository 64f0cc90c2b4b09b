// The layer's behaviour seen from a form: events in, replies out.
#include "TestForms.h"

#include "web/forms/Harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

using web::harness::TestSession;

namespace {

// The whole file is read in binary. A file that cannot be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each instance gets its own folder named after the process id and a per-process counter, so
// several folders in one test do not collide. The destructor removes the folder with everything in
// it.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("orvane-web-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  // The names are sorted so comparisons do not depend on the order the directory listing returns.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

}  // namespace

// Open runs the form's show handler once. The first page state joins what the definition stored
// (the active page index 1 comes from its stored "tabTwo") with what the show handler changed
// (caption and toast). The uploader's title, Overwrite flag and messages come from the definition
// as well.
TEST(Harness, ShowRunsOnceAndTheFirstPageHoldsStoredAndShownState) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  EXPECT_EQ(f.log, std::vector<std::string>{"show"});
  EXPECT_EQ(f.Caption(), "Shown");
  EXPECT_EQ(s.ShowReply().toasts, std::vector<std::string>{"Welcome"});
  auto state = s.PageState();
  EXPECT_EQ(state["form"]["caption"], "Shown");
  EXPECT_EQ(state["components"]["lsRows"]["items"], nlohmann::json::array({"a", "b"}));
  EXPECT_EQ(state["components"]["lsRows"]["itemIndex"], -1);
  EXPECT_EQ(state["components"]["pages"]["active"], 1);  // stored ActivePage "tabTwo"
  EXPECT_EQ(state["components"]["btnOff"]["enabled"], false);
  EXPECT_EQ(state["components"]["tick"]["enabled"], false);
  EXPECT_EQ(state["components"]["tick"]["interval"], 1000);
  EXPECT_EQ(state["components"]["img"]["url"], "/images/speaker.png");
  EXPECT_EQ(f.upl->Title, "Upload de Áudios");
  EXPECT_TRUE(f.upl->Overwrite);
  EXPECT_EQ(f.upl->Messages.NoFileError, "Please select a file");
}

// The log shows the component's own OnClick handler running before OnAjaxEvent, which receives the
// event "click" with empty params. The reply holds only components that changed, so an event that
// changes nothing gives empty changes.
TEST(Harness, ClickRunsOwnHandlerThenAjaxAndTheReplyCarriesOnlyChanges) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  EventReply r = s.Click("btnAdd");
  EXPECT_FALSE(r.dropped);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(f.log, (std::vector<std::string>{"show", "click:btnAdd", "ajax:btnAdd:click:"}));
  EXPECT_EQ(r.js, std::vector<std::string>{"startRecording();"});
  EXPECT_EQ(r.changes, nlohmann::json::parse(R"({"lsRows": {"items": ["a", "b", "row2"], "itemIndex": -1}})"));
  // Nothing changed: nothing to send.
  EXPECT_TRUE(s.Ajax("btnAdd", "noop").changes.empty());
}

TEST(Harness, ScriptAjaxEventReachesOnAjaxEventWithNameValueParams) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  // The params reach the handler as name=value lines joined by '\n'. A value that itself holds '='
  // stays whole, so {"x", "a=b"} arrives as "x=a=b".
  s.Ajax("btnAdd", "audio", {{"mp3file", "QUJD"}, {"x", "a=b"}});
  EXPECT_EQ(f.log.back(), "ajax:btnAdd:audio:mp3file=QUJD\nx=a=b");
}

// Cases run in order on one session, and the panel disabled by the third case stays disabled for
// the rest. Each dropped event must leave the log exactly as it was, meaning no handler ran. The
// third case shows that a disabled parent blocks an enabled child's events.
TEST(Harness, EventsOfDisabledControlsAreDroppedByTheServer) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::function<EventReply()> fire;
  } cases[] = {
      {"disabled button click", [] {}, [&] { return s.Click("btnOff"); }},
      {"disabled button ajax", [] {}, [&] { return s.Ajax("btnOff", "audio", {{"mp3file", "x"}}); }},
      {"button in a disabled panel", [&] { f.panel->SetEnabled(false); }, [&] { return s.Click("btnAdd"); }},
      {"disabled timer tick", [] {}, [&] { return s.Timer("tick"); }},
      {"unknown component", [] {}, [&] { return s.Click("nope"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setup();
    auto before = f.log;
    EventReply r = c.fire();
    EXPECT_TRUE(r.dropped);
    EXPECT_EQ(f.log, before);
  }
  // Enabling again lets events through.
  f.panel->SetEnabled(true);
  f.btnOff->SetEnabled(true);
  EXPECT_FALSE(s.Click("btnOff").dropped);
  EXPECT_EQ(f.log.back(), "ajax:btnOff:click:");
}

// Enabling the timer between events goes out with whatever event comes next. Ticks reach the
// handler while the timer is enabled; once disabled, the tick is dropped and the count stays at 2.
TEST(Harness, TimerTicksOnlyWhileEnabledAndItsStateGoesOut) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  f.tick->SetEnabled(true);
  EventReply r = s.Ajax("btnAdd", "x");  // any event carries the change
  EXPECT_EQ(r.changes["tick"], nlohmann::json::parse(R"({"enabled": true, "interval": 1000})"));
  s.Timer("tick");
  s.Timer("tick");
  EXPECT_EQ(f.ticks, 2);
  f.tick->SetEnabled(false);
  EXPECT_TRUE(s.Timer("tick").dropped);
  EXPECT_EQ(f.ticks, 2);
}

TEST(Harness, PanelColourChangesGoOutAsCss) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  // A change made between events goes out with the next reply.
  f.panel->SetColor(platform::clNavy);
  // A colour set between events goes out in the next reply as a CSS hex string. clNavy becomes
  // "#000080", and clBtnFace becomes "" so the page falls back to its theme.
  EXPECT_EQ(s.Click("btnAdd").changes["panel"]["color"], "#000080");
  f.panel->SetColor(platform::clBtnFace);  // back to the theme's colour
  EXPECT_EQ(s.Click("btnAdd").changes["panel"]["color"], "");
}

TEST(Harness, HandlerExceptionBecomesTheReplyErrorAndKeepsWhatRanBefore) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  // stderr is captured around the click so the console line can be matched. The regex expects a
  // 10-character date and an 8-character time, then "handler failed: ", the component, the event
  // and the message, ending in one newline.
  testing::internal::CaptureStderr();
  EventReply r = s.Click("btnFail");
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "List index out of bounds (-1)");
  // The operator's console names the handler and the reason, on one line.
  EXPECT_TRUE(std::regex_match(console, std::regex(R"([-0-9]{10} [:0-9]{8} handler failed: btnFail click: )"
                                                   R"(List index out of bounds \(-1\)\n)")))
      << console;
  // The script call, the toast and the caption set before the throw all stay in the reply. Nothing
  // is rolled back, and the caption still reads "before" after a later click.
  EXPECT_EQ(r.js, std::vector<std::string>{"first();"});
  EXPECT_EQ(r.toasts, std::vector<std::string>{"half"});
  EXPECT_EQ(r.changes["TestForm"]["caption"], "before");
  // The session lives on.
  EXPECT_FALSE(s.Click("btnAdd").error);
  EXPECT_EQ(f.Caption(), "before");
}

TEST(Harness, ListSelectionFromThePageIsAppliedBeforeTheHandler) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  // The row sent by the page is set before the handler runs, so the handler logs index 1. The
  // reply still restates itemIndex even though the page chose that row.
  EventReply r = s.ListClick("lsRows", 1);
  EXPECT_EQ(f.log.back(), "row:1");
  // The row taken is restated: the page may have redrawn its rows since it sent the event.
  EXPECT_EQ(r.changes, nlohmann::json::parse(R"({"lsRows": {"itemIndex": 1}})"));
  s.ListClick("lsRows", -1);
  EXPECT_EQ(f.log.back(), "row:-1");
  f.lsRows->SetItemIndex(0);
  // Clear empties the rows and resets the selection to -1. The next reply sends both the empty
  // items and -1.
  f.lsRows->Clear();
  EXPECT_EQ(f.lsRows->ItemIndex(), -1);
  EXPECT_EQ(f.lsRows->Count(), 0);
  EXPECT_EQ(s.Ajax("btnAdd", "x").changes["lsRows"], nlohmann::json::parse(R"({"items": [], "itemIndex": -1})"));
  // Rows changed through Items(): adding keeps the selection, removing or replacing clears it.
  struct Case {
    const char* what;
    std::function<void(TWebStrings&)> change;
    int expected;
  } cases[] = {
      {"add", [](TWebStrings& i) { i.Add("z"); }, 1},
      {"clear and refill", [](TWebStrings& i) { i.Clear(); i.Add("a"); i.Add("b"); }, -1},
      {"delete", [](TWebStrings& i) { i.Delete(0); }, -1},
      {"assign", [](TWebStrings& i) { i.Assign({"a", "b"}); }, -1},
  };
  // Each case first restores rows a, b, c with row 1 selected, so cases do not depend on one
  // another. Only "add" keeps index 1; every other change resets it to -1, both on the server and
  // in the reply.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.lsRows->Items().Assign({"a", "b", "c"});
    f.lsRows->SetItemIndex(1);
    c.change(f.lsRows->Items());
    EXPECT_EQ(f.lsRows->ItemIndex(), c.expected);
    EXPECT_EQ(s.Ajax("btnAdd", "x").changes["lsRows"]["itemIndex"], c.expected);
  }
}

// A list event names its row by the text the page showed. The row of that text is taken wherever
// it stands now (a reply may have refilled the rows after the user touched one); when no row has
// that text, nothing runs and the page gets the rows as they are.
TEST(Harness, ListEventsTakeTheRowOfTheTextThePageShowed) {
  struct Case {
    const char* what;
    int index;
    std::optional<std::string> shown;  // nullopt: the page names no row
    std::string ran;                   // the handler's log line; "" when it must not run
    int selected;
  } cases[] = {
      {"in place", 1, "b", "row:1", 1},
      {"moved up", 2, "b", "row:1", 1},
      {"moved down", 0, "c", "row:2", 2},
      {"gone", 1, "x", "", -1},
      {"gone, past the end", 7, "x", "", -1},
      {"not named", 1, std::nullopt, "", -1},
  };
  // A fresh session per case keeps selections and logs from leaking between cases. For example, in
  // "moved up" the page sent index 2 with text "b". Because "b" stands at index 1, the handler
  // logs row:1 and index 1 is selected. In "gone" no row reads "x", so the event is dropped, a
  // toast is sent and the full rows go out again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = TestSession::Open<TTestForm>();
    auto& f = s.Form<TTestForm>();
    f.lsRows->Items().Assign({"a", "b", "c"});
    // Filling the rows and sending an event puts a, b, c into a reply, so the page's rows match
    // the server's before the list event is sent.
    s.Ajax("btnAdd", "sync");  // the page shows a, b, c
    const auto before = f.log;
    EventRequest e;
    e.component = "lsRows";
    e.event = events::kClick;
    e.builtin = true;
    e.itemIndex = c.index;
    e.itemText = c.shown;
    EventReply r = s.Send(std::move(e));
    EXPECT_EQ(f.lsRows->ItemIndex(), c.selected);
    EXPECT_EQ(r.changes["lsRows"]["itemIndex"], c.selected);
    if (c.ran.empty()) {
      EXPECT_EQ(f.log, before);
      EXPECT_TRUE(r.dropped);
      EXPECT_EQ(r.toasts, std::vector<std::string>{"The list has changed"});
      EXPECT_EQ(r.changes["lsRows"]["items"], nlohmann::json::array({"a", "b", "c"}));
    } else {
      EXPECT_EQ(f.log.back(), c.ran);
      EXPECT_FALSE(r.dropped);
      EXPECT_TRUE(r.toasts.empty());
    }
  }
}

TEST(Harness, TabChangeFromThePageAndFromTheServer) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  s.TabChange("pages", 0);
  EXPECT_EQ(f.pages->ActivePageIndex(), 0);
  f.pages->SetActivePageIndex(1);
  // Index 5 is out of range, so the active page stays at 1, and that value goes out in the next
  // reply.
  f.pages->SetActivePageIndex(5);  // ignored
  EXPECT_EQ(s.Ajax("btnAdd", "x").changes["pages"]["active"], 1);
}

TEST(Harness, PromptStripsTheMaskPrefixAndCallsBackWithTheAnswer) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  std::vector<std::string> answers;
  // The "@@" prefix is removed from the text and turns waitMask on. The callback receives the form
  // as sender, the button result and the typed text. mrOk arrives as 1, as the expected
  // "TestForm:1:new.mp3" shows.
  f.Prompt("@@Define new name", "old.mp3", mtInformation, mbOK | mbCancel,
           [&](TComponent* sender, int result, const std::string& text) {
             answers.push_back(sender->Name() + ":" + std::to_string(result) + ":" + text);
             f.ShowToast("File renamed");
           });
  EventReply opened = s.Ajax("btnAdd", "x");  // the prompt goes out with the current reply
  ASSERT_TRUE(opened.prompt);
  EXPECT_EQ(opened.prompt->text, "Define new name");
  EXPECT_TRUE(opened.prompt->waitMask);
  EXPECT_EQ(opened.prompt->initialValue, "old.mp3");
  EventReply r = s.AnswerPrompt(mrOk, "new.mp3");
  EXPECT_EQ(answers, std::vector<std::string>{"TestForm:1:new.mp3"});
  EXPECT_EQ(r.toasts, std::vector<std::string>{"File renamed"});
  // A second answer to the same prompt is stale.
  EventRequest again;
  again.component = "TestForm";
  again.event = events::kPrompt;
  again.builtin = true;
  again.params = {{"id", std::to_string(opened.prompt->id)}, {"result", "1"}, {"text", "x"}};
  EXPECT_TRUE(s.Send(again).dropped);
  EXPECT_EQ(answers.size(), 1u);

  // Without the prefix, waitMask is off. Cancelling passes result 2 to the callback while the
  // typed text is ignored.
  f.Prompt("Plain", "", mtInformation, mbOK | mbCancel,
           [&](TComponent*, int result, const std::string&) { answers.push_back(std::to_string(result)); });
  EventReply p2 = s.Ajax("btnAdd", "x");
  EXPECT_FALSE(p2.prompt->waitMask);
  s.AnswerPrompt(mrCancel, "ignored");
  EXPECT_EQ(answers.back(), "2");
}

TEST(Harness, HoldReplyIsReportedNotSlept) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  // The hold asked for inside the prompt callback shows up in the held field of the reply that
  // answered the prompt. The reply before and the reply after both report zero, and the harness
  // does not sleep for it.
  f.Prompt("p", "", mtInformation, mbOK, [&](TComponent*, int, const std::string&) {
    f.GetWebSession().HoldReply(std::chrono::milliseconds(2000));
  });
  EXPECT_EQ(s.Ajax("btnAdd", "x").held.count(), 0);
  EXPECT_EQ(s.AnswerPrompt(mrOk, "").held, std::chrono::milliseconds(2000));
  EXPECT_EQ(s.Ajax("btnAdd", "x").held.count(), 0);
}

TEST(Harness, UploadLandsAtomicallyAndThenRunsOnCompleted) {
  TempDir dir;
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  std::ofstream(dir.path() / "song.mp3") << "old";
  f.upl->TargetFolder = dir.path().string();
  // Execute only arms the uploader; the dialog's title, filter and 11 messages go out with the
  // next reply. The upload then replaces the existing song.mp3. OnCompleted logs the byte count, 9
  // for "new bytes", and the folder is left holding only the target file.
  f.upl->Execute();
  EventReply opened = s.Ajax("btnAdd", "x");
  ASSERT_TRUE(opened.upload);
  EXPECT_EQ(opened.upload->title, "Upload de Áudios");
  EXPECT_EQ(opened.upload->filter, "audio/*");
  EXPECT_EQ(opened.upload->messages["BrowseText"], "Browse...");
  EXPECT_EQ(opened.upload->messages.size(), 11u);
  EventReply done = s.Upload("song.mp3", "new bytes");
  EXPECT_FALSE(done.error);
  EXPECT_EQ(f.log.back(), "uploaded:9");
  EXPECT_EQ(ReadFile(dir.path() / "song.mp3"), "new bytes");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"song.mp3"});  // no temporary file left
}

TEST(Harness, RefusedUploadsLeaveNothingAndReplaceNothing) {
  TempDir dir;
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  std::ofstream(dir.path() / "keep.mp3") << "old";
  // The bad names are empty, ".", "..", a path with a separator and a name with a NUL. The NUL
  // survives only because the string is built with an explicit length of 3. Each attempt first
  // arms the dialog and sends an event, as the successful upload does, and each must fail with a
  // message starting "Upload Error".
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/..", std::string("x\0y", 3)}) {
    SCOPED_TRACE(bad);
    f.upl->TargetFolder = dir.path().string();
    f.upl->Execute();
    s.Ajax("btnAdd", "x");
    EventReply r = s.Upload(bad, "bytes");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->rfind("Upload Error", 0), 0u);
  }
  // Without Overwrite an existing file stays.
  f.upl->Overwrite = false;
  f.upl->Execute();
  s.Ajax("btnAdd", "x");
  EventReply r = s.Upload("keep.mp3", "new");
  ASSERT_TRUE(r.error);
  // An empty file is refused as the upload route refuses it.
  f.upl->Overwrite = true;
  f.upl->Execute();
  s.Ajax("btnAdd", "x");
  EXPECT_EQ(s.Upload("keep.mp3", "").error, std::optional<std::string>("Upload Error: the file is empty"));
  // keep.mp3 still holds "old" and no other file appeared. No "uploaded:3" entry is in the log, so
  // OnCompleted never ran for the three-byte upload refused without Overwrite.
  EXPECT_EQ(ReadFile(dir.path() / "keep.mp3"), "old");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"keep.mp3"});
  EXPECT_EQ(std::count(f.log.begin(), f.log.end(), std::string("uploaded:3")), 0);
  // A folder that cannot take the file: the upload fails, nothing runs.
  f.upl->Overwrite = false;
  // With Overwrite off, the folder that does not exist must make the upload fail.
  f.upl->TargetFolder = (dir.path() / "missing").string();
  f.upl->Execute();
  s.Ajax("btnAdd", "x");
  EXPECT_TRUE(s.Upload("a.mp3", "x").error);
}

TEST(Harness, SendFileChecksAtTheClickAndTheAddressOpensTheFileWhenFetched) {
  TempDir dir;
  auto s = TestSession::Open<TTestForm>();
  std::string bytes = "ID3";
  // The bytes include a NUL and 0xff; the length of 3 keeps the NUL. The file name has a space and
  // '#' and must come back unchanged.
  bytes += std::string("\0\xff\x01", 3);
  std::ofstream(dir.path() / "a b#.mp3", std::ios::binary) << bytes;
  s.Session().SendFile(dir.path() / "a b#.mp3", "a b#.mp3");
  EventReply r = s.Ajax("btnAdd", "x");
  ASSERT_TRUE(r.download);
  // Written again after the click: the address serves the file as it is when fetched.
  std::ofstream(dir.path() / "a b#.mp3", std::ios::binary) << "new take";
  // The file is opened when the address is fetched, not at the click. So the content written after
  // the click is what arrives, and a second fetch of the same address throws.
  auto [got, name] = s.Download(r);
  EXPECT_EQ(got, "new take");
  EXPECT_EQ(name, "a b#.mp3");
  EXPECT_THROW(s.Download(r), std::runtime_error);  // one-time

  // Deleted after the click: the address finds nothing.
  s.Session().SendFile(dir.path() / "a b#.mp3", "a b#.mp3");
  r = s.Ajax("btnAdd", "x");
  std::filesystem::remove(dir.path() / "a b#.mp3");
  EXPECT_THROW(s.Download(r), std::runtime_error);

  // SendFile checks at the call: a missing file or a directory throws before any address is made.
  EXPECT_THROW(s.Session().SendFile(dir.path() / "gone.mp3", "gone.mp3"), std::runtime_error);
  EXPECT_THROW(s.Session().SendFile(dir.path(), "folder"), std::runtime_error);
}

TEST(Harness, AFullSetOfDownloadAddressesLetsTheOldestGoFirst) {
  TempDir dir;
  std::ofstream(dir.path() / "a.mp3", std::ios::binary) << "ID3";
  auto s = TestSession::Open<TTestForm>();
  // Twice as many clicks as a session keeps addresses for.
  std::vector<EventReply> clicks;
  // Thirty-two addresses are made from one file. The first 16 fetches throw and the last 16 serve
  // their own names, so the oldest addresses are dropped first once 16 are held.
  for (int i = 0; i < 32; ++i) {
    s.Session().SendFile(dir.path() / "a.mp3", "take" + std::to_string(i) + ".mp3");
    clicks.push_back(s.Ajax("btnAdd", "x"));
    ASSERT_TRUE(clicks.back().download);
  }
  for (int i = 0; i < 32; ++i) {
    if (i < 16) {
      EXPECT_THROW(s.Download(clicks[static_cast<std::size_t>(i)]), std::runtime_error) << "click " << i;
    } else {
      EXPECT_EQ(s.Download(clicks[static_cast<std::size_t>(i)]).second, "take" + std::to_string(i) + ".mp3");
    }
  }
}

// Entries of /proc/self/fd: the descriptors this process holds.
std::size_t OpenDescriptors() {
  // Listing /proc/self/fd opens a descriptor of its own, which appears in every count. Counts
  // taken this way stay comparable with each other.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(Harness, UnfetchedDownloadAddressesHoldNoDescriptors) {
  TempDir dir;
  std::ofstream(dir.path() / "a.mp3", std::ios::binary) << "ID3";
  // Anything the first session and send open once for good is open before counting.
  std::vector<TestSession> sessions;
  // The first session and one SendFile run before counting, so anything they open once and keep is
  // already in the baseline.
  sessions.push_back(TestSession::Open<TTestForm>());
  sessions.back().Session().SendFile(dir.path() / "a.mp3", "a.mp3");
  const std::size_t before = OpenDescriptors();
  // Many sessions, each with as many unfetched addresses as it keeps.
  for (int i = 0; i < 20; ++i) {
    sessions.push_back(TestSession::Open<TTestForm>());
    for (int click = 0; click < 16; ++click) {
      sessions.back().Session().SendFile(dir.path() / "a.mp3", "a.mp3");
    }
  }
  const std::size_t after = OpenDescriptors();
  // Twenty sessions with 16 unfetched addresses each make 320 addresses. At most 2 extra
  // descriptors are allowed, so an address must not keep its file open until it is fetched.
  EXPECT_LE(after, before + 2) << (after - before) << " descriptors held by 320 addresses";
}

// Runs `f` on another thread and waits at most 20 seconds for it; false when it is still stuck.
template <class F>
bool FinishesSoon(F f, const std::filesystem::path& fifo) {
  // get() rethrows anything f threw. The 20-second wait keeps a blocked open from hanging the
  // test.
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Stuck opening the FIFO for reading: a writer lets it go, so the test can end.
  const int writer = ::open(fifo.c_str(), O_RDWR);
  done.wait();
  if (writer >= 0) ::close(writer);
  return false;
}

TEST(Harness, SendFileRefusesLinksAndFifosWithoutBlocking) {
  TempDir dir;
  std::ofstream(dir.path() / "key.pem") << "secret";
  std::filesystem::create_directories(dir.path() / "Audios");
  std::ofstream(dir.path() / "Audios" / "ok.mp3") << "ID3";
  // key.mp3 points out of the folder and alias.mp3 points to a file inside it. Both must be
  // refused, so the link itself is refused, not only where it leads.
  std::filesystem::create_symlink("../key.pem", dir.path() / "Audios" / "key.mp3");
  std::filesystem::create_symlink("ok.mp3", dir.path() / "Audios" / "alias.mp3");
  const auto fifo = dir.path() / "Audios" / "x.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto s = TestSession::Open<TTestForm>();
  // Each link must throw at the SendFile call.
  for (const char* name : {"key.mp3", "alias.mp3"}) {
    EXPECT_THROW(s.Session().SendFile(dir.path() / "Audios" / name, name), std::runtime_error)
        << name;
  }
  bool threw = false;
  EXPECT_TRUE(FinishesSoon(
      [&] {
        try {
          s.Session().SendFile(fifo, "x.mp3");
        } catch (const std::runtime_error&) {
          threw = true;
        }
      },
      fifo))
      << "SendFile blocked on a FIFO";
  EXPECT_TRUE(threw) << "a FIFO was accepted as a file";

  // Replaced by a link or a FIFO after the click: the address refuses it when fetched.
  for (const char* replacement : {"link", "fifo"}) {
    // The previous round left a link or a FIFO at this path, so it is removed and a plain file is
    // written again before the click.
    std::filesystem::remove(dir.path() / "Audios" / "ok.mp3");
    std::ofstream(dir.path() / "Audios" / "ok.mp3") << "ID3";
    s.Session().SendFile(dir.path() / "Audios" / "ok.mp3", "ok.mp3");
    EventReply r = s.Ajax("btnAdd", "x");
    std::filesystem::remove(dir.path() / "Audios" / "ok.mp3");
    // Comparing through string_view compares the text; comparing the two const char* values
    // directly would compare pointers.
    if (replacement == std::string_view("link")) {
      std::filesystem::create_symlink("../key.pem", dir.path() / "Audios" / "ok.mp3");
    } else {
      ASSERT_EQ(::mkfifo((dir.path() / "Audios" / "ok.mp3").c_str(), 0600), 0);
    }
    bool refused = false;
    EXPECT_TRUE(FinishesSoon(
        [&] {
          try {
            s.Download(r);
          } catch (const std::runtime_error&) {
            refused = true;
          }
        },
        dir.path() / "Audios" / "ok.mp3"))
        << replacement;
    EXPECT_TRUE(refused) << replacement;
  }
}

TEST(Harness, ImagePictureIsServedFromASessionAddress) {
  auto s = TestSession::Open<TTestForm>();
  auto& f = s.Form<TTestForm>();
  f.img->Picture().LoadFromPng("\x89PNG...");
  std::string url = s.Ajax("btnAdd", "x").changes["img"]["url"];
  // A loaded picture is served under the session's image address with a version query. Setting a
  // URL afterwards sends that URL as given and empties the picture.
  EXPECT_EQ(url.rfind("/_/image/" + s.Session().Id() + "/img?v=", 0), 0u);
  f.img->SetUrl("/images/play.gif");
  EXPECT_EQ(s.Ajax("btnAdd", "x").changes["img"]["url"], "/images/play.gif");
  EXPECT_TRUE(f.img->Picture().Empty());
}

TEST(Harness, MobileGesturesSelectTheRowFirstAndOnlySideSwipesReachOnSwipe) {
  auto s = TestSession::Open<TTestmForm>();
  auto& f = s.Form<TTestmForm>();
  EXPECT_TRUE(s.Session().IsMobile());
  // As the log shows, each gesture first runs its own handler on the row, then the ajax handler
  // with the gesture's name. The "left" and "Right" swipes reach the swipe handler, while "up"
  // reaches only the ajax handler.
  s.ListClick("list", 2);
  s.ClickHold("list", 0);
  s.Swipe("list", 1, "left");
  s.Swipe("list", 2, "up");
  s.Swipe("list", 0, "Right");
  s.ListDblClick("list", 0);
  s.Ajax("list", "START");
  EXPECT_EQ(f.log, (std::vector<std::string>{
                       "show", "tap:z.mp3", "ajax:click", "hold:x.mp3", "ajax:clickhold", "swipe:y.mp3",
                       "ajax:swipe:direction=left", "ajax:swipe:direction=up", "swipe:x.mp3",
                       "ajax:swipe:direction=Right", "dbltap", "ajax:dblclick", "ajax:START"}));
  // A gesture with no row: the handler's read fails, the ajax handler does not run.
  EventReply r = s.ListClick("list", -1);
  EXPECT_EQ(r.error, std::optional<std::string>("List index out of bounds (-1)"));
  EXPECT_EQ(f.log.back(), "ajax:START");
}

TEST(Harness, FrameEventsCarryLargeValues) {
  auto s = TestSession::Open<TTestmForm>();
  auto& f = s.Form<TTestmForm>();
  // 8 << 20 is 8388608 bytes. The handler logs the size it received, so the whole value must
  // arrive.
  std::string big(8 << 20, 'A');
  s.Ajax("frame", "audio", {{"mp3file", big}});
  EXPECT_EQ(f.log.back(), "frame:audio:" + std::to_string(big.size()));
  auto state = s.PageState();
  EXPECT_EQ(state["components"]["frame"]["src"], "/_/frame/" + s.Session().Id() + "/frame?v=0");
}

TEST(Harness, SessionIdsAreLongRandomAndDistinct) {
  auto a = TestSession::Open<TTestmForm>();
  auto b = TestSession::Open<TTestmForm>();
  // An id must be 32 lowercase hexadecimal characters, and two sessions must not share one.
  EXPECT_EQ(a.Session().Id().size(), 32u);
  EXPECT_NE(a.Session().Id(), b.Session().Id());
  EXPECT_EQ(a.Session().Id().find_first_not_of("0123456789abcdef"), std::string::npos);
}
