#include "web/forms/Upload.h"

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "web/forms/RandomId.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace web {

std::optional<std::string> PlainUploadName(std::string_view name) {
  // The whole name, as a rename takes it: a browser sends the file's name alone, and one with
  // "/" or "\" in it is refused, not cut to its last part (which could replace another file).
  if (const char* why = platform::StoreRefusal(name)) {
    platform::Log("upload of " + platform::QuotedName(name) + " refused: " + why);
    return std::nullopt;
  }
  return std::string(name);
}

std::filesystem::path UploadTempPath(const std::filesystem::path& folder) {
  return folder / (std::string(platform::kUploadPartPrefix) + RandomHexId(8) + ".part");
}

void LandUpload(const std::filesystem::path& temp, const std::filesystem::path& folder,
                const std::string& name, bool overwrite) {
  std::filesystem::path target = folder / name;
  const int err = overwrite ? (std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno)
                            : platform::RenameNoReplace(temp, target);
  if (err != 0) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (err == EEXIST) throw std::runtime_error("the file " + name + " exists already");
    throw std::runtime_error("cannot store " + name + ": " + std::strerror(err));
  }
}

}  // namespace web
