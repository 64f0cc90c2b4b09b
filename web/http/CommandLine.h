// Command-line switches of the server: "/name=value" arguments, read lower-cased.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace web {

using CommandLineParams = std::map<std::string, std::string>;

// Every argument that begins with "/" and holds "=" is lower-cased and stored as name=value
// without the slash; other arguments are ignored. A later switch of the same name wins.
CommandLineParams ParseCommandLine(const std::vector<std::string>& args);

// The "port" switch read as a whole number; 0 when it is missing or not a port number.
std::uint16_t CommandLinePort(const CommandLineParams& params);

}  // namespace web
