// The HTML page that opens a session: the runtime, the base stylesheet and the theme, the
// component tree and the show handler's reply, then the server module's custom scripts.
#pragma once

#include "web/forms/Event.h"
#include "web/forms/FrameworkSettings.h"
#include "web/forms/WebSession.h"

#include <nlohmann/json.hpp>

#include <string>

namespace web {

// Current properties of the form and every component: {"form": {...}, "components": {name: {...}}}.
nlohmann::json PageState(const TWebSession& session);

// The whole page.
std::string RenderPage(const TWebSession& session, const EventReply& show, const FrameworkSettings& settings);

// The URL frame's document: its HTML with a <base href="/"> so that relative addresses resolve
// against the site root.
std::string RenderFrameDocument(const std::string& html);

// How often an open page pings its session: well inside the idle timeout, at most once a minute.
std::chrono::milliseconds PingInterval(std::chrono::seconds idleTimeout);

// JSON text safe inside a <script> element ("<" escaped).
std::string ScriptSafeJson(const nlohmann::json& j);

}  // namespace web
