#include "app/forms/Mainm.h"

#include "app/BrowserContract.h"
#include "app/RecordingStore.h"
#include "app/ServerModule.h"
#include "app/forms/MainmFormDefinition.h"

#include <vector>

using namespace orvane;

void TMainmForm::MobileFormShow(web::TObject*) {
  mSavePath = &RunningServerModule().MobileRecordings();
  PopulateAudiosList();
  mSecondsElapsed = 0;
  // The list is filled first, so a first start shows no rows while the folder is created.
  mSavePath->Folder().Ensure([this](const std::string& caption) { SetCaption(caption); });
}

void TMainmForm::PopulateAudiosList() {
  SetCaption("Audio Recorder (" + std::to_string(mSavePath->Fill(*lsaudioFiles)) + ")");
  ShowToast("List Updated");
}

void TMainmForm::lsaudioFilesAjaxEvent(web::TComponent*, const std::string& EventName,
                                       web::TWebStrings&) {
  // Two separate tests: the page's reports, every other name (the gestures too) is ignored.
  if (contract::SameEventName(EventName, contract::kStartEvent)) StartTimer();
  if (contract::SameEventName(EventName, contract::kStopEvent)) StopTimer();
}

void TMainmForm::StartTimer() {
  timergravacao->SetEnabled(true);
  mSecondsElapsed = 0;
  ShowToast("Recording...");
}

void TMainmForm::StopTimer() {
  SetCaption("Audio Recorder");
  timergravacao->SetEnabled(false);
  mSecondsElapsed = 0;
  ShowToast("Rec Stoped");
}

void TMainmForm::timergravacaoTimer(web::TObject*) {
  // Counts the ticks that reached the server, one per interval; not read from a clock.
  ++mSecondsElapsed;
  SetCaption("Rec:" + store::SecondsToTimeStr(mSecondsElapsed));
}

void TMainmForm::AudioAjaxEvent(web::TComponent*, const std::string& EventName,
                                web::TWebStrings& Params) {
  if (!contract::SameEventName(EventName, contract::kAudioEvent)) return;
  // A missing "mp3file" is an empty payload: an empty recording. A failed write leaves here
  // before the toast, and the page reports it.
  // A take already stored (sent again after a lost reply) gets the same answer, without a file.
  mSavePath->StoreTake(store::kMobileInfix, Params);
  ShowToast("Audio saved at Audios");
  PopulateAudiosList();
  // The timer is left alone: the page's "stop" stops it, before or after this event.
}

const std::string& TMainmForm::CurrentFileName() const {
  return lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
}

void TMainmForm::lsaudioFilesClick(web::TObject*) {
  const std::string mPlayFile = mSavePath->Folder().Address(CurrentFileName());
  // Relative to "/m", so the browser asks for "/Audios/<name>", served from this form's folder.
  // The address is percent-encoded and escaped: every name plays and none can inject script.
  GetWebSession().AddJS(contract::PlayStatement(mPlayFile));
  ShowToast("Playing...");
}

void TMainmForm::lsaudioFilesDblClick(web::TObject*) {
  GetWebSession().AddJS(contract::kStopSound);
  ShowToast("Stoped");
}

void TMainmForm::lsaudioFilesClickHold(web::TObject*) {
  const std::string& name = CurrentFileName();
  GetWebSession().SendFile(mSavePath->Folder().File(name), name);  // raises when the file can't be opened
  ShowToast("downloading...");
}

void TMainmForm::lsaudioFilesSwipe(web::TObject*) {
  const std::string& name = CurrentFileName();
  // Deletes a file only (never a folder) and does not look at the outcome: the refresh shows
  // what the folder holds.
  mSavePath->Folder().Delete(name);
  PopulateAudiosList();
}

void TMainmForm::Publish(web::TFormPublisher<TMainmForm>& p) {
  p.Field("Audio", &TMainmForm::Audio);
  p.Field("lsaudioFiles", &TMainmForm::lsaudioFiles);
  p.Field("timergravacao", &TMainmForm::timergravacao);
  p.Handler("MobileFormShow", &TMainmForm::MobileFormShow);
  p.Handler("AudioAjaxEvent", &TMainmForm::AudioAjaxEvent);
  p.Handler("lsaudioFilesAjaxEvent", &TMainmForm::lsaudioFilesAjaxEvent);
  p.Handler("lsaudioFilesClick", &TMainmForm::lsaudioFilesClick);
  p.Handler("lsaudioFilesDblClick", &TMainmForm::lsaudioFilesDblClick);
  p.Handler("lsaudioFilesClickHold", &TMainmForm::lsaudioFilesClickHold);
  p.Handler("lsaudioFilesSwipe", &TMainmForm::lsaudioFilesSwipe);
  p.Handler("timergravacaoTimer", &TMainmForm::timergravacaoTimer);
}

std::string_view TMainmForm::Definition() { return kMainmFormDefinition; }

namespace {
// Filed in the mobile slot: the page at "/m".
const bool kRegistered = (web::RegisterAppFormClass<TMainmForm>("TMainmForm"), true);
}  // namespace
