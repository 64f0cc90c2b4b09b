#pragma once
// File operations the system's file functions did one way and Linux offers several ways for.
#include <string>
#include <string_view>

namespace platform {

// Moves `from` to `to` unless `to` exists (a file, a folder or a link): an existing file is never
// replaced. 0 on success, else the errno (EEXIST when `to` exists).
int RenameNoReplace(const std::string& from, const std::string& to);

// Writes all of `bytes` to `fd`, again after a short write or an interrupted one. False with
// errno set when a write fails; syncing is the caller's.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
