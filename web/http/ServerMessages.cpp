/*
 * Builds server-message pages by literal placeholder substitution in a template, HTML-escaping
 * only the message text.
 */
#include "web/http/ServerMessages.h"

namespace web {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  // The extra 16 bytes leave room for a few escapes before the string reallocates.
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Resuming after the inserted text keeps a replacement that contains `from` from being
    // rescanned endlessly.
    pos += to.size();
  }
}
}  // namespace

std::string FillServerMessage(std::string_view pageTemplate, std::string_view message,
                              std::string_view appUrl) {
  std::string page(pageTemplate);
  // The message goes in last so that a message holding "[###url###]" stays text.
  ReplaceAll(page, "[###url###]", appUrl);
  ReplaceAll(page, "[###message###]", HtmlEscape(message));
  return page;
}

}  // namespace web
