/*
 * Turns "/name=value" arguments into a map of lower-cased names and values, and reads the port
 * switch from that map. ParseCommandLine builds the map, and CommandLinePort only looks things up
 * in it.
 */
#include "web/http/CommandLine.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace web {

CommandLineParams ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineParams params;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '/') continue;
    const auto eq = arg.find('=');
    if (eq == std::string::npos) continue;
    const std::string lower = platform::AsciiLowerCase(std::string_view(arg).substr(1));
    // The lower-cased copy starts after the slash, so the '=' found at eq in arg sits at eq-1 in
    // lower. For example, "/Port=8080" gives eq 5 and at 4, so the name is "port" and the value is
    // "8080"; the value is lower-cased too.
    const auto at = eq - 1;
    params[lower.substr(0, at)] = lower.substr(at + 1);
  }
  return params;
}

std::uint16_t CommandLinePort(const CommandLineParams& params) {
  const auto it = params.find("port");
  if (it == params.end()) return 0;
  const std::string& v = it->second;
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  // A number that is not a whole port number counts as none (0), so the stored port stays.
  if (ec != std::errc() || end != v.data() + v.size() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

}  // namespace web
