#include "app/forms/Main.h"

#include "app/BrowserContract.h"
#include "app/RecordingStore.h"
#include "app/ServerModule.h"
#include "app/forms/MainFormDefinition.h"
#include "platform/Color.h"
#include "platform/Log.h"
#include "platform/Png.h"
#include "qrcode/MQRCode.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <istream>
#include <memory>
#include <stdexcept>

using namespace web;
namespace store = orvane::store;
namespace contract = orvane::contract;

namespace {

const bool kRegistered = (RegisterAppFormClass<TMainForm>("TMainForm"), true);

constexpr std::chrono::milliseconds kRenamePause{2000};

bool IsLoopback(const std::string& dotted) {
  in_addr a{};
  return ::inet_pton(AF_INET, dotted.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string Dotted(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? std::string(buf) : std::string();
}

std::vector<std::string> SystemHostAddresses() {
  std::vector<std::string> out;
  char namebuf[256] = {};
  if (::gethostname(namebuf, sizeof namebuf - 1) != 0) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(namebuf, nullptr, &hints, &list) != 0) return out;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    std::string s = Dotted(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> SystemInterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, &::freeifaddrs);
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    std::string s = Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::string FirstNonLoopback(const std::vector<std::string>& addresses) {
  for (const std::string& a : addresses) {
    if (!IsLoopback(a)) return a;
  }
  return {};
}

}  // namespace

// ---- form definition and bindings ------------------------------------------------------------

std::string_view TMainForm::Definition() {
  (void)kRegistered;
  return kMainFormDefinition;
}

void TMainForm::Publish(TFormPublisher<TMainForm>& p) {
  p.Field("ContainerPanel1", &TMainForm::ContainerPanel1);
  p.Field("ContainerPanel2", &TMainForm::ContainerPanel2);
  p.Field("pgAudios", &TMainForm::pgAudios);
  p.Field("TabSheet1", &TMainForm::TabSheet1);
  p.Field("TabSheet2", &TMainForm::TabSheet2);
  p.Field("plAudioFOlder", &TMainForm::plAudioFOlder);
  p.Field("Panel2", &TMainForm::Panel2);
  p.Field("btnPlay", &TMainForm::btnPlay);
  p.Field("btnDelete", &TMainForm::btnDelete);
  p.Field("btnRename", &TMainForm::btnRename);
  p.Field("btnDownload", &TMainForm::btnDownload);
  p.Field("lsaudioFiles", &TMainForm::lsaudioFiles);
  p.Field("Mp3Upload", &TMainForm::Mp3Upload);
  p.Field("Button1", &TMainForm::Button1);
  p.Field("AppMobileQrcode", &TMainForm::AppMobileQrcode);
  p.Field("btnMp3Upload", &TMainForm::btnMp3Upload);
  p.Field("BtnGravar", &TMainForm::BtnGravar);
  p.Field("Audio", &TMainForm::Audio);
  p.Field("ContainerPanel3", &TMainForm::ContainerPanel3);
  p.Field("animateImage", &TMainForm::animateImage);
  p.Field("btnPlayLast", &TMainForm::btnPlayLast);
  p.Field("timergravacao", &TMainForm::timergravacao);
  p.Field("lbTimer", &TMainForm::lbTimer);
  p.Field("btnStop", &TMainForm::btnStop);

  p.Handler("FormShow", &TMainForm::FormShow);
  p.Handler("BtnGravarClick", &TMainForm::BtnGravarClick);
  p.Handler("AudioClick", &TMainForm::AudioClick);
  p.Handler("timergravacaoTimer", &TMainForm::timergravacaoTimer);
  p.Handler("AudioAjaxEvent", &TMainForm::AudioAjaxEvent);
  p.Handler("lsaudioFilesClick", &TMainForm::lsaudioFilesClick);
  p.Handler("lsaudioFilesDblClick", &TMainForm::lsaudioFilesDblClick);
  p.Handler("btnPlayClick", &TMainForm::btnPlayClick);
  p.Handler("btnPlayLastClick", &TMainForm::btnPlayLastClick);
  p.Handler("btnStopClick", &TMainForm::btnStopClick);
  p.Handler("Button1Click", &TMainForm::Button1Click);
  p.Handler("btnMp3UploadClick", &TMainForm::btnMp3UploadClick);
  p.Handler("Mp3UploadCompleted", &TMainForm::Mp3UploadCompleted);
  p.Handler("btnDeleteClick", &TMainForm::btnDeleteClick);
  p.Handler("btnRenameClick", &TMainForm::btnRenameClick);
  p.Handler("btnDownloadClick", &TMainForm::btnDownloadClick);
}

// ---- show, list, recording ---------------------------------------------------------------------

void TMainForm::FormShow(TObject* /*Sender*/) {
  SetCaption(RunningServerModule().GetTitle());
  mSavePath = &RunningServerModule().DesktopRecordings();
  pgAudios->SetActivePageIndex(0);
  ShowBarcode();
  animateImage->SetUrl(std::string(kIdlePicture));
  PopulateAudiosList();
  // After the list: the first show on a new server lists an empty, still missing folder.
  mSavePath->Folder().Ensure([this](const std::string& caption) { SetCaption(caption); });
}

void TMainForm::PopulateAudiosList() {
  plAudioFOlder->SetCaption("Audios (" + std::to_string(mSavePath->Fill(*lsaudioFiles)) + ")");
}

void TMainForm::StartTimer() {
  SetCaption("Audio Recorder");
  timergravacao->SetEnabled(true);
  mSecondsElapsed = 0;
}

void TMainForm::StopTimer() {
  SetCaption("Audio Recorder");
  timergravacao->SetEnabled(false);
  mSecondsElapsed = 0;
}

void TMainForm::BtnGravarClick(TObject* /*Sender*/) {
  Audio->SetEnabled(true);
  BtnGravar->SetEnabled(false);
  btnPlayLast->SetEnabled(false);
  StartTimer();
  animateImage->SetUrl(std::string(kRecordingPicture));
  GetWebSession().AddJS(contract::kStartRecording);
}

void TMainForm::AudioClick(TObject* /*Sender*/) {
  // Stop stays enabled: the finished recording arrives later as "audio" on this button.
  BtnGravar->SetEnabled(true);
  StopTimer();
  animateImage->SetUrl(std::string(kIdlePicture));
  GetWebSession().AddJS(contract::kStopRecording);
}

void TMainForm::timergravacaoTimer(TObject* /*Sender*/) {
  ++mSecondsElapsed;
  const std::string elapsed = store::SecondsToTimeStr(mSecondsElapsed);
  SetCaption("Elapsed Time: " + elapsed);
  lbTimer->SetCaption(elapsed);
}

void TMainForm::AudioAjaxEvent(TComponent* Sender, const std::string& EventName,
                               TWebStrings& Params) {
  if (contract::SameEventName(EventName, contract::kStartFailedEvent)) {
    // Nothing records, so nothing will come for Stop to wait for: the page is idle again.
    StopTimer();
    animateImage->SetUrl(std::string(kIdlePicture));
    BtnGravar->SetEnabled(true);
    Audio->SetEnabled(false);
    return;
  }
  if (!contract::SameEventName(EventName, contract::kAudioEvent)) return;
  // A take already stored (sent again after a lost reply) gets the same answer, without a file.
  mSavePath->StoreTake(store::kDesktopInfix, Params);
  ShowToast("Audio files saved at folder Audios");
  PopulateAudiosList();
  // While the next take records (the timer runs), Stop stays: it ends and stores that take. A
  // take sent on the form (again, or left by an earlier page) is not the one Stop waits for.
  if (!timergravacao->Enabled() && Sender != this) Audio->SetEnabled(false);
  btnPlayLast->SetEnabled(true);
}

// ---- playback ----------------------------------------------------------------------------------

void TMainForm::lsaudioFilesClick(TObject* /*Sender*/) {
  btnPlay->SetEnabled(lsaudioFiles->ItemIndex() >= 0);
}

void TMainForm::lsaudioFilesDblClick(TObject* Sender) { btnPlayClick(Sender); }

void TMainForm::btnPlayClick(TObject* /*Sender*/) {
  const std::string name = lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
  // Encoded and escaped, so that every stored name plays and none injects script.
  GetWebSession().AddJS(contract::PlayStatement(mSavePath->Folder().Address(name)));
  btnStop->SetEnabled(true);
}

void TMainForm::btnPlayLastClick(TObject* Sender) {
  if (lsaudioFiles->Count() == 0) {
    ShowToast("There is no audio files available");
    return;
  }
  lsaudioFiles->SetItemIndex(lsaudioFiles->Count() - 1);
  btnPlayClick(Sender);
}

void TMainForm::btnStopClick(TObject* /*Sender*/) {
  GetWebSession().AddJS(contract::kStopSound);
  btnStop->SetEnabled(false);
}

// ---- recordings management ---------------------------------------------------------------------

void TMainForm::Button1Click(TObject* /*Sender*/) { PopulateAudiosList(); }

void TMainForm::btnMp3UploadClick(TObject* /*Sender*/) {
  Mp3Upload->TargetFolder = mSavePath->Folder().Path();
  Mp3Upload->Execute();
}

void TMainForm::Mp3UploadCompleted(TObject* /*Sender*/, std::istream& /*AStream*/) {
  PopulateAudiosList();
}

void TMainForm::btnDeleteClick(TObject* /*Sender*/) {
  const std::string name = lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
  // The outcome is not looked at: a file already gone just leaves the list on refresh.
  mSavePath->Folder().Delete(name);
  PopulateAudiosList();
}

void TMainForm::btnRenameClick(TObject* /*Sender*/) {
  const std::string name = lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
  Prompt("@@Define new name", name, mtInformation, mbOK | mbCancel,
         [this](TComponent* Sender, int AResult, const std::string& AText) {
           PromptCallBack(Sender, AResult, AText);
         });
}

void TMainForm::PromptCallBack(TComponent* /*Sender*/, int AResult, const std::string& AText) {
  if (AResult != mrOk) return;
  try {
    // The selection is read again: the list may have been refilled while the prompt was open.
    const std::string name = lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
    // The page gets no word when it fails (the console does), for a name that would not play as
    // for a move onto an existing name.
    if (mSavePath->Folder().Rename(name, AText)) ShowToast("File renamed");
    PopulateAudiosList();
    GetWebSession().HoldReply(kRenamePause);
  } catch (const std::exception& e) {
    platform::Log(std::string("rename failed: ") + e.what());
    ShowToast("Error at file rename");
  }
}

void TMainForm::btnDownloadClick(TObject* /*Sender*/) {
  const std::string name = lsaudioFiles->Items()[lsaudioFiles->ItemIndex()];
  GetWebSession().SendFile(mSavePath->Folder().File(name), name);
}

// ---- the mobile page's address as a QR Code ---------------------------------------------------

void TMainForm::ShowBarcode() {
  try {
    GerQrCodeImage(MobilePageAddress(), AppMobileQrcode);
  } catch (...) {
    // The image stays as it was; the page works without it.
    platform::Log("QR Code image failed: " + platform::CurrentExceptionText());
  }
}

std::string MobilePageAddress() { return "https://" + LocalIP() + "/m"; }

THostAddressSource SystemHostAddressSource() {
  return THostAddressSource{&SystemHostAddresses, &SystemInterfaceAddresses};
}

std::string LocalIP() {
  try {
    return LocalIP(SystemHostAddressSource());
  } catch (...) {
    platform::Log("no address of this machine: " + platform::CurrentExceptionText());
    return {};
  }
}

std::string LocalIP(const THostAddressSource& source) {
  const std::vector<std::string> host = source.HostAddresses ? source.HostAddresses()
                                                             : std::vector<std::string>{};
  if (!host.empty() && !IsLoopback(host.front())) return host.front();
  // Linux commonly resolves its own name to 127.0.1.1: look at the interfaces instead.
  std::string address = FirstNonLoopback(host);
  if (address.empty() && source.InterfaceAddresses) address = FirstNonLoopback(source.InterfaceAddresses());
  return address;
}

void GerQrCodeImage(const std::string& mText, TWebImage* QrCodeImg) {
  auto Qr = std::make_unique<qrcode::TQRCode>();  // freed on every path
  Qr->SetAutoVersion(true);
  Qr->SetPxmag(3);
  Qr->SetEmode(2);
  Qr->SetSymbolColor(platform::clNavy);
  Qr->SetBackColor(platform::clWhite);
  Qr->SetCode(mText);
  QrCodeImg->Picture().LoadFromPng(platform::EncodePng(*Qr));
}
