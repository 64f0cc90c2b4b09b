// Refresh, upload, delete, rename and download on the "Audios" tab.
#include "DesktopFixture.h"

#include "app/BrowserContract.h"

#include <algorithm>

using web::EventReply;
using web::harness::TestSession;
using Strings = std::vector<std::string>;

TEST_F(DesktopFormTest, RefreshShowsFilesAddedSinceTheShow) {
  TestSession s = Open();
  TMainForm& f = Form(s);
  Put("new.mp3");
  EXPECT_EQ(f.lsaudioFiles->Count(), 0);
  EventReply r = s.Click("Button1");
  EXPECT_EQ(Rows(f), Strings{"new.mp3"});
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (1)");
  EXPECT_TRUE(r.toasts.empty());
}

TEST_F(DesktopFormTest, DeleteRemovesTheSelectedFileWithoutAsking) {
  Put("a.mp3");
  Put("b.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.ListClick("lsaudioFiles", 0);
  EventReply r = s.Click("btnDelete");
  EXPECT_FALSE(r.error);
  EXPECT_FALSE(r.prompt);
  EXPECT_EQ(Stored(), Strings{"b.mp3"});
  EXPECT_EQ(Rows(f), Strings{"b.mp3"});
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (1)");
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), -1);

  // A file another page deleted already: nothing reported, the row goes.
  s.ListClick("lsaudioFiles", 0);
  fs::remove(Audios() / "b.mp3");
  r = s.Click("btnDelete");
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_EQ(f.lsaudioFiles->Count(), 0);
}

TEST_F(DesktopFormTest, RowActionsWithoutASelectionStopAtTheListError) {
  Put("a.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);
  for (const char* button : {"btnDelete", "btnRename", "btnDownload"}) {
    SCOPED_TRACE(button);
    EventReply r = s.Click(button);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "List index out of bounds (-1)");
    EXPECT_FALSE(r.prompt);
    EXPECT_FALSE(r.download);
  }
  EXPECT_EQ(Stored(), Strings{"a.mp3"});
  EXPECT_EQ(f.lsaudioFiles->Count(), 1);
}

TEST_F(DesktopFormTest, RenameOpensAPromptWithTheCurrentName) {
  Put("a.mp3");
  TestSession s = Open();
  s.ListClick("lsaudioFiles", 0);
  EventReply r = s.Click("btnRename");
  ASSERT_TRUE(r.prompt);
  EXPECT_EQ(r.prompt->text, "Define new name");
  EXPECT_TRUE(r.prompt->waitMask);
  EXPECT_EQ(r.prompt->initialValue, "a.mp3");
  EXPECT_EQ(r.prompt->type, web::mtInformation);
  EXPECT_EQ(r.prompt->buttons, web::mbOK | web::mbCancel);
  EXPECT_FALSE(r.prompt->multiline);
}

TEST_F(DesktopFormTest, RenameAnswers) {
  struct Case {
    const char* name;
    int result;
    std::string text;
    bool toast;      // "File renamed"
    bool refreshed;  // list refilled and the reply held 2 s
    Strings stored;  // folder afterwards
    Strings rows;
    std::string logged;  // the console's line without its time; "" for none
  };
  // The console's line: both names quoted (escaped as a list shows them) and why.
  const auto refused = [](const std::string& quotedTo, const std::string& why) {
    return "rename of \"a.mp3\" to " + quotedTo + " refused: the name " + why;
  };
  const Strings kept = {"a.mp3", "b.mp3"};
  const Case cases[] = {
      {"ok", web::mrOk, "renamed.mp3", true, true, {"b.mp3", "renamed.mp3"}, {"b.mp3", "renamed.mp3"}, ""},
      {"cancel", web::mrCancel, "renamed.mp3", false, false, kept, kept, ""},
      {"existing name", web::mrOk, "b.mp3", false, true, kept, kept,
       R"(rename of "a.mp3" to "b.mp3" failed: File exists)"},
      {"not .mp3", web::mrOk, "a.txt", true, true, {"a.txt", "b.mp3"}, {"b.mp3"}, ""},
      {"empty", web::mrOk, "", false, true, kept, kept, refused(R"("")", "is empty")},
      {"parent path", web::mrOk, "../x.mp3", false, true, kept, kept, refused(R"("../x.mp3")", R"(begins with ".")")},
      {"sub path", web::mrOk, "sub/x.mp3", false, true, {"a.mp3", "b.mp3", "sub"}, kept,
       refused(R"("sub/x.mp3")", R"(holds a "/" or "\")")},
      {"backslash", web::mrOk, "x\\y.mp3", false, true, kept, kept, refused(R"("x\x5Cy.mp3")", R"(holds a "/" or "\")")},
      {"dot dot", web::mrOk, "..", false, true, kept, kept, refused(R"("..")", R"(begins with ".")")},
      {"nul", web::mrOk, std::string("x\0.mp3", 6), false, true, kept, kept,
       refused(R"("x\x00.mp3")", "holds a control character")},
      // Names the static files refuse would be listed but never play.
      {"line break", web::mrOk, "x\ny.mp3", false, true, kept, kept, refused(R"("x\x0Ay.mp3")", "holds a control character")},
      {"control", web::mrOk, "x\x01.mp3", false, true, kept, kept, refused(R"("x\x01.mp3")", "holds a control character")},
      {"hidden", web::mrOk, ".x.mp3", false, true, kept, kept, refused(R"(".x.mp3")", R"(begins with ".")")},
      {"key", web::mrOk, "key.pem", false, true, kept, kept,
       refused(R"("key.pem")", "is that of a key, a certificate or the program")},
      {"256 bytes", web::mrOk, std::string(252, 'x') + ".mp3", false, true, kept, kept,
       refused("\"" + std::string(252, 'x') + ".mp3\"", "is longer than 255 bytes")},
      // Names that are not plain text: unreadable, or posing as another name.
      {"invalid UTF-8", web::mrOk, "\xFF\xFE bad.mp3", false, true, kept, kept,
       refused(R"("\xFF\xFE bad.mp3")", "is not valid UTF-8")},
      {"C1 control", web::mrOk, "a\xC2\x85" "b.mp3", false, true, kept, kept,
       refused(R"("a\u0085b.mp3")", "holds a control character")},
      {"right-to-left override", web::mrOk, "x\xE2\x80\xAEgpm.mp3", false, true, kept, kept,
       refused(R"("x\u202Egpm.mp3")", "holds a direction mark or U+FEFF")},
      {"isolate", web::mrOk, "\xE2\x81\xA6x.mp3", false, true, kept, kept,
       refused(R"("\u2066x.mp3")", "holds a direction mark or U+FEFF")},
      {"U+FEFF", web::mrOk, "\xEF\xBB\xBFx.mp3", false, true, kept, kept,
       refused(R"("\uFEFFx.mp3")", "holds a direction mark or U+FEFF")},
      {"blank and #", web::mrOk, "my song #1.mp3", true, true, {"b.mp3", "my song #1.mp3"},
       {"b.mp3", "my song #1.mp3"}, ""},
      {"255 bytes of UTF-8", web::mrOk, std::string(123, 'x') + std::string(64, 'y') + "\xC3\x81udio \xE2\x9C\x93" + std::string(54, 'z') + ".mp3",
       true, true, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Audios());
    Put("a.mp3", "AAA");
    Put("b.mp3", "BBB");
    TestSession s = Open();
    TMainForm& f = Form(s);
    if (std::string(c.name) == "sub path") fs::create_directories(Audios() / "sub");
    s.ListClick("lsaudioFiles", 0);
    ASSERT_TRUE(s.Click("btnRename").prompt);

    testing::internal::CaptureStderr();
    EventReply r = s.AnswerPrompt(c.result, c.text);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.size() > 20 ? console.substr(20) : console, c.logged.empty() ? "" : c.logged + "\n");
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.toasts, c.toast ? Strings{"File renamed"} : Strings{});
    EXPECT_EQ(r.held, c.refreshed ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(0));
    EXPECT_EQ(f.lsaudioFiles->ItemIndex(), c.refreshed ? -1 : 0);
    const Strings renamed = {"b.mp3", c.text};
    EXPECT_EQ(Stored(), c.stored.empty() ? renamed : c.stored);
    EXPECT_EQ(Rows(f), c.rows.empty() ? renamed : c.rows);
    EXPECT_EQ(Read(Audios() / "b.mp3"), "BBB");
    EXPECT_FALSE(fs::exists(root_ / "temp" / "x.mp3"));
  }
}

// The rows as the page shows them: the reply's text as the server writes it (each byte that is
// not UTF-8 replaced by U+FFFD), read back.
Strings PageRows(const EventReply& r) {
  const auto text = r.changes.at("lsaudioFiles").at("items").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(text).get<Strings>();
}

// Files copied into the folder by hand under names no rename or upload gives: the page shows
// each under a readable text that the server matches to its row, and play, download, rename
// and delete reach the file behind it.
TEST_F(DesktopFormTest, HandCopiedNamesThatAreNotPlainTextStillListPlayRenameAndDelete) {
  struct File {
    std::string name, shown;
  };
  const File files[] = {
      {"\xFF\xFE bad.mp3", R"(\xFF\xFE bad.mp3)"},
      {"\xFE\xFF bad.mp3", R"(\xFE\xFF bad.mp3)"},  // shows apart from the first
      {"a\xC2\x85" "b.mp3", R"(a\u0085b.mp3)"},
      {"x\xE2\x80\xAEgpm.mp3", R"(x\u202Egpm.mp3)"},
      {R"(w\x41.mp3)", R"(w\x5Cx41.mp3)"},
  };
  for (const File& file : files) Put(file.name, "bytes of " + file.shown);
  TestSession s = Open();
  TMainForm& f = Form(s);
  const Strings page = PageRows(s.Click("Button1"));
  EXPECT_EQ(page, Rows(f));  // the text the page shows is the text the server matches
  EXPECT_EQ(page.size(), std::size(files));
  const auto rowOf = [&](const std::string& shown) {
    const auto at = std::find(page.begin(), page.end(), shown);
    EXPECT_NE(at, page.end()) << shown;
    return static_cast<int>(at - page.begin());
  };

  for (const File& file : files) {
    SCOPED_TRACE(file.shown);
    EventReply r = s.ListClick("lsaudioFiles", rowOf(file.shown), file.shown);
    ASSERT_FALSE(r.dropped);
    EXPECT_TRUE(r.toasts.empty());
    EXPECT_EQ(s.Click("btnPlay").js,
              Strings{orvane::contract::PlayStatement("/temp//Audios/" + file.name) + ";"});
    EXPECT_EQ(s.Download(s.Click("btnDownload")),
              (std::pair<std::string, std::string>{"bytes of " + file.shown, file.shown}));
  }

  // Rename: the prompt offers the shown text; taken back as it stands it is refused (it is not
  // plain text), a plain name renames the file behind the row.
  s.ListClick("lsaudioFiles", rowOf(files[0].shown), files[0].shown);
  EventReply r = s.Click("btnRename");
  ASSERT_TRUE(r.prompt);
  EXPECT_EQ(r.prompt->initialValue, files[0].shown);
  testing::internal::CaptureStderr();
  r = s.AnswerPrompt(web::mrOk, files[0].shown);
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(20),
            R"(rename of "\xFF\xFE bad.mp3" to "\x5CxFF\x5CxFE bad.mp3" refused: the name holds a "/" or "\")" "\n");
  EXPECT_TRUE(r.toasts.empty());
  EXPECT_TRUE(fs::exists(Audios() / files[0].name));
  s.ListClick("lsaudioFiles", rowOf(files[0].shown), files[0].shown);
  ASSERT_TRUE(s.Click("btnRename").prompt);
  r = s.AnswerPrompt(web::mrOk, "good.mp3");
  EXPECT_EQ(r.toasts, Strings{"File renamed"});
  EXPECT_EQ(Read(Audios() / "good.mp3"), "bytes of " + files[0].shown);

  // Delete: each row's own file goes, the others stay.
  for (std::size_t i = 1; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i].shown);
    const Strings now = PageRows(s.Click("Button1"));
    const auto at = std::find(now.begin(), now.end(), files[i].shown);
    ASSERT_NE(at, now.end());
    ASSERT_FALSE(s.ListClick("lsaudioFiles", static_cast<int>(at - now.begin()), files[i].shown).dropped);
    r = s.Click("btnDelete");
    EXPECT_FALSE(r.error) << *r.error;
    EXPECT_FALSE(fs::exists(Audios() / files[i].name));
    EXPECT_EQ(Stored().size(), std::size(files) - i);
  }
  EXPECT_EQ(Stored(), Strings{"good.mp3"});
  EXPECT_EQ(Rows(f), Strings{"good.mp3"});
}

TEST_F(DesktopFormTest, RenameAnswerAfterTheListWasRefilledFails) {
  Put("a.mp3");
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.ListClick("lsaudioFiles", 0);
  ASSERT_TRUE(s.Click("btnRename").prompt);
  s.Click("Button1");  // e.g. a recording arrived meanwhile
  EventReply r = s.AnswerPrompt(web::mrOk, "renamed.mp3");
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.toasts, Strings{"Error at file rename"});
  EXPECT_EQ(r.held, std::chrono::milliseconds(0));
  EXPECT_EQ(Stored(), Strings{"a.mp3"});
  EXPECT_EQ(f.lsaudioFiles->Count(), 1);
}

TEST_F(DesktopFormTest, DownloadSendsTheSelectedFile) {
  const std::string bytes("ID3\x04\x00 \xFF\xFB binary", 16);
  Put("a b#.mp3", bytes);
  TestSession s = Open();
  s.ListClick("lsaudioFiles", 0);
  EventReply r = s.Click("btnDownload");
  ASSERT_FALSE(r.error);
  ASSERT_TRUE(r.download);
  const auto [got, name] = s.Download(r);
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(name, "a b#.mp3");

  // Gone since the list was filled: reported by the file's name (the console has its folder),
  // nothing sent.
  fs::remove(Audios() / "a b#.mp3");
  testing::internal::CaptureStderr();
  r = s.Click("btnDownload");
  const std::string console = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "Cannot open file \"a b#.mp3\". No such file or directory");
  EXPECT_NE(console.find("download of \"" + (Audios() / "a b#.mp3").string() + "\" failed"), std::string::npos)
      << console;
  EXPECT_FALSE(r.download);
}

TEST_F(DesktopFormTest, UploadGoesToTheAudioFolderAndRefreshesTheList) {
  Put("same.mp3", "old");
  TestSession s = Open();
  TMainForm& f = Form(s);

  EventReply r = s.Click("btnMp3Upload");
  ASSERT_TRUE(r.upload);
  EXPECT_EQ(r.upload->title, "Upload de \xC3\x81udios");
  EXPECT_EQ(r.upload->filter, "audio/*");
  EXPECT_EQ(f.Mp3Upload->TargetFolder, f.SavePath());
  r = s.Upload("voice.mp3", "mp3 bytes");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(Rows(f), (Strings{"same.mp3", "voice.mp3"}));
  EXPECT_EQ(Read(Audios() / "voice.mp3"), "mp3 bytes");

  // Another kind of file is stored all the same, and not listed.
  s.Click("btnMp3Upload");
  ASSERT_FALSE(s.Upload("notes.txt", "text").error);
  EXPECT_EQ(Read(Audios() / "notes.txt"), "text");
  EXPECT_EQ(Rows(f), (Strings{"same.mp3", "voice.mp3"}));

  // A file of the same name is replaced; it still shows once.
  s.Click("btnMp3Upload");
  ASSERT_FALSE(s.Upload("same.mp3", "new").error);
  EXPECT_EQ(Read(Audios() / "same.mp3"), "new");
  EXPECT_EQ(f.plAudioFOlder->Caption(), "Audios (2)");
}

// Refused: names that would not play, and names that are not plain text. Each refusal is one
// console line with the name quoted and why.
TEST_F(DesktopFormTest, UploadNamesThatWouldNotPlayOrAreNotPlainTextAreRefusedAndNothingIsStored) {
  struct Case {
    std::string clientName;
    std::string stored;  // "" when refused
    std::string logged;  // the console's line without its time, when refused
  } cases[] = {
      {"my song #1.mp3", "my song #1.mp3", ""},
      {"\xC3\x81udio \xE2\x9C\x93.mp3", "\xC3\x81udio \xE2\x9C\x93.mp3", ""},
      {std::string(251, 'a') + ".mp3", std::string(251, 'a') + ".mp3", ""},
      {".hidden.mp3", "", R"(upload of ".hidden.mp3" refused: the name begins with ".")"},
      {"a\x01.mp3", "", R"(upload of "a\x01.mp3" refused: the name holds a control character)"},
      {"x\ny.mp3", "", R"(upload of "x\x0Ay.mp3" refused: the name holds a control character)"},
      {"server.pem", "", R"(upload of "server.pem" refused: the name is that of a key, a certificate or the program)"},
      // A path is refused whole: its last part would replace the recording it names.
      {"x\\a.mp3", "", R"(upload of "x\x5Ca.mp3" refused: the name holds a "/" or "\")"},
      {"C:\\fakepath\\my song #1.mp3", "",
       R"(upload of "C:\x5Cfakepath\x5Cmy song #1.mp3" refused: the name holds a "/" or "\")"},
      {"dir/.x.mp3", "", R"(upload of "dir/.x.mp3" refused: the name holds a "/" or "\")"},
      {"", "", R"(upload of "" refused: the name is empty)"},
      {std::string(252, 'a') + ".mp3", "",
       "upload of \"" + std::string(252, 'a') + ".mp3\" refused: the name is longer than 255 bytes"},
      {"\xFF\xFE bad.mp3", "", R"(upload of "\xFF\xFE bad.mp3" refused: the name is not valid UTF-8)"},
      {"a\xC2\x85" "b.mp3", "", R"(upload of "a\u0085b.mp3" refused: the name holds a control character)"},
      {"x\xE2\x80\xAEgpm.mp3", "", R"(upload of "x\u202Egpm.mp3" refused: the name holds a direction mark or U+FEFF)"},
      {"\xE2\x80\x8F" "a.mp3", "", R"(upload of "\u200Fa.mp3" refused: the name holds a direction mark or U+FEFF)"},
      {"\xEF\xBB\xBF" "a.mp3", "", R"(upload of "\uFEFFa.mp3" refused: the name holds a direction mark or U+FEFF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientName);
    fs::remove_all(Audios());
    Put("a.mp3");
    TestSession s = Open();
    ASSERT_TRUE(s.Click("btnMp3Upload").upload);
    testing::internal::CaptureStderr();
    EventReply r = s.Upload(c.clientName, "bytes");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.error.has_value(), c.stored.empty());
    if (c.stored.empty()) {
      EXPECT_EQ(*r.error, "Upload Error: not a plain file name");
      EXPECT_EQ(console.size() > 20 ? console.substr(20) : console, c.logged + "\n");
      EXPECT_EQ(Stored(), Strings{"a.mp3"});
    } else {
      EXPECT_EQ(console, "");
      EXPECT_EQ(Stored(), (Strings{"a.mp3", c.stored}));
    }
  }
}

// A click on a row that the page sent before a stored recording refilled the list selects that
// row where it stands now, so the buttons act on the file the user chose; a row that is gone
// selects none, and the buttons then act on nothing.
TEST_F(DesktopFormTest, AClickSentBeforeTheListRefilledSelectsTheRowItNamed) {
  Put("a.mp3", "A");
  Put("b.mp3", "B");
  Put("c.mp3", "C");
  TestSession s = Open();
  TMainForm& f = Form(s);
  s.Click("BtnGravar");
  s.Click("Audio");
  ASSERT_FALSE(s.Ajax("Audio", "audio", {{"mp3file", Payload("take")}}).error);
  ASSERT_EQ(Rows(f).size(), 4u);
  ASSERT_EQ(Rows(f)[2], "b.mp3");  // the take's name sorts first: every row moved down

  EventReply r = s.ListClick("lsaudioFiles", 1, "b.mp3");  // clicked on a, b, c
  EXPECT_FALSE(r.dropped);
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), 2);
  EXPECT_EQ(r.changes["lsaudioFiles"]["itemIndex"], 2);
  EXPECT_EQ(s.Download(s.Click("btnDownload")), (std::pair<std::string, std::string>{"B", "b.mp3"}));
  EXPECT_EQ(s.Click("btnPlay").js,
            Strings{orvane::contract::PlayStatement("/temp//Audios/b.mp3") + ";"});
  ASSERT_FALSE(s.Click("btnDelete").error);
  const Strings left = {Rows(f)[0], "a.mp3", "c.mp3"};
  EXPECT_EQ(Stored(), left);

  r = s.ListClick("lsaudioFiles", 2, "b.mp3");  // clicked before the deletion's reply
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(r.toasts, Strings{"The list has changed"});
  EXPECT_EQ(r.changes["lsaudioFiles"]["items"], nlohmann::json(left));
  EXPECT_EQ(f.lsaudioFiles->ItemIndex(), -1);
  EXPECT_TRUE(s.Click("btnDelete").error);
  EXPECT_EQ(Stored(), left);
}
