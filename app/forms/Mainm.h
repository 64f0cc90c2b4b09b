// The mobile recorder page at "/m": the recorder frame whose own button records in the browser,
// the list of stored recordings with its gestures, and the timer that counts a running recording
// into the caption.
#pragma once

#include "app/forms/FolderListing.h"
#include "web/forms/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>

class TMainmForm : public web::TWebmForm {
 public:
  web::TWebmURLFrame* Audio = nullptr;
  web::TWebmList* lsaudioFiles = nullptr;
  web::TWebmTimer* timergravacao = nullptr;
  // Timer events counted since the show or since the timer was last started or stopped.
  std::uint32_t mSecondsElapsed = 0;
  // This form's audio folder (the start folder + "Audios"), the server's, set by the show handler.
  orvane::FolderListing* mSavePath = nullptr;

  void MobileFormShow(web::TObject* Sender);
  void AudioAjaxEvent(web::TComponent* Sender, const std::string& EventName, web::TWebStrings& Params);
  void lsaudioFilesAjaxEvent(web::TComponent* Sender, const std::string& EventName,
                             web::TWebStrings& Params);
  void lsaudioFilesClick(web::TObject* Sender);
  void lsaudioFilesDblClick(web::TObject* Sender);
  void lsaudioFilesClickHold(web::TObject* Sender);
  void lsaudioFilesSwipe(web::TObject* Sender);
  void timergravacaoTimer(web::TObject* Sender);

  void StartTimer();
  void StopTimer();
  void PopulateAudiosList();

  static std::string_view Definition();
  static void Publish(web::TFormPublisher<TMainmForm>& p);

 private:
  // The name in the list's current row; raises the list error when no row is current.
  const std::string& CurrentFileName() const;
};
