/*
 * Runs one session's form. Create builds the main module and the form, Show runs OnShow, and
 * Dispatch routes each page event to its bound handler. After each event, EndReply collects what
 * handlers added to pending_ through AddJS, SendFile, OpenPrompt, OpenUploadDialog and HoldReply,
 * plus each component's changes. An exception from a handler is logged and carried in the reply's
 * error. The download table, the upload table and the last-seen time are read and written under
 * mutex_; pending_ and the prompt state are not.
 */
#include "web/forms/WebSession.h"

#include "web/forms/FormFactory.h"
#include "web/forms/RandomId.h"
#include "web/forms/Registry.h"
#include "web/http/StaticFiles.h"
#include "web/forms/Upload.h"

#include "platform/AsciiText.h"
#include "platform/FileNames.h"
#include "platform/Log.h"
#include "platform/Random.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace web {

namespace {

using platform::EqualsIgnoreAsciiCase;

// At most this many download addresses can wait to be fetched; SendFile drops the oldest when
// another one comes.
constexpr std::size_t kMaxPendingDownloads = 16;
// Shown when an event names a list row that is no longer there.
constexpr const char* kListChangedToast = "The list has changed";

// Returns the first value for `name` among the event's parameters, or an empty string when there
// is none. For example, a missing "id" gives "", which strtoul turns into 0.
std::string ParamOf(const EventRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.params) {
    if (k == name) return v;
  }
  return {};
}

}  // namespace

// Removes the temporary parts of received uploads that were never landed. Errors go into an
// error_code, so the destructor never throws.
TWebSession::~TWebSession() {
  for (auto& [token, u] : uploads_) {
    (void)token;
    if (!u.temp.empty()) {
      std::error_code ec;
      std::filesystem::remove(u.temp, ec);
    }
  }
}

std::unique_ptr<TWebSession> TWebSession::Create(const FormClassInfo& form,
                                                 std::filesystem::path uploadFolder) {
  // A new session draws fresh recording numbers: re-seed the process-wide generator.
  platform::Randomize();
  std::unique_ptr<TWebSession> s(new TWebSession());
  // This id is also part of every download address SendFile builds.
  s->id_ = RandomHexId(16);
  s->defaultUploadFolder_ = std::move(uploadFolder);
  s->lastSeen_ = std::chrono::steady_clock::now();
  s->mainModule_ = CreateMainModule();
  // The module and the form get a pointer back to the session, so their GetWebSession works.
  s->mainModule_->session_ = s.get();
  s->form_ = FormFactory::Build(form, s.get());
  return s;
}

bool TWebSession::IsMobile() const { return form_->IsMobileForm(); }

EventReply TWebSession::EndReply() {
  // pending_ is moved out and reset, so each reply carries only what the current event added.
  EventReply r = std::move(pending_);
  pending_ = EventReply{};
  // The restate flag is read and cleared in one step, so a restate request gets the full state in
  // this one reply only.
  const bool restate = std::exchange(restate_, false);
  auto write = [&](TComponent& c) {
    nlohmann::json ch = nlohmann::json::object();
    // Always: it also settles what the page counts as sent.
    c.WriteChanges(ch);
    if (restate) {
      nlohmann::json state = nlohmann::json::object();
      c.WriteState(state);
      // update lays the full state over the changes, so on a restate each key holds its full
      // value.
      ch.update(state);
    }
    // Rows that other pages show too are held by a kept reply as the rows, not as text.
    if (ch.contains("items")) {
      if (auto* list = dynamic_cast<const TWebListBox*>(&c); list && list->Items().IsShared()) {
        r.sharedRows.push_back(list->Items().Shared());
      }
    }
    // Components with nothing to send are left out of changes.
    if (!ch.empty()) r.changes[c.Name()] = std::move(ch);
  };
  // The form is written first, then its components in the order Components() holds them.
  write(*form_);
  for (const auto& c : form_->Components()) write(*c);
  return r;
}

EventReply TWebSession::Show() {
  const auto& bindings = form_->ClassInfo().bindings;
  try {
    // Form-level handlers are bound under the empty key. A form with no OnShow binding simply
    // returns its reply.
    if (auto it = bindings.find(""); it != bindings.end()) {
      if (auto h = it->second.find("OnShow"); h != it->second.end()) h->second->notify(*form_, form_.get());
    }
  } catch (...) {
    // The error is recorded by HandlerFailed, and the reply is still built and returned.
    HandlerFailed(form_->Name() + ".OnShow");
  }
  EventReply r = EndReply();
  // The first page carries the whole state; these changes are already in it.
  return r;
}

EventReply TWebSession::Dispatch(EventRequest request) {
  // The reply carries the request's sequence number back.
  pending_.seq = request.seq;
  restate_ = request.restate;
  const auto& bindings = form_->ClassInfo().bindings;
  auto handlerFor = [&](const std::string& key, std::string_view ev) -> const PublishedHandler* {
    auto it = bindings.find(key);
    if (it == bindings.end()) return nullptr;
    auto h = it->second.find(ev);
    return h == it->second.end() ? nullptr : h->second;
  };

  // The form is matched by its own name, because FindComponent does not look up the form itself.
  bool onForm = request.component == form_->Name();
  TComponent* target = onForm ? form_.get() : form_->FindComponent(request.component);
  auto drop = [&] {
    EventReply r = EndReply();
    r.dropped = true;
    return r;
  };
  // An unknown component, a disabled control, or a control inside a disabled parent gets an empty
  // reply marked dropped.
  if (target == nullptr) return drop();
  auto* control = dynamic_cast<TWebControl*>(target);
  if (control && !control->AcceptsEvents()) return drop();
  // Each parameter becomes a name=value line; for example, "row" with "3" gives "row=3". The
  // values are moved out of request.params, so those values are empty afterwards.
  auto passAjax = [&](const PublishedHandler& h) {
    TWebStrings params;
    for (auto& [k, v] : request.params) {
      // name=value in the value's own buffer: a large value moves once, in place.
      std::string line = std::move(v);
      line.insert(0, k + "=");
      params.Add(std::move(line));
    }
    h.ajax(*form_, target, request.event, params);
  };

  try {
    if (onForm) {
      if (request.builtin && request.event == events::kPrompt) {
        // A missing or non-numeric id parses to 0 and is dropped. Only the prompt OpenPrompt
        // opened last can be answered, and only once.
        auto id = static_cast<std::uint32_t>(std::strtoul(ParamOf(request, "id").c_str(), nullptr, 10));
        if (id == 0 || id != activePrompt_ || !promptCallback_) return drop();
        // The callback is taken out and the prompt cleared before the callback runs, so a prompt
        // the callback opens stays open.
        TPromptCallback cb = std::move(promptCallback_);
        promptCallback_ = nullptr;
        activePrompt_ = 0;
        // Only the result "1" counts as OK; anything else, including no result at all, counts as
        // Cancel.
        int result = ParamOf(request, "result") == "1" ? mrOk : mrCancel;
        cb(form_.get(), result, ParamOf(request, "text"));
      } else if (!request.builtin) {
        // A script's event on the form: the page must not take it as done when nothing ran.
        auto h = handlerFor("", "OnAjaxEvent");
        if (h == nullptr) return drop();
        passAjax(*h);
      }
      return EndReply();
    }

    if (auto* timer = dynamic_cast<TWebTimer*>(target)) {
      // A timer accepts only its own built-in tick, and only while enabled. For example, a tick
      // that arrives after SetEnabled(false) is dropped.
      if (!request.builtin || request.event != events::kTimer || !timer->Enabled()) return drop();
      if (auto h = handlerFor(target->Name(), "OnTimer")) h->notify(*form_, target);
      return EndReply();
    }

    if (auto* upload = dynamic_cast<TWebFileUpload*>(target)) {
      if (!request.builtin || request.event != events::kUploaded) return drop();
      std::string token = ParamOf(request, "token");
      std::optional<Upload> u = FindUpload(token);
      // Only an upload whose body SetUploadReceived recorded gets landed.
      if (!u || !u->received) return drop();
      // The token is forgotten before landing, so a repeated uploaded event is dropped and a
      // landing that failed is not tried again.
      ForgetUpload(token);
      try {
        LandUpload(u->temp, u->folder, u->fileName, u->overwrite);
      } catch (const std::exception& e) {
        // The component's UploadError text goes in front of the landing error. The outer catch
        // then makes this the reply's error.
        throw std::runtime_error(upload->Messages.UploadError + ": " + e.what());
      }
      if (auto h = handlerFor(target->Name(), "OnCompleted")) {
        // The handler reads the file from the place it landed, not from the temporary part.
        std::ifstream in(u->folder / u->fileName, std::ios::binary);
        h->completed(*form_, target, in);
      }
      return EndReply();
    }

    // Page state that came with the event, applied before any handler reads it.
    if (request.itemIndex) {
      if (auto* list = dynamic_cast<TWebListBox*>(target)) {
        // SyncFromPage brings the list in line with the row the page sent before any handler runs.
        // It returns false when that row is gone.
        if (!list->SyncFromPage(*request.itemIndex, request.itemText)) {
          // The row the user touched is gone: acting on another would hit the wrong file.
          ShowToast(kListChangedToast);
          return drop();
        }
      }
      if (auto* pages = dynamic_cast<TWebPageControl*>(target)) pages->SyncFromPage(*request.itemIndex);
    }

    // Built-in clicks, double clicks, holds, and swipes to the left or right are mapped to their
    // own handler. Any other built-in event runs no own handler.
    if (request.builtin) {
      const char* own = nullptr;
      if (request.event == events::kClick) own = "OnClick";
      else if (request.event == events::kDblClick) own = "OnDblClick";
      else if (request.event == events::kClickHold) own = "OnClickHold";
      else if (request.event == events::kSwipe) {
        std::string dir = ParamOf(request, "direction");
        if (EqualsIgnoreAsciiCase(dir, "left") || EqualsIgnoreAsciiCase(dir, "right")) own = "OnSwipe";
      }
      if (own != nullptr) {
        if (auto h = handlerFor(target->Name(), own)) h->notify(*form_, target);
      }
    }
    // OnAjaxEvent runs for every event that gets this far, built-in or not, after the event's own
    // handler.
    if (auto h = handlerFor(target->Name(), "OnAjaxEvent")) passAjax(*h);
  } catch (...) {
    // The log gets the component and event name. The reply's error gets the exception text.
    HandlerFailed(request.component + " " + request.event);
  }
  return EndReply();
}

void TWebSession::HandlerFailed(const std::string& where) {
  const std::string text = platform::CurrentExceptionText();
  platform::Log("handler failed: " + where + ": " + text);
  pending_.error = text;
}

void TWebSession::AddJS(std::string_view statement) {
  std::string s = NormalizeStatement(statement);
  // A statement that normalizes to empty is not queued.
  if (!s.empty()) pending_.js.push_back(std::move(s));
}

void TWebSession::SendFile(const std::filesystem::path& file, std::string_view downloadName) {
  // A bare file name is looked for in ".". For example, "report.pdf" gives folder "." and file
  // "report.pdf".
  Download d{file.has_parent_path() ? file.parent_path() : ".", file.filename().string(),
             std::string(downloadName)};
  struct stat st {};
  errno = EINVAL;  // for a path that names no file
  // A path with an empty file name, such as "dir/", keeps errno at EINVAL and is reported as "Not
  // a file".
  if (d.file.empty() || !OpenInFolder(d.folder, d.file, st)) {
    const char* reason = errno == EINVAL ? "Not a file" : std::strerror(errno);
    // The page learns the name only; the console keeps where it was looked for.
    platform::Log("download of " + platform::QuotedName(file.string()) + " failed: " + reason);
    throw std::runtime_error("Cannot open file \"" + std::string(downloadName) + "\". " + reason);
  }
  std::string token = RandomHexId(16);
  std::lock_guard lock(mutex_);
  // For example, with 16 downloads waiting, the 17th first removes the oldest token from both
  // downloads_ and downloadOrder_.
  if (downloads_.size() >= kMaxPendingDownloads) {
    // The oldest unclaimed address goes first: the newest are the ones a user is about to fetch.
    downloads_.erase(downloadOrder_.front());
    downloadOrder_.pop_front();
  }
  downloads_.emplace(token, std::move(d));
  downloadOrder_.push_back(token);
  // The address carries the session id and the token; TakeDownload and FindDownload look the token
  // up.
  pending_.download = "/_/download/" + id_ + "/" + token;
}

std::optional<TWebSession::Download> TWebSession::TakeDownload(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(token);
  if (it == downloads_.end()) return std::nullopt;
  Download d = std::move(it->second);
  downloads_.erase(it);
  // Removing the token from the order as well keeps downloadOrder_ the same size as downloads_,
  // which the limit check in SendFile relies on.
  std::erase(downloadOrder_, token);
  return d;
}

std::optional<TWebSession::Download> TWebSession::FindDownload(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(token);
  if (it == downloads_.end()) return std::nullopt;
  // Unlike TakeDownload, this returns a copy and leaves the entry waiting.
  return it->second;
}

void TWebSession::HoldReply(std::chrono::milliseconds duration) {
  // When several holds are asked for in one event, the longest wins. For example, 200 ms followed
  // by 50 ms leaves 200 ms.
  if (duration > pending_.held) pending_.held = duration;
}

void TWebSession::OpenPrompt(PromptInfo info, TPromptCallback callback) {
  // A new prompt replaces any open one. The old callback is dropped, and an answer to the old id
  // no longer matches activePrompt_.
  info.id = ++promptIds_;
  activePrompt_ = info.id;
  promptCallback_ = std::move(callback);
  pending_.prompt = std::move(info);
}

void TWebSession::OpenUploadDialog(const TWebFileUpload& upload) {
  Upload u;
  u.component = upload.Name();
  // An empty TargetFolder falls back to the session's default upload folder.
  u.folder = upload.TargetFolder.empty() ? defaultUploadFolder_ : std::filesystem::path(upload.TargetFolder);
  u.overwrite = upload.Overwrite;
  std::string token = RandomHexId(16);
  {
    std::lock_guard lock(mutex_);
    // One dialog per upload component: a new Execute replaces an unused older one.
    for (auto it = uploads_.begin(); it != uploads_.end();) {
      // Received uploads are kept, because they are still waiting for their uploaded event to land
      // them.
      if (it->second.component == u.component && !it->second.received) {
        it = uploads_.erase(it);
      } else {
        ++it;
      }
    }
    uploads_.emplace(token, std::move(u));
  }
  UploadDialog d;
  d.component = upload.Name();
  d.token = token;
  d.title = upload.Title;
  d.filter = upload.Filter;
  const TUploadMessages& m = upload.Messages;
  d.messages = {{"Uploading", m.Uploading},     {"PleaseWait", m.PleaseWait},
                {"Cancel", m.Cancel},           {"Processing", m.Processing},
                {"UploadError", m.UploadError}, {"Upload", m.Upload},
                {"NoFileError", m.NoFileError}, {"BrowseText", m.BrowseText},
                {"UploadTimeout", m.UploadTimeout}, {"MaxSizeError", m.MaxSizeError},
                {"MaxFilesError", m.MaxFilesError}};
  // The dialog goes out with this reply, and the body arrives later under the token.
  pending_.upload = std::move(d);
}

std::optional<TWebSession::Upload> TWebSession::FindUpload(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(token);
  if (it == uploads_.end()) return std::nullopt;
  return it->second;
}

bool TWebSession::SetUploadReceived(std::string_view token, const std::filesystem::path& temp,
                                    std::string fileName) {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(token);
  // A token takes only one body. A second body is refused, and UploadReceipt reports that as "not
  // open".
  if (it == uploads_.end() || it->second.received) return false;
  it->second.temp = temp;
  it->second.fileName = std::move(fileName);
  it->second.received = true;
  return true;
}

void TWebSession::ForgetUpload(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = uploads_.find(token);
  if (it != uploads_.end()) uploads_.erase(it);
}

std::chrono::steady_clock::time_point TWebSession::LastSeen() const {
  std::lock_guard lock(mutex_);
  return lastSeen_;
}

void TWebSession::Touch() {
  std::lock_guard lock(mutex_);
  // lastSeen_ is written under the same lock that LastSeen reads it under.
  lastSeen_ = std::chrono::steady_clock::now();
}

}  // namespace web
