#include "app/forms/FolderListing.h"

#include "app/BrowserContract.h"
#include "app/RecordingStore.h"
#include "web/forms/Components.h"

#include <utility>
#include <vector>

namespace orvane {

int FolderListing::Fill(web::TWebListBox& list) {
  std::vector<std::string> names;
  folder_.List(names);
  std::shared_ptr<const web::TSharedRows> rows;
  {
    // An unchanged folder gives the rows every page already shows.
    std::lock_guard lock(mutex_);
    if (!listing_ || !listing_->Same(names)) {
      // Names that remain keep their strings; only the listing pages show now keeps its JSON.
      auto next = web::TSharedRows::Next(listing_, std::move(names));
      next->KeepJson(true);
      if (listing_) listing_->KeepJson(false);
      listing_ = std::move(next);
    }
    rows = listing_;
  }
  list.Clear();
  list.Items().Assign(std::move(rows));
  return list.Count();
}

bool FolderListing::StoreTake(std::string_view infix, const web::TWebStrings& params) const {
  return folder_.Save(infix, params.ValueView(contract::kTakeIdParam), params.ValueView(contract::kMp3FileParam));
}

}  // namespace orvane
