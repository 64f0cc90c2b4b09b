// Registration of the main module and the form classes, and the handlers each form class
// publishes by name.
#pragma once

#include "web/forms/FormDefinition.h"
#include "web/forms/WebSession.h"
#include "web/forms/WebBaseForm.h"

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
// the layer's routes to AppRoutes() (EnsureFrameworkRoutes).
void RegisterAppFormClass(FormClassInfo info);
// For a unit's initialisation (before main): a bad definition prints
// "cannot start: <reason>" on the console and ends the process with exit code 1.
void RegisterAppFormClassOrExit(FormClassInfo info);
template <class F>
void RegisterAppFormClass(std::string className) {
  RegisterAppFormClassOrExit(MakeFormClassInfo<F>(std::move(className)));
}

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

}  // namespace web
