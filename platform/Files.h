#pragma once
// File operations the system's file functions did one way and Linux offers several ways for.
#include <string>

namespace platform {

// Moves `from` to `to` unless `to` exists (a file, a folder or a link): an existing file is never
// replaced. 0 on success, else the errno (EEXIST when `to` exists).
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
