// Upload naming and the atomic landing of an uploaded file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// The name part of a browser's file name (after the last "/" or "\"), when the static files
// would serve it (IsServableName). nullopt otherwise.
std::optional<std::string> PlainUploadName(std::string_view clientFileName);

// How the temporary files of uploads begin: hidden, so that no listing shows them.
inline constexpr std::string_view kUploadPartPrefix = ".upload-";

// A fresh temporary file name in `folder` (kUploadPartPrefix, unique, ".part").
std::filesystem::path UploadTempPath(const std::filesystem::path& folder);

// Moves `temp` to folder/name: replaces an existing file when `overwrite`, else fails when the
// target exists. Throws std::runtime_error; `temp` is removed on failure.
void LandUpload(const std::filesystem::path& temp, const std::filesystem::path& folder,
                const std::string& name, bool overwrite);

}  // namespace web
