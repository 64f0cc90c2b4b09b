// In-process test harness: opens a session on a form class, fires events and reads the
// replies, without HTTP or a browser. The same dispatch code serves real requests.
#pragma once

#include "web/forms/Event.h"
#include "web/forms/Registry.h"
#include "web/forms/WebSession.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web::harness {

using Params = std::vector<std::pair<std::string, std::string>>;

class TestSession {
 public:
  // Opens a session on form class F (definition checked first: a bad binding throws here).
  // `className` "" takes the class the definition names.
  template <class F>
  static TestSession Open(std::string className = "") {
    return TestSession(std::make_shared<FormClassInfo>(MakeFormClassInfo<F>(std::move(className))));
  }
  // Opens a session on the form registered in the desktop or mobile slot.
  static TestSession OpenRegistered(bool mobile);

  TWebSession& Session() { return *session_; }
  template <class F>
  F& Form() { return dynamic_cast<F&>(session_->MainForm()); }
  // What the show handler did (the first page's changes, statements and toasts).
  const EventReply& ShowReply() const { return show_; }
  // The first page's whole state (components with their current properties).
  nlohmann::json PageState() const;

  // Built-in events. `index` is the row the page had selected when it sent the event, and
  // `shown` the text the page showed in it: by default the list's row at `index` now (a page
  // that is up to date); give it to send an event made before a reply changed the rows.
  EventReply Click(std::string_view component);
  EventReply DblClick(std::string_view component);
  EventReply ListClick(std::string_view list, int index, std::optional<std::string> shown = {});
  EventReply ListDblClick(std::string_view list, int index, std::optional<std::string> shown = {});
  EventReply ClickHold(std::string_view list, int index, std::optional<std::string> shown = {});
  EventReply Swipe(std::string_view list, int index, std::string_view direction,
                   std::optional<std::string> shown = {});
  EventReply Timer(std::string_view timer);
  EventReply TabChange(std::string_view pageControl, int index);
  // A script's App.ajaxEvent(component, event, params).
  EventReply Ajax(std::string_view component, std::string_view event, Params params = {});
  // The answer to the prompt of the latest reply that opened one.
  EventReply AnswerPrompt(int result, std::string text);
  // Streams `bytes` as the upload the latest reply opened (the browser names it
  // `clientFileName`), then sends the completion event. Returns the completion's reply, or a
  // reply whose `error` holds the upload error when the upload was refused.
  EventReply Upload(std::string_view clientFileName, std::string_view bytes);
  // The bytes and name behind a reply's one-time download address (throws when unknown).
  std::pair<std::string, std::string> Download(const EventReply& reply);
  // Any event, numbered by the harness.
  EventReply Send(EventRequest request);

 private:
  explicit TestSession(std::shared_ptr<FormClassInfo> info);
  // A list event as the page sends it: the row and the text it showed.
  EventRequest RowEvent(std::string_view list, const char* event, int index,
                        std::optional<std::string> shown);
  std::shared_ptr<FormClassInfo> info_;
  std::unique_ptr<TWebSession> session_;
  EventReply show_;
  std::uint64_t seq_ = 0;
  std::optional<PromptInfo> prompt_;
  std::optional<UploadDialog> upload_;
};

}  // namespace web::harness
