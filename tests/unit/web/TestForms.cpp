/*
 * Implements the two test forms. Publish binds each name to a member pointer, so a component or
 * handler named by that string can be wired to these fields and methods. The handlers record what
 * they saw in log and change the form through list rows, captions, toasts and session calls. The
 * route tests read those effects back from event replies.
 */
#include "TestForms.h"

#include "embedded/kTestDesktopForm.h"
#include "embedded/kTestMobileForm.h"

#include "web/forms/WebSession.h"

#include <iterator>
#include <stdexcept>

std::string_view TTestForm::Definition() { return kTestDesktopForm; }

// Each string is the name a component or handler is looked up by; a name left out here cannot be
// bound to its field or method.
void TTestForm::Publish(TFormPublisher<TTestForm>& p) {
  p.Field("pages", &TTestForm::pages);
  p.Field("panel", &TTestForm::panel);
  p.Field("btnAdd", &TTestForm::btnAdd);
  p.Field("btnFail", &TTestForm::btnFail);
  p.Field("btnOff", &TTestForm::btnOff);
  p.Field("lsRows", &TTestForm::lsRows);
  p.Field("lbText", &TTestForm::lbText);
  p.Field("img", &TTestForm::img);
  p.Field("tick", &TTestForm::tick);
  p.Field("upl", &TTestForm::upl);
  p.Handler("FormShow", &TTestForm::FormShow);
  p.Handler("btnAddClick", &TTestForm::btnAddClick);
  p.Handler("btnFailClick", &TTestForm::btnFailClick);
  p.Handler("lsRowsClick", &TTestForm::lsRowsClick);
  p.Handler("AnyAjaxEvent", &TTestForm::AnyAjaxEvent);
  p.Handler("tickTimer", &TTestForm::tickTimer);
  p.Handler("uplCompleted", &TTestForm::uplCompleted);
  p.Handler("btnUploadClick", &TTestForm::btnUploadClick);
  p.Handler("btnSendClick", &TTestForm::btnSendClick);
}

void TTestForm::FormShow(TObject*) {
  log.push_back("show");
  SetCaption("Shown");
  ShowToast("Welcome");
}

void TTestForm::btnAddClick(TObject* Sender) {
  // Sender must be a TComponent, or the dynamic_cast gives null and Name() is called on it.
  log.push_back("click:" + dynamic_cast<TComponent*>(Sender)->Name());
  // The number is the count before adding: with rows "a" and "b", the first click adds "row2" and
  // the next "row3".
  lsRows->Items().Add("row" + std::to_string(lsRows->Count()));
  GetWebSession().AddJS("  startRecording()  ");
}

// The caption, script and toast set before the failing line are what a failing event leaves
// behind; "after" is never set when nothing is selected.
void TTestForm::btnFailClick(TObject*) {
  SetCaption("before");
  GetWebSession().AddJS("first()");
  ShowToast("half");
  // Reading a row with none selected raises the list error.
  log.push_back(lsRows->Items()[lsRows->ItemIndex()]);
  SetCaption("after");
}

void TTestForm::lsRowsClick(TObject*) { log.push_back("row:" + std::to_string(lsRows->ItemIndex())); }

void TTestForm::AnyAjaxEvent(TComponent* Sender, const std::string& EventName, TWebStrings& Params) {
  log.push_back("ajax:" + Sender->Name() + ":" + EventName + ":" + Params.Text());
  // A row as a click adds, with its reply held for `ms` (the event runs until then).
  if (EventName == "hold") {
    lsRows->Items().Add("row" + std::to_string(lsRows->Count()));
    // std::stoi throws if "ms" is missing or not a number; the route tests send it as a quoted
    // string such as "1000".
    GetWebSession().HoldReply(std::chrono::milliseconds(std::stoi(Params.Values("ms"))));
  }
}

void TTestForm::tickTimer(TObject*) { ++ticks; }

void TTestForm::btnUploadClick(TObject*) {
  // The folder is read from the static member on each click, so a test can point uploads elsewhere
  // before the event.
  upl->TargetFolder = uploadFolder.string();
  // The reply to this click carries the upload token that the upload route then needs.
  upl->Execute();
}

void TTestForm::btnSendClick(TObject*) { GetWebSession().SendFile(sendFile, sendFile.filename().string()); }

void TTestForm::uplCompleted(TObject*, std::istream& AStream) {
  // Reads the whole stream, so the logged and toasted count is the byte size: the body "mp3 bytes"
  // gives "uploaded 9".
  std::string bytes((std::istreambuf_iterator<char>(AStream)), std::istreambuf_iterator<char>());
  log.push_back("uploaded:" + std::to_string(bytes.size()));
  ShowToast("uploaded " + std::to_string(bytes.size()));
}

std::string_view TTestmForm::Definition() { return kTestMobileForm; }

void TTestmForm::Publish(TFormPublisher<TTestmForm>& p) {
  p.Field("frame", &TTestmForm::frame);
  p.Field("list", &TTestmForm::list);
  p.Field("tick", &TTestmForm::tick);
  p.Handler("FormShow", &TTestmForm::FormShow);
  p.Handler("frameAjaxEvent", &TTestmForm::frameAjaxEvent);
  p.Handler("listClick", &TTestmForm::listClick);
  p.Handler("listDblClick", &TTestmForm::listDblClick);
  p.Handler("listClickHold", &TTestmForm::listClickHold);
  p.Handler("listSwipe", &TTestmForm::listSwipe);
  p.Handler("listAjaxEvent", &TTestmForm::listAjaxEvent);
  p.Handler("tickTimer", &TTestmForm::tickTimer);
}

void TTestmForm::FormShow(TObject*) { log.push_back("show"); }
void TTestmForm::frameAjaxEvent(TComponent*, const std::string& EventName, TWebStrings& Params) {
  // Only the length of the mp3file parameter is logged, not its content.
  log.push_back("frame:" + EventName + ":" + std::to_string(Params.ValueView("mp3file").size()));
}
// With no row selected, ItemIndex indexes the list out of range, as in btnFailClick.
void TTestmForm::listClick(TObject*) { log.push_back("tap:" + list->Items()[list->ItemIndex()]); }
void TTestmForm::listDblClick(TObject*) { log.push_back("dbltap"); }
void TTestmForm::listClickHold(TObject*) { log.push_back("hold:" + list->Items()[list->ItemIndex()]); }
void TTestmForm::listSwipe(TObject*) { log.push_back("swipe:" + list->Items()[list->ItemIndex()]); }
void TTestmForm::listAjaxEvent(TComponent*, const std::string& EventName, TWebStrings& Params) {
  // The parameter text is appended only when there are any parameters.
  log.push_back("ajax:" + EventName + (Params.Count() ? ":" + Params.Text() : std::string()));
}
void TTestmForm::tickTimer(TObject*) { log.push_back("tick"); }
