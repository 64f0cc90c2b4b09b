// The desktop page: its stored layout, the show handler, the recording road and playback.
#include "DesktopFixture.h"

#include "app/BrowserContract.h"
#include "app/forms/MainFormDefinition.h"
#include "web/forms/FormDefinition.h"

#include <algorithm>
#include <array>
#include <map>
#include <regex>

using web::EventReply;
using web::harness::TestSession;
using Strings = std::vector<std::string>;

namespace {

// Linear search by name; a missing name throws out_of_range, which fails the test that asked for
// it.
const web::ComponentDef& Def(const web::FormDefinition& d, const std::string& name) {
  for (const auto& c : d.components) {
    if (c.name == name) return c;
  }
  throw std::out_of_range("no component " + name);
}

// Record, Stop, Play, Open, playback Stop.
using Buttons = std::array<bool, 5>;
// The order follows the Buttons comment above, so the expected arrays read Record, Stop, Play,
// Open, playback Stop.
Buttons ButtonsOf(const TMainForm& f) {
  return {f.BtnGravar->Enabled(), f.Audio->Enabled(), f.btnPlayLast->Enabled(), f.btnPlay->Enabled(),
          f.btnStop->Enabled()};
}
constexpr bool on = true, off = false;

// The statement the page receives to play a stored file.
std::string PlayJs(const std::string& name) {
  // Built from the contract's statement, so the expected text follows it rather than a copied
  // literal.
  return orvane::contract::PlayStatement("/temp//Audios/" + name) + ";";
}

}  // namespace

// ---- stored layout -----------------------------------------------------------------------------

TEST(MainFormDefinition, ComponentsHaveTheirKindParentCaptionHintAndStartState) {
  // Checks the form's own stored properties and its OnShow handler before checking the components.
  const web::FormDefinition d = web::ParseFormDefinition(kMainFormDefinition);
  EXPECT_EQ(d.form.props["ClientWidth"], 442);
  EXPECT_EQ(d.form.props["ClientHeight"], 510);
  EXPECT_EQ(d.form.props["BorderStyle"], "bsDialog");
  EXPECT_EQ(d.form.events.at("OnShow"), "FormShow");

  struct Row {
    const char* name;
    const char* cls;
    const char* parent;
    const char* caption;  // nullptr: not stored
    const char* hint;
    bool enabled;
    bool showHint;
    std::map<std::string, std::string> events;
  };
  const Row rows[] = {
      {"ContainerPanel1", "TWebContainerPanel", "MainForm", nullptr, nullptr, on, off, {}},
      {"ContainerPanel2", "TWebContainerPanel", "ContainerPanel1", nullptr, nullptr, on, off, {}},
      {"AppMobileQrcode", "TWebImage", "ContainerPanel2", nullptr, nullptr, on, off, {}},
      {"BtnGravar", "TWebButton", "ContainerPanel1", "Record", "Record audio", on, on, {{"OnClick", "BtnGravarClick"}}},
      {"Audio", "TWebButton", "ContainerPanel1", "Stop", "Stop recording", off, on,
       {{"OnClick", "AudioClick"}, {"OnAjaxEvent", "AudioAjaxEvent"}}},
      {"btnPlayLast", "TWebButton", "ContainerPanel1", "Play", "Play last audio recorded", off, on,
       {{"OnClick", "btnPlayLastClick"}, {"OnAjaxEvent", "AudioAjaxEvent"}}},
      {"pgAudios", "TWebPageControl", "MainForm", nullptr, nullptr, on, off, {}},
      {"TabSheet1", "TWebTabSheet", "pgAudios", "Record", nullptr, on, off, {}},
      {"ContainerPanel3", "TWebContainerPanel", "TabSheet1", nullptr, nullptr, on, off, {}},
      {"animateImage", "TWebImage", "ContainerPanel3", nullptr, nullptr, on, off, {}},
      {"lbTimer", "TWebLabel", "ContainerPanel3", "00:00:00", nullptr, on, off, {}},
      {"TabSheet2", "TWebTabSheet", "pgAudios", "Audios", nullptr, on, off, {}},
      {"plAudioFOlder", "TWebPanel", "TabSheet2", "Audios", nullptr, on, off, {}},
      {"Button1", "TWebButton", "plAudioFOlder", "Refresh", nullptr, on, off, {{"OnClick", "Button1Click"}}},
      {"btnMp3Upload", "TWebButton", "plAudioFOlder", "Upload", nullptr, on, off, {{"OnClick", "btnMp3UploadClick"}}},
      {"Panel2", "TWebPanel", "TabSheet2", "", nullptr, on, off, {}},
      {"btnPlay", "TWebButton", "Panel2", "Open", "Play audio", off, off, {{"OnClick", "btnPlayClick"}}},
      {"btnDelete", "TWebButton", "Panel2", "Delete", "Delete audio file", on, off, {{"OnClick", "btnDeleteClick"}}},
      {"btnStop", "TWebButton", "Panel2", "Stop", "Stop audio being played", off, off, {{"OnClick", "btnStopClick"}}},
      {"btnRename", "TWebButton", "Panel2", "Rename", "Rename audio file", on, off, {{"OnClick", "btnRenameClick"}}},
      {"btnDownload", "TWebButton", "Panel2", "Download", "Download file", on, off, {{"OnClick", "btnDownloadClick"}}},
      {"lsaudioFiles", "TWebListBox", "TabSheet2", nullptr, nullptr, on, off,
       {{"OnClick", "lsaudioFilesClick"}, {"OnDblClick", "lsaudioFilesDblClick"}}},
      {"Mp3Upload", "TWebFileUpload", "MainForm", nullptr, nullptr, on, off, {{"OnCompleted", "Mp3UploadCompleted"}}},
      {"timergravacao", "TWebTimer", "MainForm", nullptr, nullptr, off, off, {{"OnTimer", "timergravacaoTimer"}}},
  };
  // Rows are compared by index, so the table must keep the definition's component order. The size
  // check comes first, so the loop cannot index past the end.
  ASSERT_EQ(d.components.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    const web::ComponentDef& c = d.components[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(c.name, r.name);
    EXPECT_EQ(c.className, r.cls);
    EXPECT_EQ(c.parent, r.parent);
    EXPECT_EQ(c.props.value("Caption", std::string("<none>")), r.caption ? r.caption : "<none>");
    EXPECT_EQ(c.props.value("Hint", std::string("<none>")), r.hint ? r.hint : "<none>");
    // Missing Enabled counts as true and missing ShowHint as false, so off and on in the table
    // mean stored values.
    EXPECT_EQ(c.props.value("Enabled", true), r.enabled);
    EXPECT_EQ(c.props.value("ShowHint", false), r.showHint);
    EXPECT_EQ(c.events, r.events);
  }
}

TEST(MainFormDefinition, ColoursFontUploadSettingsAndTimerAreStored) {
  const web::FormDefinition d = web::ParseFormDefinition(kMainFormDefinition);
  EXPECT_EQ(Def(d, "ContainerPanel3").props["Color"], "clBlack");
  EXPECT_EQ(Def(d, "plAudioFOlder").props["Color"], 10930928);
  EXPECT_EQ(Def(d, "Panel2").props["Color"], 13433082);
  const auto& timer = Def(d, "lbTimer").props;
  EXPECT_EQ(timer["Font.Name"], "Verdana");
  EXPECT_EQ(timer["Font.Height"], -48);
  EXPECT_EQ(timer["Font.Color"], "clSilver");
  EXPECT_EQ(timer["Alignment"], "taCenter");
  EXPECT_EQ(Def(d, "AppMobileQrcode").props["LayoutConfig.Margin"], "2 3 3 2");
  EXPECT_EQ(Def(d, "animateImage").props["Url"], "/images/speaker.png");
  EXPECT_FALSE(Def(d, "timergravacao").props.contains("Interval"));

  const auto& up = Def(d, "Mp3Upload").props;
  EXPECT_EQ(up["Title"], "Upload de \xC3\x81udios");
  EXPECT_EQ(up["Filter"], "audio/*");
  EXPECT_EQ(up["Overwrite"], true);
  int messages = 0;
  // rfind with position 0 only matches at the start, so this counts keys that begin with
  // "Messages.".
  for (const auto& [k, v] : up.items()) messages += k.rfind("Messages.", 0) == 0 ? 1 : 0;
  EXPECT_EQ(messages, 11);
  EXPECT_EQ(up["Messages.MaxFilesError"], "You can upload maximum %d files.");
}

TEST(MainFormDefinition, PlaybackStopCoversNoOtherButtonOfItsPanel) {
  const web::FormDefinition d = web::ParseFormDefinition(kMainFormDefinition);
  const auto& stop = Def(d, "btnStop").props;
  const int l = stop["Left"], t = stop["Top"], w = stop["Width"], h = stop["Height"];
  EXPECT_EQ(w, 53);
  EXPECT_EQ(h, 25);
  EXPECT_LE(l + w, 434);  // inside the panel
  for (const char* other : {"btnPlay", "btnDelete", "btnRename", "btnDownload"}) {
    const auto& p = Def(d, other).props;
    const int ol = p["Left"], ot = p["Top"], ow = p["Width"], oh = p["Height"];
    // Two rectangles overlap only when each one starts before the other ends on both axes. Buttons
    // whose edges just touch (l + w == ol) do not count as overlapping.
    const bool overlap = l < ol + ow && ol < l + w && t < ot + oh && ot < t + h;
    EXPECT_FALSE(overlap) << other;
  }
}

// ---- show ------------------------------------------------------------------------------------

TEST_F(DesktopFormTest, FirstShowListsNothingThenCreatesTheFolder) {
  // The folder is absent before the show, so the later is_directory check proves the show created
  // it.
  ASSERT_FALSE(fs::exists(Audios()));
  TestSession s = Open();
  TMainForm& f = Form(s);
  EXPECT_EQ(f.Caption(), "Audio Recorder");
  EXPECT_EQ(f.SavePath(), (root_ / "temp" / "Audios").string());
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (0)");
  EXPECT_EQ(f.lsaudioFiles->Count(), 0);
  EXPECT_TRUE(fs::is_directory(Audios()));
  EXPECT_EQ(f.pgAudios->ActivePageIndex(), 0);
  EXPECT_EQ(f.animateImage->Url(), "/images/play.gif");
  EXPECT_FALSE(f.timergravacao->Enabled());
  // A fresh page can only Record: Stop, Play, Open and playback Stop are all off.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, off, off, off}));
  EXPECT_TRUE(s.ShowReply().js.empty());
  EXPECT_TRUE(s.ShowReply().toasts.empty());
}

TEST_F(DesktopFormTest, ShowListsStoredRecordingsButPlayStaysDisabled) {
  Put("b.mp3");
  Put("A.MP3");
  Put("notes.txt");
  fs::create_directories(Audios() / "old.mp3");  // a plain folder is not a recording
  TestSession s = Open();
  TMainForm& f = Form(s);
  // Only the two mp3 files are listed, whatever the case of the extension. The text file and the
  // folder named old.mp3 are left out, and 'A' sorts before 'b'.
  EXPECT_EQ(Rows(f), (Strings{"A.MP3", "b.mp3"}));
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (2)");
  // No row is selected after the show, which is why Play stays disabled.
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), -1);
  EXPECT_FALSE(f.btnPlayLast->Enabled());
  EXPECT_FALSE(f.btnPlay->Enabled());
}

TEST_F(DesktopFormTest, ShowWithoutTitleOrFolderParent) {
  module_.Title = "";
  // The parent "missing" does not exist, so the audio folder cannot be made under it.
  module_.TempFolder = "missing/temp/";
  TestSession s = Open();
  TMainForm& f = Form(s);
  // The folder can't be made, so its caption replaces the (blank) title; the page works on.
  EXPECT_EQ(f.Caption(), "No audio folder. ");
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (0)");
  EXPECT_FALSE(fs::exists(root_ / "missing"));

  module_.TempFolder = "temp/";
  TestSession t = Open();
  // With a reachable folder and a blank title, the caption is a single blank.
  EXPECT_EQ(Form(t).Caption(), " ");
}

TEST_F(DesktopFormTest, ShowPutsAQrCodePngIntoTheMobileAddressImage) {
  TestSession s = Open();
  const web::TWebPicture& pic = Form(s).AppMobileQrcode->Picture();
  ASSERT_FALSE(pic.Empty());
  EXPECT_EQ(pic.MimeType(), "image/png");
  // The first eight bytes are the PNG file signature.
  EXPECT_EQ(pic.Bytes().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// ---- the recording road ------------------------------------------------------------------------

TEST_F(DesktopFormTest, RecordTicksAndStopDriveCaptionTimerAndButtons) {
  TestSession s = Open();
  TMainForm& f = Form(s);

  // Record sends one statement to start recording, enables only Stop and starts the timer.
  EventReply r = s.Click("BtnGravar");
  EXPECT_EQ(r.js, Strings{"startRecording();"});
  EXPECT_EQ(ButtonsOf(f), (Buttons{off, on, off, off, off}));
  EXPECT_TRUE(f.timergravacao->Enabled());
  EXPECT_EQ(f.animateImage->Url(), "/images/rec.gif");
  EXPECT_EQ(f.Caption(), "Audio Recorder");

  // Each tick must be delivered while the timer runs; three ticks give 00:00:03.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(s.Timer("timergravacao").dropped);
  EXPECT_EQ(f.Caption(), "Elapsed Time: 00:00:03");
  EXPECT_EQ(f.lbTimer->Caption(), "00:00:03");

  r = s.Click("Audio");
  EXPECT_EQ(r.js, Strings{"stopRecording();"});
  EXPECT_EQ(f.Caption(), "Audio Recorder");
  EXPECT_EQ(f.lbTimer->Caption(), "00:00:03");
  EXPECT_FALSE(f.timergravacao->Enabled());
  EXPECT_EQ(f.animateImage->Url(), "/images/play.gif");
  // Record and Stop both enabled until the recording arrives.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, on, off, off, off}));

  // A second Stop repeats its steps; the timer stays off.
  r = s.Click("Audio");
  EXPECT_EQ(r.js, Strings{"stopRecording();"});
  EXPECT_FALSE(f.timergravacao->Enabled());
  // The timer is disabled, so the session drops its event instead of calling the handler.
  EXPECT_TRUE(s.Timer("timergravacao").dropped);

  // The next recording counts from zero; the label keeps the last time until its first tick.
  s.Click("BtnGravar");
  EXPECT_EQ(f.lbTimer->Caption(), "00:00:03");
  s.Timer("timergravacao");
  // The count restarted at zero, so the first tick shows one second, not four.
  EXPECT_EQ(f.lbTimer->Caption(), "00:00:01");
  EXPECT_EQ(f.Caption(), "Elapsed Time: 00:00:01");
}

TEST_F(DesktopFormTest, AudioEventStoresTheRecordingAndEnablesPlay) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  // The length is given explicitly because the bytes contain NULs; built from the literal alone,
  // the string would end at the first one.
  const std::string mp3("\xFF\xFB\x90\x00 mp3 frame \x00\x01", 17);

  // Clicks reach the same handler as "click" events and change nothing.
  EXPECT_FALSE(s.Click("Audio").error);
  // "start" is not an audio event, so nothing is stored; the next line uses "AUDIO", which shows
  // that the event name is matched without regard to case.
  EXPECT_FALSE(s.Ajax("Audio", "start", {{"mp3file", Payload(mp3)}}).error);
  EXPECT_TRUE(Stored().empty());

  EventReply r = s.Ajax("Audio", "AUDIO", {{"mp3file", Payload(mp3)}});
  ASSERT_FALSE(r.error) << *r.error;
  const Strings files = Stored();
  ASSERT_EQ(files.size(), 1u);
  // The stored name is 8 digits, three groups of 2 digits, 1 to 3 digits, then "-msg.mp3", all
  // joined by hyphens.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}-\d{2}-\d{2}-\d{2}-\d{1,3}-msg\.mp3)"))) << files[0];
  EXPECT_EQ(Read(Audios() / files[0]), mp3);
  EXPECT_EQ(r.toasts, Strings{"Audio files saved at folder Audios"});
  EXPECT_EQ(Rows(f), files);
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (1)");
  // After a stored recording, Record and Play are on and Stop is off.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, on, off, off}));

  // Stop is disabled now: a late "audio" on it is dropped.
  EXPECT_TRUE(s.Ajax("Audio", "audio", {{"mp3file", Payload("x")}}).dropped);
  // Play shares the handler and takes "audio" while enabled.
  r = s.Ajax("btnPlayLast", "audio", {});
  EXPECT_FALSE(r.error);
  // An audio event on Play with no mp3file still stores a file, so two files now exist.
  EXPECT_EQ(Stored().size(), 2u);
}

TEST_F(DesktopFormTest, AudioOnDisabledPlayIsDroppedAndAFailedSaveChangesNothing) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  // Play starts disabled, so the session drops the event and nothing is saved.
  EXPECT_TRUE(s.Ajax("btnPlayLast", "audio", {{"mp3file", Payload("x")}}).dropped);
  EXPECT_TRUE(Stored().empty());

  s.Click("BtnGravar");
  s.Click("Audio");
  // Removing the audio folder makes the save fail.
  fs::remove_all(Audios());
  // Captures stderr so the test can compare what the operator sees with what the page gets.
  testing::internal::CaptureStderr();
  EventReply r = s.Ajax("Audio", "audio", {{"mp3file", Payload("x")}});
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.error);
  // The page reads the file's name, never the server's folder; the console has both.
  EXPECT_NE(r.error->find("-msg.mp3\". No such file or directory"), std::string::npos) << *r.error;
  EXPECT_EQ(r.error->find('/'), std::string::npos) << *r.error;
  EXPECT_NE(console.find("Cannot create file \"" + Audios().string() + "/"), std::string::npos) << console;
  // The operator reads the same reason on the console.
  EXPECT_NE(console.find("handler failed: Audio audio: " + *r.error + "\n"), std::string::npos) << console;
  EXPECT_TRUE(r.toasts.empty());
  // A failed save leaves the buttons as they were after Stop and does not create the folder again.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, on, off, off, off}));
  EXPECT_FALSE(fs::exists(Audios()));
}

// Record, Stop, Record, and the first take arrives while the second records: Stop must stay
// usable, or the second take could never be stopped nor stored.
TEST_F(DesktopFormTest, RecordingArrivingWhileTheNextOneRecordsKeepsStopEnabled) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  s.Click("BtnGravar");
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("first")}}).error);
  // Record is still off because the second take is recording; Stop stays on for it.
  EXPECT_EQ(ButtonsOf(f), (Buttons{off, on, on, off, off}));  // only Play changes
  EXPECT_TRUE(f.timergravacao->Enabled());
  EXPECT_EQ(s.Click("Audio").js, Strings{"stopRecording();"});
  EventReply second = s.Ajax("Audio", "audio", {{"mp3file", Payload("second")}});
  EXPECT_FALSE(second.dropped);
  EXPECT_FALSE(second.error);
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, on, off, off}));
  ASSERT_EQ(Stored().size(), 2u);
  std::vector<std::string> bytes = {Read(Audios() / Stored()[0]), Read(Audios() / Stored()[1])};
  // The contents are sorted before comparing, since the order of the file names need not follow
  // the order of arrival.
  std::sort(bytes.begin(), bytes.end());
  EXPECT_EQ(bytes, (std::vector<std::string>{"first", "second"}));
}

// The page could not start the take the server asked for: the form is idle again and Stop waits
// for nothing; Record starts the next take as usual.
TEST_F(DesktopFormTest, StartFailedPutsTheFormBackToIdle) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  // One tick first, so the test can check that a failed start leaves the label at 00:00:01 and
  // puts the caption back.
  s.Timer("timergravacao");
  EXPECT_EQ(f.Caption(), "Elapsed Time: 00:00:01");

  EventReply r = s.Ajax("Audio", "StartFailed", {});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_FALSE(r.dropped);
  EXPECT_TRUE(r.js.empty());
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, off, off, off}));
  EXPECT_FALSE(f.timergravacao->Enabled());
  EXPECT_TRUE(s.Timer("timergravacao").dropped);
  EXPECT_EQ(f.Caption(), "Audio Recorder");
  EXPECT_EQ(f.lbTimer->Caption(), "00:00:01");
  EXPECT_EQ(f.animateImage->Url(), "/images/play.gif");
  EXPECT_TRUE(Stored().empty());

  // Stop pressed before the start failed: Record stays, Stop goes.
  EXPECT_EQ(s.Click("BtnGravar").js, Strings{"startRecording();"});
  s.Click("Audio");
  // A lower-case "startfailed" is handled the same way as "StartFailed".
  ASSERT_FALSE(s.Ajax("Audio", "startfailed", {}).error);
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, off, off, off}));
  EXPECT_FALSE(f.timergravacao->Enabled());
  EXPECT_TRUE(Stored().empty());
}

// ---- takes sent again or left by an earlier page ------------------------------------------------

constexpr const char* kTake1 = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
// Three differently shaped take ids: hyphenated, plain hex, and free text.
constexpr const char* kTake2 = "6c2b9a34d1e04f7f9b0e2a1c3d5f7e9b";
constexpr const char* kTake3 = "take_3-from-another-page";

// The folder's recordings: what it holds besides hidden files (the memory of stored takes).
Strings Recordings(const Strings& stored) {
  Strings out;
  for (const auto& n : stored) {
    // Entries whose name starts with a dot, such as ".takes", are not recordings.
    if (n[0] != '.') out.push_back(n);
  }
  return out;
}

TEST_F(DesktopFormTest, ATakeSentAgainGetsTheSameAnswerWithoutASecondFile) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  const web::harness::Params take{{"mp3file", Payload("first take")}, {"takeid", kTake1}};
  const EventReply stored = s.Ajax("Audio", "audio", take);
  ASSERT_FALSE(stored.error) << *stored.error;
  ASSERT_EQ(Recordings(Stored()).size(), 1u);

  // Its reply was lost: the page sends it again, on Stop (now disabled, so dropped) and then on
  // the form, and once more on Play.
  EXPECT_TRUE(s.Ajax("Audio", "audio", take).dropped);
  // After Stop is disabled, a take sent again on the form or on Play gets the same toast and does
  // not create a second file.
  for (const char* on : {"MainForm", "btnPlayLast"}) {
    const EventReply again = s.Ajax(on, "audio", take);
    ASSERT_FALSE(again.error) << on << ": " << *again.error;
    EXPECT_FALSE(again.dropped) << on;
    EXPECT_EQ(again.toasts, stored.toasts) << on;
    EXPECT_EQ(Recordings(Stored()).size(), 1u) << on << ": no second file";
    EXPECT_EQ(Rows(f), Recordings(Stored()));
  }
  EXPECT_EQ(Read(Audios() / Recordings(Stored())[0]), "first take");

  // Another take is another file, whichever way it comes.
  ASSERT_FALSE(s.Ajax("MainForm", "audio", {{"mp3file", Payload("second")}, {"takeid", kTake2}}).error);
  EXPECT_EQ(Recordings(Stored()).size(), 2u);
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (2)");
  // A page that sends no id (or one that is no id) gets a file for every send, as before.
  for (const char* id : {"", "bad id\n"}) {
    s.Ajax("MainForm", "audio", {{"mp3file", Payload("old page")}, {"takeid", id}});
    s.Ajax("MainForm", "audio", {{"mp3file", Payload("old page")}, {"takeid", id}});
  }
  EXPECT_EQ(Recordings(Stored()).size(), 6u);
  // The remembered takes are kept in the hidden ".takes" entry that Recordings leaves out.
  EXPECT_TRUE(fs::exists(Audios() / ".takes"));
}

TEST_F(DesktopFormTest, ATakeOnTheFormIsStoredWhateverTheButtonsAndLeavesStopToItsOwnTake) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  // A fresh page: Stop and Play disabled; a take an earlier page left arrives on the form.
  ASSERT_EQ(ButtonsOf(f), (Buttons{on, off, off, off, off}));
  // A take on the form is stored even though Stop and Play are both disabled, and it enables Play.
  EventReply r = s.Ajax("MainForm", "audio", {{"mp3file", Payload("left")}, {"takeid", kTake1}});
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.toasts, Strings{"Audio files saved at folder Audios"});
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, on, off, off}));
  EXPECT_EQ(Rows(f), Recordings(Stored()));

  // Record, Stop: Stop waits for this page's take; one left by another page does not end that.
  s.Click("BtnGravar");
  s.Click("Audio");
  ASSERT_FALSE(s.Ajax("MainForm", "audio", {{"mp3file", Payload("left 2")}, {"takeid", kTake2}}).error);
  // Stop stays on because a take with another id did not end this page's own take.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, on, on, off, off}));
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("own")}, {"takeid", kTake3}}).error);
  // This page's own take on Stop ends the wait and disables Stop.
  EXPECT_EQ(ButtonsOf(f), (Buttons{on, off, on, off, off}));
  EXPECT_EQ(Recordings(Stored()).size(), 3u);

  // Other names on the form store nothing.
  EXPECT_FALSE(s.Ajax("MainForm", "start", {{"mp3file", Payload("x")}}).error);
  EXPECT_EQ(Recordings(Stored()).size(), 3u);
}

// ---- playback ----------------------------------------------------------------------------------

TEST_F(DesktopFormTest, PlayOnAnEmptyListOnlyToasts) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("x")}}).error);
  fs::remove(Audios() / Stored().at(0));
  // Refresh reloads the list from the folder, which is now empty.
  s.Click("Button1");  // the list is empty now
  const Buttons before = ButtonsOf(f);

  EventReply r = s.Click("btnPlayLast");
  EXPECT_EQ(r.toasts, Strings{"There is no audio files available"});
  EXPECT_TRUE(r.js.empty());
  EXPECT_FALSE(r.error);
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), -1);
  // With no rows, Play only shows a toast: no script is sent and no button changes.
  EXPECT_EQ(ButtonsOf(f), before);
}

TEST_F(DesktopFormTest, PlaySelectsTheLastRowAndPlaysIt) {
  Put("a.mp3");
  Put("b.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("x")}}).error);
  ASSERT_EQ(f.lsaudioFiles->Count(), 3);
  // The third row is the new recording, and Play selects it and plays it.
  const std::string last = Rows(f)[2];

  EventReply r = s.Click("btnPlayLast");
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), 2);
  EXPECT_EQ(r.js, Strings{PlayJs(last)});
  EXPECT_TRUE(f.btnStop->Enabled());
  // Play enables playback Stop but leaves Open as it was, disabled.
  EXPECT_FALSE(f.btnPlay->Enabled());  // Open keeps its state
  EXPECT_TRUE(r.toasts.empty());
}

TEST_F(DesktopFormTest, ListClickEnablesOpenAndOpenPlaysTheSelectedRow) {
  Put("a.mp3");
  Put("my song #1.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);

  s.ListClick("lsaudioFiles", 1);
  EXPECT_TRUE(f.btnPlay->Enabled());
  // Clearing the selection with -1 disables Open again.
  s.ListClick("lsaudioFiles", -1);
  EXPECT_FALSE(f.btnPlay->Enabled());
  s.ListClick("lsaudioFiles", 1);

  // A blank and a number sign reach the browser encoded, so the file plays.
  EventReply r = s.Click("btnPlay");
  EXPECT_EQ(r.js, Strings{PlayJs("my song #1.mp3")});
  // The encoded statement contains no raw blank and no '#', either of which would break the file's
  // address.
  EXPECT_EQ(r.js[0].find(' '), std::string::npos);
  EXPECT_EQ(r.js[0].find('#'), std::string::npos);
  EXPECT_TRUE(f.btnStop->Enabled());

  r = s.Click("btnStop");
  EXPECT_EQ(r.js, Strings{"$.stopSound();"});
  EXPECT_FALSE(f.btnStop->Enabled());
  // Playback Stop disabled itself, so a second click is dropped.
  EXPECT_TRUE(s.Click("btnStop").dropped);

  // A double click plays the clicked row directly, without Open.
  r = s.ListDblClick("lsaudioFiles", 0);
  EXPECT_EQ(r.js, Strings{PlayJs("a.mp3")});
  EXPECT_TRUE(f.btnStop->Enabled());
}

TEST_F(DesktopFormTest, OpenAfterARefreshWithNoRowReportsTheListError) {
  Put("a.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.ListClick("lsaudioFiles", 0);
  // Refresh clears the selection, but Open keeps its enabled state.
  s.Click("Button1");  // clears the selection; Open stays enabled
  ASSERT_TRUE(f.btnPlay->Enabled());

  EventReply r = s.Click("btnPlay");
  ASSERT_TRUE(r.error);
  // Open with no selected row fails with the list error for index -1, and nothing plays.
  EXPECT_EQ(*r.error, "List index out of bounds (-1)");
  EXPECT_TRUE(r.js.empty());
  EXPECT_FALSE(f.btnStop->Enabled());

  // A double click with no row selected fails the same way.
  r = s.ListDblClick("lsaudioFiles", -1);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.js.empty());
}
