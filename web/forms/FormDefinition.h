// Form definitions: JSON texts stored with the program (embedded at build time, see
// orvane_embed_text in web/forms/CMakeLists.txt), parsed and checked at start-up.
//
// {
//   "name": "MainForm", "class": "TMainForm",
//   "props":  { "ClientWidth": 442, "ClientHeight": 510, "Caption": "MainForm", "BorderStyle": "bsDialog" },
//   "events": { "OnShow": "FormShow" },   (and "OnAjaxEvent": scripts' events sent on the form)
//   "components": [
//     { "name": "BtnGravar", "class": "TWebButton", "parent": "ContainerPanel1",
//       "props":  { "Left": 135, "Top": 16, "Width": 75, "Height": 23, "Caption": "Record",
//                   "Hint": "Record audio", "ShowHint": true },
//       "events": { "OnClick": "BtnGravarClick" } }
//   ]
// }
// Components are listed parents first; "parent" defaults to the form. Property names are the
// stored names (Left, Top, Width, Height, Align, Caption, Hint, Enabled, Visible, ShowHint,
// ParentShowHint, Color, ParentColor, Font.Name, Font.Height, Font.Color, Font.Charset, ParentFont,
// Alignment, Layout, LayoutConfig.Flex, LayoutConfig.Margin, Center, Stretch, Url, Items,
// ActivePage, Striped, DisclosureIcon, Interval, ClientEvent, HTML, Title, Filter, Overwrite,
// TargetFolder, Messages.<name>); an unknown property or event stops the start.
#pragma once

#include "web/forms/WebComponent.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct ComponentDef {
  std::string name;
  std::string className;
  std::string parent;                          // "" for the form itself
  nlohmann::json props = nlohmann::json::object();
  std::map<std::string, std::string> events;   // "OnClick" -> "btnPlayClick"
};

struct FormDefinition {
  ComponentDef form;                 // the form's own name, class, props and events
  std::vector<ComponentDef> components;
};

// Parses and checks a definition's structure (names unique, parents known and listed first,
// known classes, known properties and events). Throws std::runtime_error naming the definition
// and the component.
FormDefinition ParseFormDefinition(std::string_view text);

// The event names a component class can bind, with the handler kind each needs.
HandlerKind EventHandlerKind(const std::string& className, const std::string& eventName);
bool ClassHasEvent(const std::string& className, const std::string& eventName);

}  // namespace web
