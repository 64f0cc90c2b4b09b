// The program's server module: its stored settings and the browser launch at start-up.
#pragma once

#include "app/forms/FolderListing.h"
#include "web/http/WebServerModule.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TServerModule : public web::TWebServerModule {
 public:
  TServerModule();
  // The OnBeforeInit handler: clears what an earlier run left half written in the recording
  // folders.
  void ServerModuleBeforeInit(web::TWebServerModule* Sender);
  // The OnListening handler: opens the default browser at the server's own address.
  void ServerModuleListening(web::TWebServerModule* Sender);

  // The desktop pages' recordings: "Audios" in the temporary folder, played from its URL.
  orvane::FolderListing& DesktopRecordings();
  // The phone pages' recordings: "Audios" in the start folder, played by an address relative to
  // the page at "/m".
  orvane::FolderListing& MobileRecordings();

 protected:
  void FirstInit() override;
  void LoadStoredSettings() override;
  // The phone page's recordings ("/Audios/") and the recorder's pictures ("/images/").
  std::vector<web::StaticRoot> ServedFolders() const override;

 private:
  // The folder at `path`, made at its first use (once the settings that place it are loaded) and
  // kept while the module lives: pages hold on to it.
  orvane::FolderListing& Owned(std::string path, std::string address);
  std::mutex recordingsMutex_;
  std::map<std::string, std::unique_ptr<orvane::FolderListing>, std::less<>> recordings_;
};

// The running server module.
TServerModule* AppServerModule();
// The running server module for code that only runs while the server does (the forms);
// throws when there is none.
TServerModule& RunningServerModule();

// Asks the shell to open `page` where there is a display; without one, and when the opener fails
// to start or ends with a non-zero status, the operator's console gets a line with the address.
void ExploreWeb(const std::string& page);

// scheme + "://localhost:" + port + "?RefreshTime=" + local time as yyyymmddhhmmss.
std::string StartupAddress(std::uint16_t port, std::time_t now, std::string_view scheme = "https");

// The operator message for a shell result code; empty for success and unlisted codes.
std::string ExploreWebMessage(int returnValue);
