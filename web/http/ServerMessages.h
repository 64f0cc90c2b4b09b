// Filling the server-message page templates.
#pragma once

#include <string>
#include <string_view>

namespace web {

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string HtmlEscape(std::string_view text);

// Replaces every "[###message###]" with the HTML-escaped message and every "[###url###]" with
// `appUrl` (already safe to place in HTML).
std::string FillServerMessage(std::string_view pageTemplate, std::string_view message,
                              std::string_view appUrl);

}  // namespace web
