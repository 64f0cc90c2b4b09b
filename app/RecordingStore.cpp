/*
 * Writes finished recordings into a folder under timestamped names without ever replacing a file
 * that is already there. SaveRecording decodes the payload, writes it to a hidden temporary file
 * and syncs it, then renames it into place with a no-replace rename, drawing a new number for the
 * name on each clash. Failures go through Fail, which logs the full path and throws with the bare
 * file name. EnsureAudioFolder, ListFileDir and SecondsToTimeStr serve the recorder form's folder,
 * file list and timer.
 */
#include "app/RecordingStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/FolderSearch.h"
#include "platform/Log.h"
#include "platform/NumberFormat.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

namespace orvane::store {
namespace {

// Reducing v modulo 100 keeps the output to two digits, so the 4-byte buffer always fits: 7 gives
// "07" and 125 gives "25".
std::string TwoDigits(unsigned v) {
  char text[4];
  std::snprintf(text, sizeof text, "%02u", v % 100);
  return text;
}

// The page reads the exception's text: it names the file only; the console gets the full path.
[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
  // The same reason text ends both the log line and the exception; only the path differs, so
  // "/data/Audios/x.mp3" is logged whole but thrown as "x.mp3".
  const char* reason = std::strerror(error);
  platform::Log(std::string(what) + " " + platform::QuotedName(path) + ": " + reason);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  throw std::runtime_error(std::string(what) + " \"" + name + "\". " + reason);
}

// How often a clashing name is drawn again before the numbers from kLongerNumbers up are tried.
constexpr int kNameAttempts = 100;
// The first number no draw gives: the names from here on are longer than any drawn one.
constexpr std::uint32_t kLongerNumbers = 1000;

// A temporary file in `folder` that no listing of recordings shows (hidden, not "*.mp3").
platform::UniqueFd CreateTemporary(const std::string& folder, std::string& tmpPath) {
  // The counter is shared by every call in the process and advanced atomically, so concurrent
  // saves draw distinct numbers; the pid in the name keeps two processes apart.
  static std::atomic<unsigned> counter{0};
  for (;;) {
    tmpPath = folder + "/" + std::string(platform::kRecordingPartPrefix) +
              std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    // O_EXCL makes the open fail with EEXIST instead of reusing a file that already exists; only
    // that error moves on to the next counter value. Any other failure returns the empty fd with
    // errno still set for the caller.
    platform::UniqueFd fd(open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
}

}  // namespace

void EnsureAudioFolder(const std::string& folder,
                       const std::function<void(const std::string&)>& setCaption) {
  try {
    struct stat st {};
    // An existing directory is left as it is; anything else at that path falls through to mkdir,
    // which then fails and sets the caption.
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    if (mkdir(folder.c_str(), 0777) != 0) {
      platform::Log("cannot create the folder " + folder + ": " +
                            std::generic_category().message(errno));
      setCaption(std::string(kNoAudioFolderCaption));
    }
  } catch (...) {
    // The form goes on without its folder; saving will report the problem.
    platform::Log("audio folder " + folder + ": " + platform::CurrentExceptionText());
  }
}

std::string RecordingFileName(const std::string& folder, std::string_view infix,
                              const std::tm& localTime, std::uint32_t number) {
  // Each %d field can take up to 11 characters even for out-of-range tm values, so 96 bytes always
  // holds the six fields and their dashes.
  char tag[96];
  std::snprintf(tag, sizeof tag, "%04d%02d%02d-%02d-%02d-%02d", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                localTime.tm_sec);
  // With infix "-mobile-" and number 42, the name ends in "-mobile-42-msg.mp3".
  std::string path = folder;
  path += '/';
  path += tag;
  path += infix;
  path += std::to_string(number);
  path += "-msg.mp3";
  return path;
}

std::string SaveRecording(const std::string& folder, std::string_view infix,
                          std::string_view payload,
                          const std::function<void(const std::string&)>& beforeRename) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills a tm owned by this call, so concurrent saves never share a static buffer.
  localtime_r(&now, &local);
  return SaveRecording(folder, infix, payload, local, [] { return platform::RandomRange(1000); },
                       beforeRename);
}

std::string SaveRecording(const std::string& folder, std::string_view infix,
                          std::string_view payload, const std::tm& localTime,
                          const std::function<std::uint32_t()>& drawNumber,
                          const std::function<void(const std::string&)>& beforeRename) {
  // The first name is drawn before any writing; until the rename it only serves to name the file
  // in error messages.
  std::string path = RecordingFileName(folder, infix, localTime, drawNumber());
  const std::string bytes = DecodeRecordingPayload(payload);

  std::string tmp;
  platform::UniqueFd fd = CreateTemporary(folder, tmp);
  if (!fd) Fail("Cannot create file", path, errno);
  // The fsync runs before the rename, so the bytes are on disk before the name becomes visible,
  // and a crash cannot show a complete name over missing content.
  bool ok = platform::WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  // errno is saved at once, before close or unlink can overwrite it.
  int error = ok ? 0 : errno;
  // A close error only counts when writing succeeded, so the reported errno is that of the first
  // failure.
  if (const int closeError = fd.close(); closeError != 0 && ok) {
    ok = false;
    error = closeError;
  }
  if (!ok) {
    unlink(tmp.c_str());
    Fail("Cannot write file", path, error);
  }

  // draws counts the first name too, so 99 more random numbers are tried; after that the numbers
  // 1000, 1001 and so on are tried in turn.
  int draws = 1;
  std::uint32_t longer = kLongerNumbers;
  for (;;) {
    struct stat st {};
    // A name announced to beforeRename must be free: a file already there would count as this one.
    if (beforeRename && ::lstat(path.c_str(), &st) == 0) {
      error = EEXIST;
    } else {
      if (beforeRename) beforeRename(path);
      // The call returns 0 or an errno value; EEXIST means another file holds the name.
      error = platform::RenameNoReplace(tmp, path);
      if (error == 0) return path;
    }
    // Only a clash leads to another try; any other error, or running out of numbers, leaves the
    // loop to remove the temporary file and throw.
    if (error != EEXIST || longer == UINT32_MAX) break;
    std::uint32_t number = 0;
    if (draws < kNameAttempts) {
      ++draws;
      number = drawNumber();
    } else {
      number = longer++;
    }
    path = RecordingFileName(folder, infix, localTime, number);
  }
  unlink(tmp.c_str());
  Fail("Cannot create file", path, error);
}

void ListFileDir(const std::string& Path, const std::string& mExt,
                 std::vector<std::string>& FileList) {
  const auto entries = platform::FindEntries(Path, mExt);
  if (!entries || entries->empty()) return;
  FileList.clear();
  for (const auto& entry : *entries) {
    if (entry.attributes == platform::faDirectory) continue;
    FileList.push_back(entry.name);
  }
}

// For 3725 seconds: Hour 1, Min 62 % 60 = 2, Seg 5, so the hour is formatted with at least two
// digits and followed by ":02:05". Min and Seg are always below 60, so TwoDigits' modulo never
// changes them.
std::string SecondsToTimeStr(std::uint32_t Seconds) {
  const std::uint32_t Hour = Seconds / 3600;
  const std::uint32_t Min = (Seconds % 3600) / 60;
  const std::uint32_t Seg = (Seconds % 3600) % 60;
  return platform::FormatGrouped(Hour, 2) + ":" + TwoDigits(Min) + ":" + TwoDigits(Seg);
}

}  // namespace orvane::store
