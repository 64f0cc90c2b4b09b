// A small program that serves two test forms over plain HTTP, for the layer's browser tests.
// Test-only settings: ORVANE_SESSION_TIMEOUT (seconds of idle time before a session ends).
#include "embedded/kFwDesktopForm.h"
#include "embedded/kFwMobileForm.h"

#include "web/forms/FrameworkSettings.h"
#include "web/forms/Registry.h"
#include "web/http/WebServerModule.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

using namespace web;

// The desktop test form. Publish ties each pointer field and handler to a name, and a session
// fills the fields and calls the handlers through those names.
class TFwForm : public TWebForm {
 public:
  TWebButton* btnOff = nullptr;
  TWebLabel* lbCount = nullptr;
  TWebLabel* lbTicks = nullptr;
  TWebListBox* lsLog = nullptr;
  TWebTimer* tick = nullptr;
  TWebFileUpload* upl = nullptr;
  // Number shown by lbCount; btnIncClick raises it before showing it, so the first click shows 1.
  int count = 0;
  int ticks = 0;

  void FormShow(TObject*) { SetCaption("Framework test shown"); }
  void btnIncClick(TObject*) { lbCount->SetCaption(std::to_string(++count)); }
  // Both Off handlers write BROKEN into the count label, so a test can see if either one ran.
  void btnOffClick(TObject*) { lbCount->SetCaption("BROKEN"); }
  void btnOffAjaxEvent(TComponent*, const std::string&, TWebStrings&) { lbCount->SetCaption("BROKEN"); }
  void btnTimerClick(TObject*) {
    tick->SetEnabled(!tick->Enabled());
    // Turning the timer on clears ticks, so the next tick shows "ticks 1" again.
    if (tick->Enabled()) ticks = 0;
  }
  // Enables the Off button and logs a row: changes a page that missed the reply must still get.
  void btnArmClick(TObject*) {
    btnOff->SetEnabled(true);
    lsLog->Items().Add("armed");
  }
  void tickTimer(TObject*) { lbTicks->SetCaption("ticks " + std::to_string(++ticks)); }
  void btnUploadClick(TObject*) {
    // The folder is created before Execute, so the upload always has an existing target folder.
    upl->TargetFolder = AppStart() + "uploads";
    std::filesystem::create_directories(upl->TargetFolder);
    upl->Execute();
  }
  void uplCompleted(TObject*, std::istream&) { ShowToast("Uploaded"); }
  void btnPromptClick(TObject*) {
    Prompt("@@Define new name", "old.mp3", mtInformation, mbOK | mbCancel,
           [this](TComponent*, int result, const std::string& text) {
             lbCount->SetCaption("answer " + std::to_string(result) + " " + text);
             // Runs after the prompt is answered: the answer code and text go into the count
             // label, then the reply is held for 1500 ms.
             GetWebSession().HoldReply(std::chrono::milliseconds(1500));
           });
  }
  // The offered name contains a non-ASCII letter, a blank and a double quote.
  void btnDownloadClick(TObject*) { GetWebSession().SendFile(AppStart() + "files/download.bin", "dä t\".bin"); }
  void btnFailClick(TObject*) {
    // The script is queued before the throw, so a test can check what happens to it when the
    // handler fails.
    GetWebSession().AddJS("window.beforeFailure = true");
    throw std::runtime_error("Deliberate failure");
  }
  void lsLogClick(TObject*) { lbCount->SetCaption("row " + std::to_string(lsLog->ItemIndex())); }
  void lsLogAjaxEvent(TComponent*, const std::string& EventName, TWebStrings& Params) {
    // Only "n" events add a row, taken from the "v" parameter; other event names are ignored.
    if (EventName == "n") lsLog->Items().Add(Params.Values("v"));
  }

  static std::string AppStart() { return ServerModule()->StartPath(); }
  static std::string_view Definition() { return kFwDesktopForm; }
  static void Publish(TFormPublisher<TFwForm>& p) {
    // The name strings must match the component and handler names used by the form definition.
    p.Field("btnOff", &TFwForm::btnOff);
    p.Field("lbCount", &TFwForm::lbCount);
    p.Field("lbTicks", &TFwForm::lbTicks);
    p.Field("lsLog", &TFwForm::lsLog);
    p.Field("tick", &TFwForm::tick);
    p.Field("upl", &TFwForm::upl);
    p.Handler("FormShow", &TFwForm::FormShow);
    p.Handler("btnIncClick", &TFwForm::btnIncClick);
    p.Handler("btnOffClick", &TFwForm::btnOffClick);
    p.Handler("btnOffAjaxEvent", &TFwForm::btnOffAjaxEvent);
    p.Handler("btnTimerClick", &TFwForm::btnTimerClick);
    p.Handler("btnArmClick", &TFwForm::btnArmClick);
    p.Handler("tickTimer", &TFwForm::tickTimer);
    p.Handler("btnUploadClick", &TFwForm::btnUploadClick);
    p.Handler("uplCompleted", &TFwForm::uplCompleted);
    p.Handler("btnPromptClick", &TFwForm::btnPromptClick);
    p.Handler("btnDownloadClick", &TFwForm::btnDownloadClick);
    p.Handler("btnFailClick", &TFwForm::btnFailClick);
    p.Handler("lsLogClick", &TFwForm::lsLogClick);
    p.Handler("lsLogAjaxEvent", &TFwForm::lsLogAjaxEvent);
  }
};

class TFwmForm : public TWebmForm {
 public:
  TWebmList* list = nullptr;
  void FormShow(TObject*) { SetCaption("Mobile shown"); }
  void frameAjaxEvent(TComponent*, const std::string& EventName, TWebStrings& Params) {
    SetCaption("frame " + EventName + " " + Params.Values("x"));
  }
  // Shows the action name followed by the text of the selected row.
  void Log(const std::string& what) { ShowToast(what + " " + list->Items()[list->ItemIndex()]); }
  void listClick(TObject*) { Log("tap"); }
  void listDblClick(TObject*) { ShowToast("double"); }
  void listClickHold(TObject*) { Log("hold"); }
  void listSwipe(TObject*) { Log("swipe"); }
  void listAjaxEvent(TComponent*, const std::string& EventName, TWebStrings& Params) {
    // Only "swipe" events show a toast, with the "direction" parameter appended.
    if (EventName == "swipe") ShowToast("ajax swipe " + Params.Values("direction"));
  }
  static std::string_view Definition() { return kFwMobileForm; }
  static void Publish(TFormPublisher<TFwmForm>& p) {
    p.Field("list", &TFwmForm::list);
    p.Handler("FormShow", &TFwmForm::FormShow);
    p.Handler("frameAjaxEvent", &TFwmForm::frameAjaxEvent);
    p.Handler("listClick", &TFwmForm::listClick);
    p.Handler("listDblClick", &TFwmForm::listDblClick);
    p.Handler("listClickHold", &TFwmForm::listClickHold);
    p.Handler("listSwipe", &TFwmForm::listSwipe);
    p.Handler("listAjaxEvent", &TFwmForm::listAjaxEvent);
  }
};

class TFwServerModule : public TWebServerModule {
 protected:
  void LoadStoredSettings() override {
    Title = "Framework Test";
    // SSL is turned off, so the pages are served over plain HTTP.
    SSL.Enabled = false;
    CustomFiles = {"files/page-probe.js"};
  }
};

namespace {
// Runs during static initialisation, so the module class and both form classes are registered
// before main starts.
const bool kRegistered = [] {
  RegisterServerModuleClass<TFwServerModule>();
  RegisterAppFormClass<TFwForm>("TFwForm");
  RegisterAppFormClass<TFwmForm>("TFwmForm");
  return true;
}();
}  // namespace

int main(int argc, char** argv) {
  (void)kRegistered;
  if (const char* t = std::getenv("ORVANE_SESSION_TIMEOUT")) {
    FrameworkSettings s;
    // atoi turns text it cannot read into 0 seconds. The timeout is set only when the variable
    // exists.
    s.idleTimeout = std::chrono::seconds(std::atoi(t));
    SetSessionTimeout(s.idleTimeout);
  }
  return RunServerApplication(argc, argv);
}
