// The shell's "open": hands a document or address to the desktop's opener without waiting.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Result codes of the shell's open, as callers test them: above 32 is success.
inline constexpr int SE_OUT_OF_MEMORY = 0;
inline constexpr int SE_ERR_FNF = 2;        // file not found
inline constexpr int SE_ERR_PNF = 3;        // path (folder) not found
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_BAD_FORMAT = 11;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr int SE_OK = 42;

// The program that opens documents: environment variable ORVANE_OPENER, else "xdg-open".
std::string OpenerProgram();

// Whether there is a desktop to open a browser on: DISPLAY or WAYLAND_DISPLAY is set.
bool HasDisplay();

// Starts OpenerProgram() with `target` as its one argument and returns at once; the child is
// reaped in the background, and `onEnd` (when given) gets its exit status then, from another
// thread (128 + the signal number when a signal ended it). The opener's output goes nowhere: it
// would break up the operator's console. A failure to start it maps to the codes above (no such
// program: 2, a path part that is no folder: 3, no memory: 0, not executable: 5, not a program:
// 11, anything else: 31).
int ShellOpen(const std::string& target, std::function<void(int exitStatus)> onEnd = {});

// The result code for an errno value from starting a program.
int ShellResultForErrno(int err);

}  // namespace platform
