// Small forms that exercise the layer: every handler logs what it saw.
#pragma once

#include "web/forms/Registry.h"

#include <filesystem>
#include <string>
#include <vector>

using namespace web;

// The desktop test form. Its component pointers stay null until the form binds them through
// Publish.
class TTestForm : public TWebForm {
 public:
  TWebPageControl* pages = nullptr;
  TWebPanel* panel = nullptr;
  TWebButton* btnAdd = nullptr;
  TWebButton* btnFail = nullptr;
  TWebButton* btnOff = nullptr;
  TWebListBox* lsRows = nullptr;
  TWebLabel* lbText = nullptr;
  TWebImage* img = nullptr;
  TWebTimer* tick = nullptr;
  TWebFileUpload* upl = nullptr;

  // Each handler appends one entry that tests compare against.
  std::vector<std::string> log;
  // Counts tickTimer calls.
  int ticks = 0;
  // Where the next upload lands and what the prompt callback saw.
  static inline std::filesystem::path uploadFolder;
  // The file btnSendClick offers for download, under its own file name. It is static so a test can
  // set it before sending the event.
  static inline std::filesystem::path sendFile;

  void FormShow(TObject* Sender);
  void btnAddClick(TObject* Sender);
  void btnFailClick(TObject* Sender);
  void lsRowsClick(TObject* Sender);
  void AnyAjaxEvent(TComponent* Sender, const std::string& EventName, TWebStrings& Params);
  void tickTimer(TObject* Sender);
  void btnUploadClick(TObject* Sender);
  void btnSendClick(TObject* Sender);
  void uplCompleted(TObject* Sender, std::istream& AStream);

  static std::string_view Definition();
  static void Publish(TFormPublisher<TTestForm>& p);
};

// The mobile counterpart, used by the page served at /m. Its list handlers log the selected row's
// text.
class TTestmForm : public TWebmForm {
 public:
  TWebmURLFrame* frame = nullptr;
  TWebmList* list = nullptr;
  TWebmTimer* tick = nullptr;
  std::vector<std::string> log;

  void FormShow(TObject* Sender);
  void frameAjaxEvent(TComponent* Sender, const std::string& EventName, TWebStrings& Params);
  void listClick(TObject* Sender);
  void listDblClick(TObject* Sender);
  void listClickHold(TObject* Sender);
  void listSwipe(TObject* Sender);
  void listAjaxEvent(TComponent* Sender, const std::string& EventName, TWebStrings& Params);
  void tickTimer(TObject* Sender);

  static std::string_view Definition();
  static void Publish(TFormPublisher<TTestmForm>& p);
};
