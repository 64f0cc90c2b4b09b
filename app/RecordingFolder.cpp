/*
 * Ties one folder of recordings on disk to the address the page plays it from. Names arrive as the
 * list shows them and go back to disk names through platform::NameFromShown; a new name in a
 * rename is checked as it stands. Saving goes through the folder's take ledger only when the page
 * sent a real take id. RemoveLeftovers works on an open descriptor of the folder rather than on
 * its path.
 */
#include "app/RecordingFolder.h"

#include "app/RecordingStore.h"
#include "app/TakeLedger.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace orvane::store {

RecordingFolder::RecordingFolder(std::string path, std::string address)
    : path_(std::move(path)), address_(std::move(address)) {}

std::string RecordingFolder::File(std::string_view name) const {
  return path_ + "/" + platform::NameFromShown(name);
}

std::string RecordingFolder::Address(std::string_view name) const {
  return address_ + "/" + platform::NameFromShown(name);
}

void RecordingFolder::Ensure(const std::function<void(const std::string&)>& setCaption) const {
  EnsureAudioFolder(path_, setCaption);
}

void RecordingFolder::List(std::vector<std::string>& names) const {
  ListFileDir(path_, std::string(kRecordingMask), names);
  for (std::string& name : names) name = platform::ShownName(name);
}

// Returns whatever StoreOnce returns, so a take the ledger already knows gives false without
// calling SaveRecording.
bool RecordingFolder::Save(std::string_view infix, std::string_view takeId, std::string_view payload) const {
  if (!takes::IsTakeId(takeId)) {
    SaveRecording(path_, infix, payload);
    return true;
  }
  return takes::TakeLedger::ForFolder(path_).StoreOnce(
      takeId, [&](const takes::TakeLedger::Announce& announce) { SaveRecording(path_, infix, payload, announce); });
}

bool RecordingFolder::Rename(std::string_view from, std::string_view to) const {
  // Only `from` is mapped back to a disk name; `to` must already pass StoreRefusal.
  const std::string file = platform::NameFromShown(from);
  const std::string what =
      "rename of " + platform::QuotedName(file) + " to " + platform::QuotedName(to);
  // A name that is not plain text could pose as another; one the static files refuse would be
  // stored and listed but never play.
  if (const char* why = platform::StoreRefusal(to)) {
    platform::Log(what + " refused: " + why);
    return false;
  }
  // RenameNoReplace reports an error number, 0 on success; an existing target leaves both files
  // untouched.
  const int error = platform::RenameNoReplace(path_ + "/" + file, path_ + "/" + std::string(to));
  if (error != 0) {
    platform::Log(what + " failed: " + std::generic_category().message(error));
    return false;
  }
  return true;
}

void RecordingFolder::Delete(std::string_view name) const {
  // unlink never removes a folder.
  (void)::unlink(File(name).c_str());
}

int RecordingFolder::RemoveLeftovers() const {
  // Opening the folder once lets fstatat and unlinkat act relative to this same folder for the
  // whole scan.
  platform::UniqueFd folder(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A missing or unreadable folder counts as nothing removed.
  if (!folder) return 0;
  const int dir = folder.get();
  DIR* listing = ::fdopendir(dir);
  // On failure the descriptor is still owned by `folder`, which closes it.
  if (listing == nullptr) return 0;
  (void)folder.release();  // the listing owns it now
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(platform::kRecordingPartPrefix) &&
        !name.starts_with(platform::kUploadPartPrefix)) {
      continue;
    }
    struct stat st {};
    // Without following links, a link or folder carrying a part prefix fails S_ISREG and is kept.
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A file that could not be unlinked is not counted.
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes `dir` too
  return removed;
}

}  // namespace orvane::store
