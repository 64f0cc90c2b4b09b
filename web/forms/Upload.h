// Upload naming and the atomic landing of an uploaded file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace web {

// A browser's file name, when a stored file may take it (platform::StoreRefusal: no "/" or "\"
// among others). nullopt otherwise, and the console says which name was refused and why.
std::optional<std::string> PlainUploadName(std::string_view clientFileName);

// A fresh temporary file name in `folder` (platform::kUploadPartPrefix, unique, ".part").
std::filesystem::path UploadTempPath(const std::filesystem::path& folder);

// Moves `temp` to folder/name: replaces an existing file when `overwrite`, else fails when the
// target exists. Throws std::runtime_error; `temp` is removed on failure.
void LandUpload(const std::filesystem::path& temp, const std::filesystem::path& folder,
                const std::string& name, bool overwrite);

}  // namespace web
