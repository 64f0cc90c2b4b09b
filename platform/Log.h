#pragma once
// The operator's console: one line per event on stderr, opened by the local time. The whole
// program logs through here: the listeners at start, failed handlers, saves, uploads and renames,
// and the connection errors that matter.
#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD HH:MM:SS message" and a line break to stderr in one write, so lines from
// several threads never interleave. Control characters in `message` (a user's file name, an
// exception text with a line break) become spaces: one event is always one line.
void Log(std::string_view message);

// The text of the exception being handled, for a `catch (...)` that logs why it gave up:
// what() of a std::exception, otherwise "Unknown error". Call it only inside a catch block.
std::string CurrentExceptionText();

}  // namespace platform
