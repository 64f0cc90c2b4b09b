/*
 * Parses a form definition's JSON text into a FormDefinition and checks it against fixed per-class
 * tables of allowed properties and events, throwing std::runtime_error at the first problem.
 * ReadComponent checks the shape of one object: a name, a class, an optional parent, props and
 * events, and no other keys. ParseFormDefinition runs it first on the top-level object with
 * "components" removed, and checks that against the form's own property list and its two allowed
 * events. It then reads each component in order. Because a parent must be the form or a name seen
 * earlier, a second pass can look up each parent's class and reject non-visual holders and tab
 * sheets outside page controls.
 */
#include "web/forms/FormDefinition.h"

#include <set>
#include <stdexcept>

namespace web {

namespace {

using Names = std::set<std::string, std::less<>>;

// Properties that every visual class accepts besides its own; the set is built once, on the first
// call.
const Names& ControlProps() {
  static const Names n{"Left", "Top", "Width", "Height", "Align", "Caption", "Hint", "Enabled",
                       "Visible", "ShowHint", "ParentShowHint", "Color", "ParentColor", "Font.Name",
                       "Font.Height", "Font.Size", "Font.Color", "Font.Charset", "Font.Style",
                       "ParentFont", "Alignment", "LayoutConfig.Flex", "LayoutConfig.Margin",
                       "TabOrder"};
  return n;
}

// Visual classes also take ControlProps() and OnAjaxEvent; non-visual ones take only their listed
// names. For example, TWebTimer accepts "Enabled" from its own set but rejects "Left".
struct ClassRule {
  bool visual;
  Names props;   // besides ControlProps() for visual classes
  Names events;  // besides OnAjaxEvent for visual classes
};

// A class missing from this table is rejected by ParseFormDefinition and has no events in
// ClassHasEvent.
const std::map<std::string, ClassRule, std::less<>>& Rules() {
  static const std::map<std::string, ClassRule, std::less<>> r{
      {"TWebButton", {true, {}, {"OnClick"}}},
      {"TWebListBox", {true, {"Items", "ItemIndex"}, {"OnClick", "OnDblClick"}}},
      {"TWebmList",
       {true, {"Items", "ItemIndex", "Striped", "DisclosureIcon"},
        {"OnClick", "OnDblClick", "OnClickHold", "OnSwipe"}}},
      {"TWebPageControl", {true, {"ActivePage"}, {}}},
      {"TWebTabSheet", {true, {}, {}}},
      {"TWebPanel", {true, {}, {}}},
      {"TWebContainerPanel", {true, {"Layout"}, {}}},
      {"TWebLabel", {true, {}, {}}},
      {"TWebImage", {true, {"Center", "Stretch", "Url"}, {}}},
      {"TWebmURLFrame", {true, {"HTML"}, {}}},
      {"TWebTimer", {false, {"Enabled", "Interval", "ClientEvent"}, {"OnTimer"}}},
      {"TWebmTimer", {false, {"Enabled", "Interval", "ClientEvent"}, {"OnTimer"}}},
      {"TWebFileUpload",
       {false,
        {"Title", "Filter", "Overwrite", "TargetFolder", "Messages.Uploading", "Messages.PleaseWait",
         "Messages.Cancel", "Messages.Processing", "Messages.UploadError", "Messages.Upload",
         "Messages.NoFileError", "Messages.BrowseText", "Messages.UploadTimeout",
         "Messages.MaxSizeError", "Messages.MaxFilesError"},
        {"OnCompleted"}}},
  };
  return r;
}

// The form has its own list rather than ControlProps(), so "Hint" or "Visible" on the form is
// rejected.
const Names& FormProps() {
  static const Names n{"Left", "Top", "Width", "Height", "ClientWidth", "ClientHeight", "Caption",
                       "BorderStyle", "Color", "Font.Name", "Font.Height", "Font.Size", "Font.Color",
                       "Font.Charset", "Font.Style", "OldCreateOrder", "PixelsPerInch", "TextHeight"};
  return n;
}

// The name may not be known yet, so an empty one prints as "?": Fail("", "not a JSON object")
// throws "form definition ?: not a JSON object".
[[noreturn]] void Fail(const std::string& form, const std::string& what) {
  throw std::runtime_error("form definition " + (form.empty() ? std::string("?") : form) + ": " + what);
}

// Checks shape only; the caller checks the class and the names of props and events. A missing
// parent stays empty.
ComponentDef ReadComponent(const nlohmann::json& j, const std::string& form) {
  if (!j.is_object()) Fail(form, "a component is not a JSON object");
  ComponentDef c;
  // The name is checked before the class so that every later message can name the component.
  if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
    Fail(form, "a component has no name");
  c.name = j["name"].get<std::string>();
  if (!j.contains("class") || !j["class"].is_string()) Fail(form, c.name + " has no class");
  c.className = j["class"].get<std::string>();
  if (j.contains("parent")) {
    if (!j["parent"].is_string()) Fail(form, c.name + ": parent is not a name");
    c.parent = j["parent"].get<std::string>();
  }
  if (j.contains("props")) {
    if (!j["props"].is_object()) Fail(form, c.name + ": props is not an object");
    // Props are kept as a whole object; only their keys are checked later, never their values.
    c.props = j["props"];
  }
  if (j.contains("events")) {
    if (!j["events"].is_object()) Fail(form, c.name + ": events is not an object");
    for (auto& [ev, h] : j["events"].items()) {
      if (!h.is_string() || h.get<std::string>().empty())
        Fail(form, c.name + "." + ev + ": the handler is not a name");
      c.events[ev] = h.get<std::string>();
    }
  }
  // Any other key fails, which is why the caller strips "components" before reading the form's own
  // object.
  for (auto& [k, v] : j.items()) {
    if (k != "name" && k != "class" && k != "parent" && k != "props" && k != "events")
      Fail(form, c.name + ": unknown key \"" + k + "\"");
  }
  return c;
}

}  // namespace

// An unknown class yields false. ("TWebTimer", "OnAjaxEvent") is false because the timer is not
// visual; ("TWebLabel", "OnAjaxEvent") is true.
bool ClassHasEvent(const std::string& className, const std::string& eventName) {
  auto it = Rules().find(className);
  if (it == Rules().end()) return false;
  if (it->second.visual && eventName == "OnAjaxEvent") return true;
  return it->second.events.count(eventName) != 0;
}

// Ignores Rules(): OnAjaxEvent is Ajax for any class, only TWebFileUpload's OnCompleted is
// Completed, and everything else, including the form's OnShow, is Notify.
HandlerKind EventHandlerKind(const std::string& className, const std::string& eventName) {
  if (eventName == "OnAjaxEvent") return HandlerKind::Ajax;
  if (eventName == "OnCompleted" && className == "TWebFileUpload") return HandlerKind::Completed;
  return HandlerKind::Notify;
}

FormDefinition ParseFormDefinition(std::string_view text) {
  nlohmann::json j;
  try {
    // Parse errors are rethrown through Fail, so callers see a single exception type carrying the
    // parser's text.
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    Fail("", std::string("not valid JSON: ") + e.what());
  }
  if (!j.is_object()) Fail("", "not a JSON object");
  FormDefinition def;
  std::string formName = j.value("name", std::string());
  if (formName.empty()) Fail("", "the form has no name");
  // A copy without "components", so the unknown-key check in ReadComponent passes; the form still
  // needs a "class".
  nlohmann::json formJson = j;
  formJson.erase("components");
  def.form = ReadComponent(formJson, formName);
  for (auto& [k, v] : def.form.props.items()) {
    (void)v;
    if (!FormProps().count(k)) Fail(formName, "unknown form property " + k);
  }
  for (auto& [ev, h] : def.form.events) {
    (void)h;
    if (ev != "OnShow" && ev != "OnAjaxEvent") Fail(formName, "unknown form event " + ev);
  }
  if (!def.form.parent.empty()) Fail(formName, "the form has a parent");

  // Starts with the form's name, so default-parented components pass and no component may reuse
  // the form's name.
  Names seen{formName};
  if (j.contains("components")) {
    if (!j["components"].is_array()) Fail(formName, "components is not an array");
    for (const auto& cj : j["components"]) {
      ComponentDef c = ReadComponent(cj, formName);
      auto rule = Rules().find(c.className);
      if (rule == Rules().end()) Fail(formName, c.name + ": unknown class " + c.className);
      if (seen.count(c.name)) Fail(formName, "two components named " + c.name);
      // Components are read in order: B naming parent A fails if A comes after B in the array.
      if (c.parent.empty()) c.parent = formName;
      if (!seen.count(c.parent)) Fail(formName, c.name + ": parent " + c.parent + " is not listed before it");
      for (auto& [k, v] : c.props.items()) {
        (void)v;
        // For example, "Caption" on a TWebListBox is known through ControlProps(), while "Left" on
        // a TWebFileUpload is not.
        bool known = rule->second.props.count(k) || (rule->second.visual && ControlProps().count(k));
        if (!known) Fail(formName, c.name + ": unknown property " + k + " of " + c.className);
      }
      for (auto& [ev, h] : c.events) {
        (void)h;
        if (!ClassHasEvent(c.className, ev)) Fail(formName, c.name + ": " + c.className + " has no event " + ev);
      }
      // Inserted only after the parent check, so a component naming itself as parent fails.
      seen.insert(c.name);
      def.components.push_back(std::move(c));
    }
  }
  // Non-visual components may not hold others; tab sheets live in page controls.
  std::map<std::string, std::string, std::less<>> classOf{{formName, "form"}};
  for (const auto& c : def.components) {
    // Every parent passed the seen check, so it is the form or an earlier component already in
    // classOf, and operator[] adds nothing new.
    const std::string& pc = classOf[c.parent];
    // at() cannot miss because each stored class was found in Rules(). A component inside a
    // TWebTimer fails here.
    if (pc != "form" && !Rules().at(pc).visual) Fail(formName, c.name + ": parent " + c.parent + " cannot hold components");
    if (c.className == "TWebTabSheet" && pc != "TWebPageControl")
      Fail(formName, c.name + ": a tab sheet's parent must be a page control");
    classOf[c.name] = c.className;
  }
  return def;
}

}  // namespace web
