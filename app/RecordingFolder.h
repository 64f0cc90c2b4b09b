#pragma once
// The owner of one folder of recordings: every form lists, saves, renames, deletes, plays and
// hands out its recordings through it, and the server clears what interrupted saves and uploads
// left in it. Paths are joined with "/".
//
// A recording is named as the list shows it (platform::ShownName): the page shows and sends back
// valid UTF-8 only, so a file copied in by hand under a name that is not plain text is listed
// under an escaped text, and the calls below take that text back to the name on disk. For every
// name a save, rename or upload gives, the two are the same.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::store {

class RecordingFolder {
 public:
  RecordingFolder() = default;
  // `path`: the folder, without a trailing "/"; `address`: the URL the page reaches the
  // folder's files under, without a trailing "/".
  RecordingFolder(std::string path, std::string address);

  const std::string& Path() const { return path_; }
  // The full path of the file `name` in the folder.
  std::string File(std::string_view name) const;
  // The address the page plays `name` from (not yet encoded for a URL).
  std::string Address(std::string_view name) const;

  // EnsureAudioFolder for this folder.
  void Ensure(const std::function<void(const std::string&)>& setCaption) const;
  // ListFileDir for the recordings ("*.mp3") of this folder, as the list shows them.
  void List(std::vector<std::string>& names) const;
  // SaveRecording into this folder, once per take: a take `takeId` the folder's TakeLedger
  // knows writes nothing. A page that sends no take id (or one that is none) gets a file for
  // every send. True when a file was written; throws as SaveRecording does.
  bool Save(std::string_view infix, std::string_view takeId, std::string_view payload) const;
  // Renames `from` to `to` when a stored file may take the name `to` (platform::IsStorableName;
  // `to` is taken as it stands) and no file of that name exists; false otherwise (nothing
  // changes), with a console line that quotes both names and says why.
  bool Rename(std::string_view from, std::string_view to) const;
  // Deletes the file `name`; a folder of that name stays. The outcome is not reported: a file
  // already gone is what the caller wanted.
  void Delete(std::string_view name) const;
  // Removes the hidden parts of saves and uploads that an earlier run left behind: regular files
  // whose names begin with platform::kRecordingPartPrefix or kUploadPartPrefix, never following
  // a link. Returns how many.
  int RemoveLeftovers() const;

 private:
  std::string path_;
  std::string address_;
};

}  // namespace orvane::store
