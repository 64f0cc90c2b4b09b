#pragma once
// One folder of recordings as the server keeps it for all its pages: the folder (its files and
// its take ledger) and the rows of its latest listing, which every page of the folder shows
// without a copy of its own. A new listing holds the strings of the names the latest one has too.
#include "app/RecordingFolder.h"
#include "web/forms/WebStrings.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace web {
class TWebListBox;
}

namespace orvane {

class FolderListing {
 public:
  FolderListing(std::string path, std::string address) : folder_(std::move(path), std::move(address)) {}
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  const store::RecordingFolder& Folder() const { return folder_; }

  // Refills `list` with the folder's recordings (no row selected); returns how many there are.
  int Fill(web::TWebListBox& list);
  // Stores the take of an "audio" event (its take id and "mp3file" payload): once per take id,
  // as RecordingFolder::Save. Throws as SaveRecording does.
  bool StoreTake(std::string_view infix, const web::TWebStrings& params) const;

 private:
  const store::RecordingFolder folder_;
  std::mutex mutex_;
  std::shared_ptr<const web::TSharedRows> listing_;  // the latest listing
};

}  // namespace orvane
