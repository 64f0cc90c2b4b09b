/*
 * Holds the process-wide registration of form classes and the main module, and turns a class
 * record into live forms. Registering validates the class first: Validate parses the definition,
 * resolves each event binding to a published handler of the right kind, and builds the layout JSON
 * that pages receive. It then builds one throwaway instance so that published fields are checked
 * against components. FormFactory::Build creates the form and its components in definition order,
 * wires parents, tab sheets and the active page, and fills the published fields. All registry
 * state sits behind one mutex, and each of the desktop and mobile slots keeps its latest
 * registration.
 */
#include "web/forms/Registry.h"

#include "web/forms/Components.h"
#include "web/forms/FormFactory.h"
#include "web/forms/FrameworkSettings.h"

#include "platform/Log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>

namespace web {

namespace {

struct RegistryState {
  std::mutex mutex;
  std::unique_ptr<FormClassInfo> desktop;
  std::unique_ptr<FormClassInfo> mobile;
  std::function<std::unique_ptr<TWebMainModule>()> mainModule;
};

RegistryState& State() {
  // A function-local static is constructed on first use, so registrations made during other units'
  // static initialisation before main find it ready.
  static RegistryState s;
  return s;
}

std::unique_ptr<TComponent> NewComponent(const std::string& cls) {
  if (cls == "TWebButton") return std::make_unique<TWebButton>();
  if (cls == "TWebListBox") return std::make_unique<TWebListBox>();
  if (cls == "TWebmList") return std::make_unique<TWebmList>();
  if (cls == "TWebPageControl") return std::make_unique<TWebPageControl>();
  if (cls == "TWebTabSheet") return std::make_unique<TWebTabSheet>();
  if (cls == "TWebPanel") return std::make_unique<TWebPanel>();
  if (cls == "TWebContainerPanel") return std::make_unique<TWebContainerPanel>();
  if (cls == "TWebLabel") return std::make_unique<TWebLabel>();
  if (cls == "TWebImage") return std::make_unique<TWebImage>();
  if (cls == "TWebmURLFrame") return std::make_unique<TWebmURLFrame>();
  if (cls == "TWebTimer") return std::make_unique<TWebTimer>();
  if (cls == "TWebmTimer") return std::make_unique<TWebmTimer>();
  if (cls == "TWebFileUpload") return std::make_unique<TWebFileUpload>();
  // A class name outside this list throws, which makes Build, and with it Validate, fail.
  throw std::runtime_error("unknown component class " + cls);
}

// A stored colour (a TColor value, 0x00BBGGRR, or its name) as CSS; "" for system colours and
// unknown names, which the theme styles.
std::string CssColor(const nlohmann::json& v) {
  if (v.is_string()) {
    const auto c = platform::ColorByName(v.get<std::string>());
    return c ? platform::CssColor(*c) : std::string();
  }
  if (v.is_number_integer()) {
    // Only 0..0xFFFFFF becomes CSS; negative and larger values fall through to "".
    const long long c = v.get<long long>();
    if (c >= 0 && c <= 0xFFFFFF) return platform::CssColor(static_cast<platform::TColor>(c));
  }
  return {};
}

nlohmann::json LayoutOf(const ComponentDef& c, bool isForm) {
  nlohmann::json out;
  out["name"] = c.name;
  out["class"] = isForm ? std::string("form") : c.className;
  if (!isForm) out["parent"] = c.parent;
  const auto& p = c.props;
  auto copy = [&](const char* from, const char* to) {
    if (p.contains(from)) out[to] = p[from];
  };
  copy("Left", "left");
  copy("Top", "top");
  copy("Width", "width");
  copy("Height", "height");
  // ClientWidth and ClientHeight are copied after Width and Height, so when both are stored the
  // client size wins.
  copy("ClientWidth", "width");
  copy("ClientHeight", "height");
  copy("Align", "align");
  copy("Alignment", "alignment");
  copy("Layout", "layout");
  copy("LayoutConfig.Flex", "flex");
  copy("LayoutConfig.Margin", "margin");
  copy("Center", "center");
  copy("Stretch", "stretch");
  copy("ShowHint", "showHint");
  copy("Striped", "striped");
  copy("DisclosureIcon", "disclosure");
  copy("BorderStyle", "borderStyle");
  if (p.contains("Color")) {
    std::string css = CssColor(p["Color"]);
    if (!css.empty()) out["color"] = css;
  }
  nlohmann::json font = nlohmann::json::object();
  if (p.contains("Font.Name")) font["name"] = p["Font.Name"];
  if (p.contains("Font.Height") && p["Font.Height"].is_number_integer()) {
    int h = p["Font.Height"].get<int>();
    // The stored height may be negative, and its magnitude is used as pixels: -13 gives px 13.
    font["px"] = h < 0 ? -h : h;
  }
  if (p.contains("Font.Size")) font["pt"] = p["Font.Size"];
  if (p.contains("Font.Color")) {
    std::string css = CssColor(p["Font.Color"]);
    if (!css.empty()) font["color"] = css;
  }
  if (!font.empty()) out["font"] = font;
  nlohmann::json events = nlohmann::json::array();
  // Only event names, such as "OnClick", go into the layout; handler names stay on the server.
  for (const auto& [ev, h] : c.events) {
    (void)h;
    events.push_back(ev);
  }
  out["events"] = events;
  return out;
}

}  // namespace

void FormFactory::Attach(TComponent& c, const ComponentDef& def, TWebBaseForm& owner) {
  c.name_ = def.name;
  c.def_ = &def;
  c.owner_ = &owner;
}

std::unique_ptr<TWebBaseForm> FormFactory::Build(const FormClassInfo& info, TWebSession* session) {
  const FormDefinition& def = *info.definition;
  std::unique_ptr<TWebBaseForm> form = info.create();
  // The form is its own owner and gets its stored properties before any component exists.
  Attach(*form, def.form, *form);
  form->session_ = session;
  form->class_ = &info;
  for (auto& [k, v] : def.form.props.items()) form->ApplyStored(k, v);

  std::map<std::string, TComponent*, std::less<>> byName;
  form->components_.reserve(def.components.size());
  for (const ComponentDef& cd : def.components) {
    std::unique_ptr<TComponent> c = NewComponent(cd.className);
    Attach(*c, cd, *form);
    for (auto& [k, v] : cd.props.items()) c->ApplyStored(k, v);
    if (auto* ctl = dynamic_cast<TWebControl*>(c.get())) {
      // A parent is found only if it appeared earlier in the definition; otherwise parent_ is left
      // unset here.
      auto parent = byName.find(cd.parent);
      if (parent != byName.end()) ctl->parent_ = dynamic_cast<TWebControl*>(parent->second);
      if (auto* sheet = dynamic_cast<TWebTabSheet*>(ctl)) {
        // Sheets join their page control in definition order, which fixes their page indexes.
        if (auto* pc = dynamic_cast<TWebPageControl*>(ctl->parent_)) pc->AddPage(sheet);
      }
    }
    byName[cd.name] = c.get();
    form->components_.push_back(std::move(c));
  }
  // Stored ActivePage names a sheet; resolve it now that the sheets exist.
  for (const ComponentDef& cd : def.components) {
    // This is a second pass because the named sheet may come after its page control in the
    // definition. A non-string value or a name that matches no sheet leaves the control unchanged.
    if (cd.className != "TWebPageControl" || !cd.props.contains("ActivePage")) continue;
    auto* pc = static_cast<TWebPageControl*>(byName[cd.name]);
    const auto& name = cd.props["ActivePage"];
    for (int i = 0; i < pc->PageCount(); ++i) {
      if (name.is_string() && pc->Pages(i)->Name() == name.get<std::string>()) pc->SyncFromPage(i);
    }
  }
  // Every published field must name a component of a fitting class; either failure throws, naming
  // the form, the class and the field.
  for (const auto& [fieldName, field] : info.fields) {
    auto it = byName.find(fieldName);
    if (it == byName.end()) {
      throw std::runtime_error("form " + def.form.name + ": " + info.className + " publishes the field " +
                               fieldName + ", which its definition does not hold");
    }
    if (!field.assign(*form, it->second)) {
      throw std::runtime_error("form " + def.form.name + ": the field " + fieldName + " of " +
                               info.className + " does not fit the component's class " +
                               it->second->ClassName());
    }
  }
  return form;
}

void FormClassInfo::Validate() {
  auto def = std::make_shared<FormDefinition>(ParseFormDefinition(definitionText));
  const std::string& formName = def->form.name;
  if (!className.empty() && def->form.className != className) {
    throw std::runtime_error("form " + formName + ": its definition names the class " +
                             def->form.className + ", registered as " + className);
  }
  // An empty className adopts the name the definition gives.
  if (className.empty()) className = def->form.className;
  bindings.clear();
  auto bind = [&](const ComponentDef& c, const std::string& key, const std::string& cls) {
    for (const auto& [ev, handlerName] : c.events) {
      auto it = handlers.find(handlerName);
      if (it == handlers.end()) {
        throw std::runtime_error("form " + formName + ": " + c.name + "." + ev + " is bound to " +
                                 handlerName + ", which " + className + " does not publish");
      }
      // Form events other than OnAjaxEvent need a Notify handler; any other event needs the kind
      // EventHandlerKind returns for its class and event.
      HandlerKind need = cls == "form" && ev != "OnAjaxEvent" ? HandlerKind::Notify : EventHandlerKind(cls, ev);
      if (it->second.kind != need) {
        throw std::runtime_error("form " + formName + ": " + c.name + "." + ev + " is bound to " +
                                 handlerName + ", whose signature does not fit " + ev);
      }
      // The stored pointers point into `handlers`. std::map nodes keep their addresses even when
      // this record is moved into the registry.
      bindings[key][ev] = &it->second;
    }
  };
  bind(def->form, "", "form");
  for (const auto& c : def->components) bind(c, c.name, c.className);

  nlohmann::json layout;
  layout["form"] = LayoutOf(def->form, true);
  layout["components"] = nlohmann::json::array();
  for (const auto& c : def->components) layout["components"].push_back(LayoutOf(c, false));
  definition = def;
  layoutJson = std::make_shared<const std::string>(layout.dump());
  // Build one instance to check the published fields against the components.
  FormFactory::Build(*this, nullptr);
}

void RegisterAppFormClass(FormClassInfo info) {
  // Validation runs before the lock is taken, so a failing class leaves its slot unchanged.
  info.Validate();
  EnsureFrameworkRoutes();
  auto& s = State();
  std::lock_guard lock(s.mutex);
  (info.mobile ? s.mobile : s.desktop) = std::make_unique<FormClassInfo>(std::move(info));
}

void RegisterAppFormClassOrExit(FormClassInfo info) {
  try {
    RegisterAppFormClass(std::move(info));
  } catch (const std::exception& e) {
    platform::Log(std::string("cannot start: ") + e.what());
    // _Exit ends the process at once, without static destructors or atexit handlers.
    std::_Exit(1);
  }
}

void RegisterMainModuleClass(std::function<std::unique_ptr<TWebMainModule>()> factory) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  s.mainModule = std::move(factory);
}

const FormClassInfo* RegisteredForm(bool mobile) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  return mobile ? s.mobile.get() : s.desktop.get();
}

std::unique_ptr<TWebMainModule> CreateMainModule() {
  auto& s = State();
  std::function<std::unique_ptr<TWebMainModule>()> f;
  {
    std::lock_guard lock(s.mutex);
    f = s.mainModule;
  }
  return f ? f() : std::make_unique<TWebMainModule>();
}

}  // namespace web
