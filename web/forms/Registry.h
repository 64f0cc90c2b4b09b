// Registration of the main module and the form classes, the handlers each form class publishes
// by name, and the start of the layer.
#pragma once

#include "web/forms/FormDefinition.h"
#include "web/forms/WebSession.h"
#include "web/forms/WebBaseForm.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <typeinfo>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace web {

struct PublishedHandler {
  HandlerKind kind;
  std::function<void(TWebBaseForm&, TObject*)> notify;
  std::function<void(TWebBaseForm&, TComponent*, const std::string&, TWebStrings&)> ajax;
  std::function<void(TWebBaseForm&, TObject*, std::istream&)> completed;
};

struct PublishedField {
  std::string expectedClass;  // for messages
  // Stores the component into the form's field; false when its class does not fit.
  std::function<bool(TWebBaseForm&, TComponent*)> assign;
};

struct FormClassInfo {
  std::string className;
  bool mobile = false;
  std::string_view definitionText;
  std::function<std::unique_ptr<TWebBaseForm>()> create;
  std::map<std::string, PublishedHandler, std::less<>> handlers;
  std::map<std::string, PublishedField, std::less<>> fields;
  // Set by Validate(): the parsed definition, shared by every instance.
  std::shared_ptr<const FormDefinition> definition;
  // Static client-side description of the components (places, fonts, colours), built once.
  std::shared_ptr<const std::string> layoutJson;
  // Set by Validate(): component name ("" for the form) -> event ("OnClick") -> handler.
  std::map<std::string, std::map<std::string, const PublishedHandler*, std::less<>>, std::less<>> bindings;

  // Parses the definition and checks every binding against the published handlers and fields.
  // Throws std::runtime_error with a message naming the form, component, event and handler.
  void Validate();
};

// What a form class publishes: its component fields and handlers by name.
//   static void Publish(TFormPublisher<TMainForm>& p) {
//     p.Field("btnPlay", &TMainForm::btnPlay);
//     p.Handler("btnPlayClick", &TMainForm::btnPlayClick);
//   }
template <class F>
class TFormPublisher {
 public:
  explicit TFormPublisher(FormClassInfo& info) : info_(info) {}

  template <class C>
  void Field(std::string name, C* F::*field) {
    static_assert(std::is_base_of_v<TComponent, C>);
    info_.fields[std::move(name)] = PublishedField{
        typeid(C).name(), [field](TWebBaseForm& form, TComponent* c) {
          auto* typed = dynamic_cast<C*>(c);
          if (typed == nullptr) return false;
          static_cast<F&>(form).*field = typed;
          return true;
        }};
  }
  void Handler(std::string name, void (F::*m)(TObject*)) {
    PublishedHandler h{HandlerKind::Notify, {}, {}, {}};
    h.notify = [m](TWebBaseForm& form, TObject* s) { (static_cast<F&>(form).*m)(s); };
    info_.handlers[std::move(name)] = std::move(h);
  }
  void Handler(std::string name, void (F::*m)(TComponent*, const std::string&, TWebStrings&)) {
    PublishedHandler h{HandlerKind::Ajax, {}, {}, {}};
    h.ajax = [m](TWebBaseForm& form, TComponent* s, const std::string& e, TWebStrings& p) {
      (static_cast<F&>(form).*m)(s, e, p);
    };
    info_.handlers[std::move(name)] = std::move(h);
  }
  void Handler(std::string name, void (F::*m)(TObject*, std::istream&)) {
    PublishedHandler h{HandlerKind::Completed, {}, {}, {}};
    h.completed = [m](TWebBaseForm& form, TObject* s, std::istream& in) {
      (static_cast<F&>(form).*m)(s, in);
    };
    info_.handlers[std::move(name)] = std::move(h);
  }

 private:
  FormClassInfo& info_;
};

// Builds the class record of a form class F, which must provide
//   static std::string_view Definition();           // the embedded definition text
//   static void Publish(TFormPublisher<F>& p);
// and be default-constructible. Mobile when F derives from TWebmForm.
template <class F>
FormClassInfo MakeFormClassInfo(std::string className) {
  static_assert(std::is_base_of_v<TWebBaseForm, F>);
  FormClassInfo info;
  info.className = std::move(className);
  info.mobile = std::is_base_of_v<TWebmForm, F>;
  info.definitionText = F::Definition();
  info.create = [] { return std::unique_ptr<TWebBaseForm>(new F()); };
  TFormPublisher<F> publisher(info);
  F::Publish(publisher);
  return info;
}

// Files the form class in the desktop or the mobile slot (a later registration of the same
// slot replaces the earlier one) after checking its definition against its published handlers
// and fields (throws std::runtime_error naming form, component, event and handler), and adds
// the layer's routes to AppRoutes().
void RegisterAppFormClass(FormClassInfo info);
// For a unit's initialisation (before main): a bad definition prints
// "cannot start: <reason>" on the console and ends the process with exit code 1.
void RegisterAppFormClassOrExit(FormClassInfo info);
template <class F>
void RegisterAppFormClass(std::string className) {
  RegisterAppFormClassOrExit(MakeFormClassInfo<F>(std::move(className)));
}

// Adds the layer's routes ("/", "/m", "/_/...") to AppRoutes(); idempotent.
void EnsureFrameworkRoutes();

// The main-module class every session creates.
void RegisterMainModuleClass(std::function<std::unique_ptr<TWebMainModule>()> factory);
template <class M>
void RegisterMainModuleClass() {
  static_assert(std::is_base_of_v<TWebMainModule, M>);
  RegisterMainModuleClass([] { return std::unique_ptr<TWebMainModule>(new M()); });
}

// The registered form class of a slot, or nullptr.
const FormClassInfo* RegisteredForm(bool mobile);
std::unique_ptr<TWebMainModule> CreateMainModule();

// What the layer takes from the server module when it starts.
// Sessions this machine can hold: an eighth of its memory at 64 KiB a session.
std::size_t SessionLimitForThisMachine();

struct FrameworkSettings {
  std::string title = "Orvane";
  std::vector<std::string> customFiles;  // addresses loaded after the runtime, in order
  std::string connectionErrorMessage = "Connection Error";
  std::string connectionRetryMessage = "Retrying...";
  std::filesystem::path tempFolder;      // uploads without a target folder
  // kind: "exception", "invalid-session" or "terminate"; returns a whole HTML page.
  std::function<std::string(std::string_view kind, std::string_view message)> renderServerMessage;
  std::chrono::seconds idleTimeout{600};
  // Live sessions of one client (a ClientKey: a household or an office behind one address, a
  // few tabs each plus reloads) and of all clients; a page beyond them gets a 429 or 503 page.
  std::size_t sessionsPerClient = 128;
  std::size_t sessionLimit = SessionLimitForThisMachine();
};

// Optional: the layer otherwise takes these settings from the running server module
// (web::ServerModule()) at its first request. Checks every registered form again and adds the
// routes. Call before the listeners start.
void StartFramework(FrameworkSettings settings);
// Ends every session (at shutdown); idempotent.
void StopFramework();

class TWebServerModule;
// StartFramework with the server module's title, custom files, connection texts, temporary
// folder and server-message pages; StopFramework runs as its shutdown hook.
void StartFramework(TWebServerModule& module);

// Idle time after which a session ends (default 10 minutes).
void SetSessionTimeout(std::chrono::seconds timeout);

// Sessions open now (for tests and benchmarks).
std::size_t OpenSessionCount();

}  // namespace web
