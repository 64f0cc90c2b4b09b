/*
 * Builds the HTML page that opens a session, plus helpers shared with other code. RenderPage
 * gathers the session's PageState, the show reply, texts, background and ping interval into one
 * boot JSON object, embeds it through ScriptSafeJson, and links the stylesheets and scripts.
 * PingInterval is also used by the session store to judge abandoned pages. RenderFrameDocument
 * separately rewrites a URL frame's HTML so that relative addresses resolve against the site root.
 */
#include "web/forms/PageShell.h"

#include "web/forms/Registry.h"
#include "web/http/ServerMessages.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <cctype>
#include <chrono>

namespace web {

nlohmann::json PageState(const TWebSession& session) {
  nlohmann::json out;
  nlohmann::json form = nlohmann::json::object();
  session.MainForm().WriteState(form);
  out["form"] = form;
  nlohmann::json comps = nlohmann::json::object();
  for (const auto& c : session.MainForm().Components()) {
    nlohmann::json s = nlohmann::json::object();
    c->WriteState(s);
    comps[c->Name()] = std::move(s);
  }
  out["components"] = std::move(comps);
  return out;
}

std::string ScriptSafeJson(const nlohmann::json& j) {
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

std::chrono::milliseconds PingInterval(std::chrono::seconds idleTimeout) {
  // A third of the idle timeout, clamped to 500..60000 ms: 90 s gives 30000 ms, 1 s gives 333 ms
  // raised to 500, and 600 s gives 200000 ms cut to 60000.
  return std::clamp<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout) / 3,
      std::chrono::milliseconds(500), std::chrono::milliseconds(60000));
}

std::string RenderPage(const TWebSession& session, const EventReply& show, const FrameworkSettings& settings) {
  const TWebMainModule& mm = session.MainModule();
  bool mobile = session.IsMobile();
  std::string theme = mobile ? mm.TouchTheme : mm.Theme;
  // The theme name goes into a stylesheet address and a class attribute, so only letters, digits,
  // '-' and '_' pass. An empty or other name falls back to material on mobile or carbon on
  // desktop.
  bool themeOk = !theme.empty();
  for (char c : theme) themeOk = themeOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
  if (!themeOk) theme = mobile ? "material" : "carbon";

  nlohmann::json boot;
  boot["session"] = session.Id();
  boot["kind"] = mobile ? "mobile" : "desktop";
  boot["title"] = settings.title;
  // layoutJson is set by FormClassInfo::Validate, so the form's class must have been validated.
  // The text is parsed again so it is embedded as an object.
  boot["layout"] = nlohmann::json::parse(*session.MainForm().ClassInfo().layoutJson);
  boot["state"] = PageState(session);
  boot["show"] = show.ToJson();
  boot["texts"] = {{"error", settings.connectionErrorMessage}, {"retry", settings.connectionRetryMessage}};
  boot["background"] = {{"picture", mm.Background.Picture}, {"fit", mm.Background.Fit}};
  boot["ping"] = PingInterval(settings.idleTimeout).count();

  std::string page;
  page.reserve(4096);
  page += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + HtmlEscape(settings.title) + "</title>";
  page += "<link rel=\"stylesheet\" href=\"/assets/runtime/base.css\">";
  page += "<link rel=\"stylesheet\" href=\"/assets/runtime/" + theme + ".css\">";
  page += "</head><body class=\"orv-" + std::string(mobile ? "mobile" : "desktop") + " orv-theme-" + theme + "\">";
  page += "<script id=\"orv-boot\" type=\"application/json\">" + ScriptSafeJson(boot) + "</script>";
  page += "<script src=\"/assets/runtime/runtime.js\"></script>";
  page += "<script src=\"/assets/vendor/jquery/jquery.min.js\"></script>";
  for (const auto& f : settings.customFiles) page += "<script src=\"" + HtmlEscape(f) + "\"></script>";
  page += "</body></html>\n";
  return page;
}

std::string RenderFrameDocument(const std::string& html) {
  // Put the base element first in <head> (or in front of everything when there is no head).
  const std::string lower = platform::AsciiLowerCase(html);
  const std::string base = "<base href=\"/\">";
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto close = lower.find('>', head);
    if (close != std::string::npos) return html.substr(0, close + 1) + base + html.substr(close + 1);
  }
  auto doctype = lower.find("<!doctype");
  if (doctype != std::string::npos) {
    auto close = lower.find('>', doctype);
    if (close != std::string::npos) return html.substr(0, close + 1) + base + html.substr(close + 1);
  }
  return base + html;
}

}  // namespace web
