// Refresh, upload, delete, rename and download on the "Audios" tab.
#include "DesktopFixture.h"

#include "app/BrowserContract.h"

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
  const std::string refused = "failed: not a name the server serves";
  const Case cases[] = {
      {"ok", web::mrOk, "renamed.mp3", true, true, {"b.mp3", "renamed.mp3"}, {"b.mp3", "renamed.mp3"}, ""},
      {"cancel", web::mrCancel, "renamed.mp3", false, false, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}, ""},
      {"existing name", web::mrOk, "b.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to b.mp3 failed: File exists"},
      {"not .mp3", web::mrOk, "a.txt", true, true, {"a.txt", "b.mp3"}, {"b.mp3"}, ""},
      {"empty", web::mrOk, "", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}, "rename of a.mp3 to  " + refused},
      {"parent path", web::mrOk, "../x.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to ../x.mp3 " + refused},
      {"sub path", web::mrOk, "sub/x.mp3", false, true, {"a.mp3", "b.mp3", "sub"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to sub/x.mp3 " + refused},
      {"backslash", web::mrOk, "..\\x.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to ..\\x.mp3 " + refused},
      {"dot dot", web::mrOk, "..", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"}, "rename of a.mp3 to .. " + refused},
      {"nul", web::mrOk, std::string("x\0.mp3", 6), false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to x .mp3 " + refused},
      // Names the static files refuse would be listed but never play.
      {"line break", web::mrOk, "x\ny.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to x y.mp3 " + refused},
      {"control", web::mrOk, "x\x01.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to x .mp3 " + refused},
      {"hidden", web::mrOk, ".x.mp3", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to .x.mp3 " + refused},
      {"key", web::mrOk, "key.pem", false, true, {"a.mp3", "b.mp3"}, {"a.mp3", "b.mp3"},
       "rename of a.mp3 to key.pem " + refused},
      {"blank and #", web::mrOk, "my song #1.mp3", true, true, {"b.mp3", "my song #1.mp3"},
       {"b.mp3", "my song #1.mp3"}, ""},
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
    EXPECT_EQ(Stored(), c.stored);
    EXPECT_EQ(Rows(f), c.rows);
    EXPECT_EQ(Read(Audios() / "b.mp3"), "BBB");
    EXPECT_FALSE(fs::exists(root_ / "temp" / "x.mp3"));
  }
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

  // Gone since the list was filled: reported, nothing sent.
  fs::remove(Audios() / "a b#.mp3");
  r = s.Click("btnDownload");
  EXPECT_TRUE(r.error);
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

TEST_F(DesktopFormTest, UploadNamesThatWouldNotPlayAreRefusedAndNothingIsStored) {
  struct Case {
    std::string clientName;
    bool stored;
  } cases[] = {
      {"C:\\fakepath\\my song #1.mp3", true}, {".hidden.mp3", false}, {"a\x01.mp3", false},
      {"x\ny.mp3", false}, {"server.pem", false}, {"dir/.x.mp3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientName);
    fs::remove_all(Audios());
    Put("a.mp3");
    TestSession s = Open();
    ASSERT_TRUE(s.Click("btnMp3Upload").upload);
    EventReply r = s.Upload(c.clientName, "bytes");
    EXPECT_EQ(r.error.has_value(), !c.stored);
    EXPECT_EQ(Stored(), c.stored ? (Strings{"a.mp3", "my song #1.mp3"}) : Strings{"a.mp3"});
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
