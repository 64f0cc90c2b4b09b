/*
 * Configures the recorder's web server module. The constructor hooks two lifecycle handlers,
 * LoadStoredSettings copies a constant settings table into the module and uses one page for all
 * server messages, and ServedFolders exposes the recordings and pictures folders. Before init,
 * leftover hidden parts are removed from both recording folders; once the server listens, the
 * default browser is opened at a timestamped localhost address, and any failure is logged with
 * that address. Each recording folder's FolderListing is created on first use and kept in a map
 * guarded by a mutex, so every page gets the same object.
 */
#include "app/ServerModule.h"

#include "app/RecordingStore.h"
#include "platform/Log.h"
#include "platform/ShellOpen.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace {

// One server-message page serves all three messages; the layer puts the text in place of
// [###message###]. Everything it loads comes from this server, so it works without internet.
constexpr const char* kServerMessagePage = R"(<!DOCTYPE html>
<html lang="en">
<head>
<title>Audio Recorder</title>
<meta charset="utf-8">
<meta http-equiv="refresh" content="15;url=/">
<meta name="viewport" content="width=device-width, initial-scale=1">
<script type="text/javascript" src="/assets/vendor/jquery/jquery.min.js"></script>
<script type="text/javascript" src="/assets/vendor/bootstrap-3.3.4/js/bootstrap.min.js"></script>
<link href="/assets/vendor/font-awesome-4.3.0/css/font-awesome.min.css" rel="stylesheet" type="text/css">
<link href="/assets/vendor/bootstrap-3.3.4/css/bootstrap.min.css" rel="stylesheet" type="text/css">
<link href="/assets/vendor/bootstrap-3.3.4/css/bootstrap-theme.min.css" rel="stylesheet" type="text/css">
<style>
.cover { display: flex; align-items: center; min-height: 100vh; position: relative; }
.cover-image { position: absolute; top: 0; left: 0; right: 0; bottom: 0; z-index: -1; background: url("/assets/background.jpg") center / cover no-repeat; }
.text-inverse { color: #fff; text-shadow: 0 1px 3px rgba(0, 0, 0, .6); }
</style>
</head>
<body>
<div class="cover">
<div class="cover-image"></div>
<div class="container">
<div class="row">
<div class="col-md-12 text-center">
<h1 class="text-inverse">Audio Recorder</h1>
<h3 class="text-inverse">[###message###]</h3>
<p class="text-inverse">Configure no servermodule a mensagem acima.</p>
<p class="text-inverse">Exemplo temporizado em 15 sgundos</p>
<br>
<br>
<a class="btn btn-danger btn-lg" href=""><i class="fa fa-refresh"></i> Open Audio Recorder again</a>
</div></div></div>
</div>
</body>
</html>
)";

// The module's stored settings, in one place.
struct StoredSettings {
  std::uint16_t Port;
  const char* Title;
  const char* TempFolder;
  const char* FaviconOptions;
  bool SSLEnabled;
  const char* CertFile;
  const char* KeyFile;
  const char* RootCertFile;
  std::uint16_t SSLPort;
  // Exactly five entries; LoadStoredSettings copies all of them in order.
  const char* CustomFiles[5];
  const char* ErrorMessage;
  const char* RetryMessage;
};

// Every text field points to a string literal with static storage, so the pointers copied out of
// this table never dangle.
constexpr StoredSettings kAppServerModule{
    443,
    "Audio Recorder",
    "temp/",
    "",
    true,
    "cert.pem",
    "key.pem",
    "root.pem",
    443,
    {"/files/jquery.playSound.js", "files/adapter-latest.js", "files/index.js",
     "files/appdesktop.js", "files/appmobile.js"},
    "Connection Error",
    "Retrying...",
};

// Registration runs during this file's static initialisation; the comma expression turns it into a
// bool so it can initialise a constant, and LoadStoredSettings names the constant so it counts as
// used.
const bool kRegistered = (web::RegisterServerModuleClass<TServerModule>(), true);

}  // namespace

TServerModule::TServerModule() {
  // Both handlers capture this, so they are only valid while this module lives.
  OnBeforeInit = [this](web::TWebServerModule* sender) { ServerModuleBeforeInit(sender); };
  OnListening = [this](web::TWebServerModule* sender) { ServerModuleListening(sender); };
}

void TServerModule::FirstInit() { InitServerModule(this); }

void TServerModule::LoadStoredSettings() {
  (void)kRegistered;
  const StoredSettings& s = kAppServerModule;
  Port = s.Port;
  Title = s.Title;
  TempFolder = s.TempFolder;
  FaviconOptions = s.FaviconOptions;
  SSL.Enabled = s.SSLEnabled;
  SSL.SSLOptions.CertFile = s.CertFile;
  SSL.SSLOptions.KeyFile = s.KeyFile;
  SSL.SSLOptions.RootCertFile = s.RootCertFile;
  SSL.SSLOptions.Method = web::TSSLVersion::TLSv1_2;
  SSL.SSLOptions.SSLVersions = {web::TSSLVersion::TLSv1_2};
  SSL.SSLOptions.VerifyDepth = 0;
  SSL.SSLPort = s.SSLPort;
  // The copy is built from the array's bounds, so it always takes all five entries.
  CustomFiles.assign(std::begin(s.CustomFiles), std::end(s.CustomFiles));
  ConnectionFailureRecovery.ErrorMessage = s.ErrorMessage;
  ConnectionFailureRecovery.RetryMessage = s.RetryMessage;
  ServerMessages.ExceptionTemplate = kServerMessagePage;
  ServerMessages.InvalidSessionTemplate = kServerMessagePage;
  ServerMessages.TerminateTemplate = kServerMessagePage;
}

std::vector<web::StaticRoot> TServerModule::ServedFolders() const {
  // With start folder "/srv/rec", "/Audios/" maps to "/srv/rec/Audios" with sandboxing on, and
  // "/images/" maps to "/srv/rec/images" with the default.
  const std::filesystem::path start(StartPath());
  const std::string audios(orvane::store::kAudioFolderName);
  // Recordings are what users record or upload: served sandboxed.
  return {{"/" + audios + "/", start / audios, true}, {"/images/", start / "images"}};
}

void TServerModule::ServerModuleBeforeInit(web::TWebServerModule*) {
  // No session runs yet, so every hidden part in these folders is left from a crash or a kill.
  DesktopRecordings().Folder().RemoveLeftovers();
  MobileRecordings().Folder().RemoveLeftovers();
}

void TServerModule::ServerModuleListening(web::TWebServerModule* Sender) {
  // Only now can the page load, and from this server rather than whoever held the port.
  ExploreWeb(StartupAddress(Sender->GetTcpPort(), std::time(nullptr), Sender->MainScheme()));
}

orvane::FolderListing& TServerModule::Owned(std::string path, std::string address) {
  // The lock covers both lookup and creation, so two threads asking for the same path get one
  // object. operator[] inserts an empty pointer that the next line fills; map nodes never move, so
  // the returned reference stays valid while the module holds the map.
  std::lock_guard lock(recordingsMutex_);
  auto& owned = recordings_[path];
  if (!owned) owned = std::make_unique<orvane::FolderListing>(std::move(path), std::move(address));
  return *owned;
}

orvane::FolderListing& TServerModule::DesktopRecordings() {
  const std::string name(orvane::store::kAudioFolderName);
  // The path and address are rebuilt on every call, but only the first call for a path uses the
  // address; later calls return the stored listing unchanged.
  return Owned(GetTempFolderPath() + name, GetTempFolderURL() + "/" + name);
}

orvane::FolderListing& TServerModule::MobileRecordings() {
  const std::string name(orvane::store::kAudioFolderName);
  return Owned(StartPath() + name, name);
}

// dynamic_cast yields null both when no module runs and when the running one is of another type.
TServerModule* AppServerModule() { return dynamic_cast<TServerModule*>(web::ServerModule()); }

TServerModule& RunningServerModule() {
  TServerModule* module = AppServerModule();
  if (module == nullptr) throw std::logic_error("The server module is not running");
  return *module;
}

std::string StartupAddress(std::uint16_t port, std::time_t now, std::string_view scheme) {
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return std::string(scheme) + "://localhost:" + std::to_string(port) + "?RefreshTime=" + stamp;
}

std::string ExploreWebMessage(int returnValue) {
  // Results above 32 count as success and get no text; among the rest only 0, 2, 3 and 11 have
  // one, so 5 returns empty and ExploreWeb logs the raw code instead.
  if (returnValue > 32) return {};
  switch (returnValue) {
    case 0: return "Error: No memory";
    case 2: return "Error: File not found";
    case 3: return "Error: Folder not found";
    case 11: return "Error: Corrupted file or invalid format";
    default: return {};
  }
}

void ExploreWeb(const std::string& page) {
  // No session exists yet, so the operator's console is where every word goes; each failure
  // says where to point a browser by hand.
  const std::string openByHand = "; open " + page + " in a browser";
  // Without a display no opener is tried at all; the console line is the only outcome.
  if (!platform::HasDisplay()) {
    platform::Log("no display to open a browser on (DISPLAY and WAYLAND_DISPLAY are unset)" + openByHand);
    return;
  }
  const std::string opener = platform::OpenerProgram();
  // The lambda captures opener and openByHand by value, so it does not depend on this function's
  // locals when the exit status arrives.
  const int Returnvalue = platform::ShellOpen(page, [opener, openByHand](int status) {
    if (status != 0) {
      platform::Log("the browser opener " + opener + " failed with exit status " +
                    std::to_string(status) + openByHand);
    }
  });
  // Above 32 the opener started; from then on only its exit status, through the callback, can
  // report a failure.
  if (Returnvalue > 32) return;
  const std::string didNotStart = "the browser opener " + opener + " did not start";
  if (const std::string message = ExploreWebMessage(Returnvalue); !message.empty()) {
    platform::Log(message + ": " + didNotStart + openByHand);
  } else {
    platform::Log(didNotStart + " (shell result " + std::to_string(Returnvalue) + ")" + openByHand);
  }
}
