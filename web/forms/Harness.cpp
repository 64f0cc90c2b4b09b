/*
 * Drives a form session in-process for tests. TestSession creates a session for a form class,
 * shows it, and sends events built the way the page builds them, numbering each with its own
 * counter. It keeps the latest prompt and upload dialog from the show and from each reply, so
 * AnswerPrompt and Upload can answer them; both consume the kept dialog. Upload and Download go
 * through the same receipt and file-opening calls as the HTTP routes, so a test covers those paths
 * without a server.
 */
#include "web/forms/Harness.h"

#include "web/forms/PageShell.h"
#include "web/http/StaticFiles.h"
#include "web/forms/UploadReceipt.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace web::harness {

// The class info is validated before the session is created in the system temporary folder; the
// show's reply is kept.
TestSession::TestSession(std::shared_ptr<FormClassInfo> info) : info_(std::move(info)) {
  info_->Validate();
  session_ = TWebSession::Create(*info_, std::filesystem::temp_directory_path());
  show_ = session_->Show();
  if (show_.prompt) prompt_ = show_.prompt;
  if (show_.upload) upload_ = show_.upload;
}

// Copies the registered info into a FormClassInfo owned by the new session.
TestSession TestSession::OpenRegistered(bool mobile) {
  const FormClassInfo* info = RegisteredForm(mobile);
  if (info == nullptr) throw std::logic_error("no form registered in that slot");
  return TestSession(std::make_shared<FormClassInfo>(*info));
}

nlohmann::json TestSession::PageState() const { return web::PageState(*session_); }

// Overwrites whatever session and number the caller set. A dialog is replaced only when the reply
// carries one, so an open prompt survives replies without one.
EventReply TestSession::Send(EventRequest request) {
  request.session = session_->Id();
  request.seq = ++seq_;
  EventReply r = session_->Dispatch(std::move(request));
  if (r.prompt) prompt_ = r.prompt;
  if (r.upload) upload_ = r.upload;
  return r;
}

namespace {
// A built-in event; an absent index marks a component that is not a list.
EventRequest Builtin(std::string_view component, const char* event, std::optional<int> index = {}) {
  EventRequest r;
  r.component = std::string(component);
  r.event = event;
  r.builtin = true;
  r.itemIndex = index;
  return r;
}
}  // namespace

EventReply TestSession::Click(std::string_view component) { return Send(Builtin(component, events::kClick)); }
EventReply TestSession::DblClick(std::string_view component) {
  return Send(Builtin(component, events::kDblClick));
}
// When no text is given and a row is chosen, the text comes from the list's current items, as the
// page would show them. A component that is not a TWebListBox, or an index past Count(), sends no
// text. Index -1 sends none even if text is given.
EventRequest TestSession::RowEvent(std::string_view list, const char* event, int index,
                                   std::optional<std::string> shown) {
  EventRequest r = Builtin(list, event, index);
  if (!shown && index >= 0) {
    auto* rows = dynamic_cast<const TWebListBox*>(session_->MainForm().FindComponent(std::string(list)));
    if (rows != nullptr && index < rows->Count()) shown = rows->Items()[index];
  }
  if (index >= 0) r.itemText = std::move(shown);
  return r;
}

EventReply TestSession::ListClick(std::string_view list, int index, std::optional<std::string> shown) {
  return Send(RowEvent(list, events::kClick, index, std::move(shown)));
}
EventReply TestSession::ListDblClick(std::string_view list, int index, std::optional<std::string> shown) {
  return Send(RowEvent(list, events::kDblClick, index, std::move(shown)));
}
EventReply TestSession::ClickHold(std::string_view list, int index, std::optional<std::string> shown) {
  return Send(RowEvent(list, events::kClickHold, index, std::move(shown)));
}
EventReply TestSession::Swipe(std::string_view list, int index, std::string_view direction,
                              std::optional<std::string> shown) {
  EventRequest r = RowEvent(list, events::kSwipe, index, std::move(shown));
  r.params.emplace_back("direction", std::string(direction));
  return Send(std::move(r));
}
EventReply TestSession::Timer(std::string_view timer) { return Send(Builtin(timer, events::kTimer)); }
// The index travels both as the selection and as the "index" parameter.
EventReply TestSession::TabChange(std::string_view pageControl, int index) {
  EventRequest r = Builtin(pageControl, events::kTabChange, index);
  r.params.emplace_back("index", std::to_string(index));
  return Send(std::move(r));
}

// Not built-in: reaches OnAjaxEvent with the given parameters.
EventReply TestSession::Ajax(std::string_view component, std::string_view event, Params params) {
  EventRequest r;
  r.component = std::string(component);
  r.event = std::string(event);
  r.params = std::move(params);
  return Send(std::move(r));
}

EventReply TestSession::AnswerPrompt(int result, std::string text) {
  if (!prompt_) throw std::logic_error("no prompt is open");
  EventRequest r = Builtin(session_->MainForm().Name(), events::kPrompt);
  r.params = {{"id", std::to_string(prompt_->id)}, {"result", std::to_string(result)}, {"text", std::move(text)}};
  // Cleared before sending, so a new prompt in the reply takes its place.
  prompt_.reset();
  return Send(std::move(r));
}

EventReply TestSession::Upload(std::string_view clientFileName, std::string_view bytes) {
  if (!upload_) throw std::logic_error("no upload dialog is open");
  // Copied, then cleared, so a refused upload closes the dialog too.
  UploadDialog dialog = *upload_;
  upload_.reset();
  // Received as the upload route receives it, with the bytes written where the body would stream.
  try {
    UploadReceipt receipt(*session_, dialog.token, clientFileName);
    {
      // The inner scope closes the file before Complete runs.
      std::ofstream out(receipt.Part(), std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw UploadRefused("cannot write the file");
    }
    receipt.Complete(bytes.size());
  } catch (const UploadRefused& e) {
    EventReply r;
    // A refusal returns an error reply and dispatches nothing, e.g. "Upload Error: cannot write
    // the file" when messages lack "UploadError".
    r.error = dialog.messages.value("UploadError", std::string("Upload Error")) + ": " + e.what();
    return r;
  }
  // Only a completed receipt sends "uploaded", carrying the dialog's token.
  EventRequest r = Builtin(dialog.component, events::kUploaded);
  r.params = {{"token", dialog.token}};
  return Send(std::move(r));
}

std::pair<std::string, std::string> TestSession::Download(const EventReply& reply) {
  if (!reply.download) throw std::logic_error("the reply holds no download");
  const std::string& address = *reply.download;
  // The key is the last path segment; without a slash, npos + 1 wraps to 0 and the whole address
  // is used.
  auto slash = address.rfind('/');
  auto d = session_->TakeDownload(std::string_view(address).substr(slash + 1));
  if (!d) throw std::runtime_error("unknown or used download address");
  // Opened as the download route opens it.
  struct stat st {};
  const auto fd = OpenInFolder(d->folder, d->file, st);
  if (!fd) throw std::runtime_error("the download's file cannot be opened");
  // The buffer is sized from the file's stat and filled by one read from offset 0; the pair is the
  // bytes and the download's name.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  if (!ReadFileAt(fd.get(), bytes.data(), bytes.size(), 0)) throw std::runtime_error("short read");
  return {std::move(bytes), d->name};
}

}  // namespace web::harness
