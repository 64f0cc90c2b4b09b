// The desktop recorder page: record in the browser, keep the recordings in the server's
// temporary folder "Audios", and list, play, stop, rename, delete, download and upload them.
#pragma once

#include "app/forms/FolderListing.h"
#include "web/forms/Registry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TMainForm : public web::TWebForm {
 public:
  web::TWebContainerPanel* ContainerPanel1 = nullptr;
  web::TWebContainerPanel* ContainerPanel2 = nullptr;
  web::TWebPageControl* pgAudios = nullptr;
  web::TWebTabSheet* TabSheet1 = nullptr;
  web::TWebTabSheet* TabSheet2 = nullptr;
  web::TWebPanel* plAudioFOlder = nullptr;
  web::TWebPanel* Panel2 = nullptr;
  web::TWebButton* btnPlay = nullptr;
  web::TWebButton* btnDelete = nullptr;
  web::TWebButton* btnRename = nullptr;
  web::TWebButton* btnDownload = nullptr;
  web::TWebListBox* lsaudioFiles = nullptr;
  web::TWebFileUpload* Mp3Upload = nullptr;
  web::TWebButton* Button1 = nullptr;
  web::TWebImage* AppMobileQrcode = nullptr;
  web::TWebButton* btnMp3Upload = nullptr;
  web::TWebButton* BtnGravar = nullptr;
  web::TWebButton* Audio = nullptr;
  web::TWebContainerPanel* ContainerPanel3 = nullptr;
  web::TWebImage* animateImage = nullptr;
  web::TWebButton* btnPlayLast = nullptr;
  web::TWebTimer* timergravacao = nullptr;
  web::TWebLabel* lbTimer = nullptr;
  web::TWebButton* btnStop = nullptr;

  // Handlers bound by the form definition.
  void FormShow(web::TObject* Sender);
  void BtnGravarClick(web::TObject* Sender);
  void AudioClick(web::TObject* Sender);
  void timergravacaoTimer(web::TObject* Sender);
  void AudioAjaxEvent(web::TComponent* Sender, const std::string& EventName, web::TWebStrings& Params);
  void lsaudioFilesClick(web::TObject* Sender);
  void lsaudioFilesDblClick(web::TObject* Sender);
  void btnPlayClick(web::TObject* Sender);
  void btnPlayLastClick(web::TObject* Sender);
  void btnStopClick(web::TObject* Sender);
  void Button1Click(web::TObject* Sender);
  void btnMp3UploadClick(web::TObject* Sender);
  void Mp3UploadCompleted(web::TObject* Sender, std::istream& AStream);
  void btnDeleteClick(web::TObject* Sender);
  void btnRenameClick(web::TObject* Sender);
  void PromptCallBack(web::TComponent* Sender, int AResult, const std::string& AText);
  void btnDownloadClick(web::TObject* Sender);

  void StartTimer();
  void StopTimer();
  // Refills the list from the audio folder and shows the count in the panel's caption.
  void PopulateAudiosList();
  // Puts the QR Code of the mobile page's address into AppMobileQrcode; never throws.
  void ShowBarcode();

  // The form's audio folder, set by the show handler.
  const std::string& SavePath() const { return mSavePath->Folder().Path(); }

  static std::string_view Definition();
  static void Publish(web::TFormPublisher<TMainForm>& p);

 private:
  // The server's desktop recordings.
  orvane::FolderListing* mSavePath = nullptr;
  std::uint32_t mSecondsElapsed = 0;
};

// Pictures of the recording tab.
inline constexpr std::string_view kSpeakerPicture = "/images/speaker.png";
inline constexpr std::string_view kIdlePicture = "/images/play.gif";
inline constexpr std::string_view kRecordingPicture = "/images/rec.gif";

// Where the machine's IPv4 addresses come from; the system's sources by default.
struct THostAddressSource {
  // The IPv4 addresses the host name resolves to, in the resolver's order; empty when the name
  // cannot be read or resolved.
  std::function<std::vector<std::string>()> HostAddresses;
  // The IPv4 addresses of the network interfaces that are up, in the system's order.
  std::function<std::vector<std::string>()> InterfaceAddresses;
};
THostAddressSource SystemHostAddressSource();

// The machine's IPv4 address in dotted-decimal form: the first address the host name resolves
// to. A loopback address can't be reached from a phone, so when the host name gives no other,
// the first non-loopback address of an interface that is up is taken. "" when there is none.
std::string LocalIP();
std::string LocalIP(const THostAddressSource& source);

// The mobile page's address that the QR Code holds: "https://" + LocalIP() + "/m". No port: the
// phone reaches the mobile page on the default HTTPS port.
std::string MobilePageAddress();

// Paints mText (UTF-8) as a QR Code symbol into the picture of QrCodeImg. Errors pass on.
void GerQrCodeImage(const std::string& mText, web::TWebImage* QrCodeImg);
