// One browser tab's session: its main module, its form, its event order and its reply in the
// making.
#pragma once

#include "web/forms/Event.h"
#include "web/forms/WebBaseForm.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace web {

class TWebSession {
 public:
  ~TWebSession();
  TWebSession(const TWebSession&) = delete;
  TWebSession& operator=(const TWebSession&) = delete;

  // At least 128 random bits from OpenSSL, 32 lower-case hex digits.
  const std::string& Id() const { return id_; }
  bool IsMobile() const;
  TWebMainModule& MainModule() const { return *mainModule_; }
  TWebBaseForm& MainForm() const { return *form_; }

  // Queues a statement that the page runs after applying the current reply.
  void AddJS(std::string_view statement);
  // Checks now that `file` opens as the address will open it (throws std::runtime_error when it
  // can't) and hands the page a one-time address that downloads it as an attachment named
  // `downloadName`. The address holds the folder and the name, no open file: the file is opened
  // again when the address is fetched.
  void SendFile(const std::filesystem::path& file, std::string_view downloadName);
  // Holds the current reply (and the session's later events) for `duration` after the handler
  // returns, without blocking a server thread.
  void HoldReply(std::chrono::milliseconds duration);

  // ---- framework internals -------------------------------------------------------------
  struct Download {
    std::filesystem::path folder;
    std::string file;  // a plain name in `folder`, opened with OpenInFolder
    std::string name;  // the name the browser saves it under
  };
  struct Upload {
    std::string component;
    std::filesystem::path folder;
    std::filesystem::path temp;  // the streamed body, until renamed
    std::string fileName;
    bool overwrite = false;
    bool received = false;
  };

  // Creates the session's main module and form (the show handler runs in Show()).
  // `uploadFolder`: where an upload without a TargetFolder lands.
  static std::unique_ptr<TWebSession> Create(const FormClassInfo& form,
                                             std::filesystem::path uploadFolder = {});
  // Runs the form's show handler; the reply holds what it did (the first page's extras).
  EventReply Show();
  // Runs one event now (the caller keeps the order); exceptions end up in reply.error. The
  // parameters' values are moved into the handler's Params.
  EventReply Dispatch(EventRequest request);

  // Pending reply pieces, filled by the API above during a handler.
  EventReply& Pending() { return pending_; }
  // Claims a one-time download (nullopt when unknown or taken).
  std::optional<Download> TakeDownload(std::string_view token);
  // The download `token` names, left unclaimed (a HEAD asks about it).
  std::optional<Download> FindDownload(std::string_view token) const;
  // Upload bookkeeping: Execute() makes a token; the POST fills it; "uploaded" completes it.
  std::optional<Upload> FindUpload(std::string_view token) const;
  // Records the streamed body of an armed upload; false when the token is unknown.
  bool SetUploadReceived(std::string_view token, const std::filesystem::path& temp, std::string fileName);
  void ForgetUpload(std::string_view token);

  std::chrono::steady_clock::time_point LastSeen() const;
  void Touch();

  // Called by the form and components while a handler runs.
  void OpenPrompt(PromptInfo info, TPromptCallback callback);
  void OpenUploadDialog(const TWebFileUpload& upload);
  void ShowToast(std::string message) { pending_.toasts.push_back(std::move(message)); }
  void ShowMessage(std::string message) { pending_.messages.push_back(std::move(message)); }

 private:
  TWebSession() = default;
  EventReply EndReply();
  // Inside a catch block: the exception's text becomes the reply's error message and a line on
  // the operator's console naming the handler (`where`).
  void HandlerFailed(const std::string& where);
  std::string id_;
  std::unique_ptr<TWebMainModule> mainModule_;
  std::unique_ptr<TWebBaseForm> form_;
  EventReply pending_;
  bool restate_ = false;  // the event in hand asks for every property; EndReply takes it
  std::map<std::string, Download, std::less<>> downloads_;
  std::deque<std::string> downloadOrder_;  // the tokens of downloads_, oldest first
  std::map<std::string, Upload, std::less<>> uploads_;
  std::uint32_t promptIds_ = 0;
  std::uint32_t activePrompt_ = 0;
  std::filesystem::path defaultUploadFolder_;
  TPromptCallback promptCallback_;
  std::chrono::steady_clock::time_point lastSeen_;
  mutable std::mutex mutex_;
};

}  // namespace web
