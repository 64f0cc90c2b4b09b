/*
 * Implements the form components' two-way state. ApplyStored takes settings from the form
 * definition, and WriteState writes a component's whole state for a freshly drawn page.
 * WriteChanges writes only what changed since the last reply, driven by dirty bits, version
 * counters and the last address sent. SyncFromPage records what the page already shows when it
 * sends an event, so that value is not sent back needlessly. Image and frame contents never go
 * into the reply itself. The page gets a per-session address instead, and its version query
 * changes whenever the content does.
 */
#include "web/forms/Components.h"

#include "web/forms/WebBaseForm.h"
#include "web/forms/WebSession.h"

#include <nlohmann/json.hpp>

namespace web {

namespace {
// A stored multi-line text: a string, or an array of lines joined with line breaks.
std::string StoredText(const nlohmann::json& v) {
  // For example, "x" gives "x", ["a","b"] gives "a\nb", and ["a",5] gives "a\n", since a line that
  // is not text stays empty. Any other value gives "".
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  if (v.is_array()) {
    bool first = true;
    for (const auto& l : v) {
      if (!first) out += '\n';
      first = false;
      if (l.is_string()) out += l.get<std::string>();
    }
  }
  return out;
}

nlohmann::json RowsJson(const TWebStrings& items) {
  // The rows go out as a JSON array of their texts, in order.
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(static_cast<std::size_t>(items.Count()));
  for (int i = 0; i < items.Count(); ++i) out.push_back(items[i]);
  return out;
}
}  // namespace

// ---- list box
void TWebListBox::SetItemIndex(int value) {
  // Anything below -1 or past the last row collapses to -1, so with 3 rows both 3 and -5 clear the
  // selection.
  if (value < -1 || value >= items_.Count()) value = -1;
  // Compared with the effective index, so selecting the row already selected sends nothing.
  if (value != ItemIndex()) MarkDirty(kItemIndex);
  itemIndex_ = value;
  // Records the rows' reset count, which keeps this selection valid until the rows are next
  // cleared or replaced through Items().
  selResets_ = items_.Resets();
}

void TWebListBox::Clear() {
  items_.Clear();
  SetItemIndex(-1);
}

bool TWebListBox::SyncFromPage(int itemIndex, const std::optional<std::string>& itemText) {
  selResets_ = items_.Resets();
  // Starts from no selection; only a row found below is taken.
  itemIndex_ = -1;
  // No row selected: the page already shows that.
  if (itemIndex < 0) return true;
  // A reply may have refilled the rows since the page sent the event: the name decides.
  if (itemText) {
    // For example, the page sends index 2 and text "b" while the rows are now a, b, c. Row 2 holds
    // "c", so IndexOf finds "b" at 1 and the reply tells the page row 1. An index sent without
    // text leaves no row selected.
    itemIndex_ = itemIndex < items_.Count() && items_[itemIndex] == *itemText ? itemIndex
                                                                               : items_.IndexOf(*itemText);
  }
  // The page may have redrawn the rows meanwhile: it shows the row taken once the reply is in.
  MarkDirty(kItemIndex);
  // false tells the caller that the page's row is gone. resendItems_ makes the next WriteChanges
  // send every row again.
  if (itemIndex_ >= 0) return true;
  resendItems_ = true;
  return false;
}

void TWebListBox::WriteState(nlohmann::json& out) const {
  TWebControl::WriteState(out);
  out["items"] = RowsJson(items_);
  out["itemIndex"] = ItemIndex();
}

void TWebListBox::WriteChanges(nlohmann::json& out) {
  // The rows go out when their version has moved since the last send, or when SyncFromPage asked
  // for them.
  if (items_.Version() != sentItems_ || resendItems_) {
    out["items"] = RowsJson(items_);
    sentItems_ = items_.Version();
    resendItems_ = false;
    // The page resets its selection with new rows; always restate it.
    dirty_ |= kItemIndex;
  }
  // Rows removed behind the selection's back leave no row selected.
  if (ItemIndex() != itemIndex_ || itemIndex_ >= items_.Count()) {
    // ItemIndex() differs from itemIndex_ only when the rows were reset after the selection was
    // made.
    itemIndex_ = -1;
    selResets_ = items_.Resets();
    dirty_ |= kItemIndex;
  }
  // kItemIndex is set by SetItemIndex, by SyncFromPage, or by either check above.
  if (dirty_ & kItemIndex) out["itemIndex"] = itemIndex_;
  TWebControl::WriteChanges(out);
}

void TWebListBox::ApplyStored(const std::string& property, const nlohmann::json& value) {
  TWebControl::ApplyStored(property, value);
  if (property == "Items" && value.is_array()) {
    std::vector<std::string> rows;
    // Rows that are not text keep their JSON text, so 5 becomes "5" and true becomes "true".
    for (const auto& r : value) rows.push_back(r.is_string() ? r.get<std::string>() : r.dump());
    items_.Assign(std::move(rows));
    // Counted as sent and as validly selected, because WriteState carries the stored rows in full
    // to the page's first drawing.
    sentItems_ = items_.Version();
    selResets_ = items_.Resets();
  }
  // Works whether ItemIndex is stored before or after Items, since the Items branch leaves
  // itemIndex_ alone and only refreshes selResets_.
  if (property == "ItemIndex" && value.is_number_integer()) itemIndex_ = value.get<int>();
}

void TWebmList::ApplyStored(const std::string& property, const nlohmann::json& value) {
  // The base settings are applied first, so stored rows and selection apply to the mobile list
  // too.
  TWebListBox::ApplyStored(property, value);
  if (property == "Striped" && value.is_boolean()) striped_ = value.get<bool>();
  if (property == "DisclosureIcon" && value.is_boolean()) disclosure_ = value.get<bool>();
}

void TWebmList::WriteState(nlohmann::json& out) const { TWebListBox::WriteState(out); }

// ---- page control
void TWebPageControl::SetActivePageIndex(int value) {
  // Out-of-range values leave everything unchanged, so with 3 pages SetActivePageIndex(3) does
  // nothing.
  if (value < 0 || value >= PageCount()) return;
  if (value != active_) MarkDirty(kActive);
  active_ = value;
}

TWebTabSheet* TWebPageControl::Pages(int index) const {
  // Pages does not clamp; an index outside 0..PageCount()-1 throws EListError.
  if (index < 0 || index >= PageCount()) throw EListError(index);
  return pages_[static_cast<std::size_t>(index)];
}

void TWebPageControl::SyncFromPage(int activePage) {
  // Not marked dirty, because the page already shows this tab. Out-of-range values are ignored.
  if (activePage >= 0 && activePage < PageCount()) active_ = activePage;
}

void TWebPageControl::WriteState(nlohmann::json& out) const {
  TWebControl::WriteState(out);
  out["active"] = active_;
}

void TWebPageControl::WriteChanges(nlohmann::json& out) {
  if (dirty_ & kActive) out["active"] = active_;
  TWebControl::WriteChanges(out);
}

void TWebPageControl::ApplyStored(const std::string& property, const nlohmann::json& value) {
  TWebControl::ApplyStored(property, value);
  // Kept as the stored page name only; active_ is not changed here.
  if (property == "ActivePage" && value.is_string()) storedActivePage_ = value.get<std::string>();
}

// ---- panel
void TWebPanel::SetColor(TColor value) {
  // Only a real change marks the colour for the next reply.
  if (value != color_) MarkDirty(kColor);
  color_ = value;
}
void TWebPanel::WriteState(nlohmann::json& out) const { TWebControl::WriteState(out); }
void TWebPanel::WriteChanges(nlohmann::json& out) {
  // Converted with platform::CssColor into the form the page uses.
  if (dirty_ & kColor) out["color"] = platform::CssColor(color_);
  TWebControl::WriteChanges(out);
}
void TWebPanel::ApplyStored(const std::string& property, const nlohmann::json& value) {
  TWebControl::ApplyStored(property, value);
}

// ---- image
void TWebPicture::Assign(std::string bytes, std::string mimeType) {
  bytes_ = std::move(bytes);
  mime_ = std::move(mimeType);
  // The version counts every Assign and Clear, so each new picture yields a new address even when
  // the bytes are the same.
  ++version_;
}
void TWebPicture::Clear() {
  bytes_.clear();
  mime_.clear();
  ++version_;
}

void TWebImage::SetUrl(std::string value) {
  url_ = std::move(value);
  // Clearing the picture is what makes ShownAddress fall back to url_.
  if (!picture_.Empty()) picture_.Clear();
}

std::string TWebImage::ShownAddress() const {
  if (!picture_.Empty()) {
    // An assigned picture takes precedence over Url. It is served from the session's image
    // address, for example "/_/image/<session>/Image1?v=3", and the version query changes with
    // each Assign so the page fetches it again.
    return "/_/image/" + Owner().GetWebSession().Id() + "/" + Name() + "?v=" +
           std::to_string(picture_.Version());
  }
  return url_;
}

void TWebImage::WriteState(nlohmann::json& out) const {
  TWebControl::WriteState(out);
  out["url"] = ShownAddress();
}

void TWebImage::WriteChanges(nlohmann::json& out) {
  std::string shown = ShownAddress();
  // Compared with the last address sent, so only a changed address goes out.
  if (shown != sentAddress_) {
    out["url"] = shown;
    sentAddress_ = std::move(shown);
  }
  TWebControl::WriteChanges(out);
}

void TWebImage::ApplyStored(const std::string& property, const nlohmann::json& value) {
  TWebControl::ApplyStored(property, value);
  // Also recorded as sent, since WriteState already puts this address in the page's first drawing.
  if (property == "Url" && value.is_string()) sentAddress_ = url_ = value.get<std::string>();
}

// ---- timer
void TWebTimer::SetEnabled(bool value) {
  // dirty_ is a single flag here, so both fields go out together once either one changes.
  if (value != enabled_) dirty_ = true;
  enabled_ = value;
}
void TWebTimer::SetInterval(std::uint32_t ms) {
  if (ms != interval_) dirty_ = true;
  interval_ = ms;
}
void TWebTimer::WriteState(nlohmann::json& out) const {
  out["enabled"] = enabled_;
  out["interval"] = interval_;
}
void TWebTimer::WriteChanges(nlohmann::json& out) {
  if (dirty_) {
    out["enabled"] = enabled_;
    out["interval"] = interval_;
  }
  // Cleared after every reply, whether anything was written or not.
  dirty_ = false;
}
void TWebTimer::ApplyStored(const std::string& property, const nlohmann::json& value) {
  if (property == "Enabled" && value.is_boolean()) enabled_ = value.get<bool>();
  // Interval must be a non-negative integer in the stored JSON; other types are ignored.
  if (property == "Interval" && value.is_number_unsigned()) interval_ = value.get<std::uint32_t>();
}

// ---- upload
void TWebFileUpload::Execute() { Owner().GetWebSession().OpenUploadDialog(*this); }

void TWebFileUpload::ApplyStored(const std::string& property, const nlohmann::json& value) {
  if (property == "Title" && value.is_string()) Title = value.get<std::string>();
  if (property == "Filter" && value.is_string()) Filter = value.get<std::string>();
  if (property == "Overwrite" && value.is_boolean()) Overwrite = value.get<bool>();
  if (property == "TargetFolder" && value.is_string()) TargetFolder = value.get<std::string>();
  // Keys of the form "Messages.<Name>" set one dialog text. For example, "Messages.Cancel" gives
  // substr(9) == "Cancel" and sets Messages.Cancel. An unknown name changes no text.
  if (property.rfind("Messages.", 0) == 0 && value.is_string()) {
    std::string m = property.substr(9), v = value.get<std::string>();
    TUploadMessages& s = Messages;
    std::string* slot = m == "Uploading" ? &s.Uploading : m == "PleaseWait" ? &s.PleaseWait
                      : m == "Cancel" ? &s.Cancel : m == "Processing" ? &s.Processing
                      : m == "UploadError" ? &s.UploadError : m == "Upload" ? &s.Upload
                      : m == "NoFileError" ? &s.NoFileError : m == "BrowseText" ? &s.BrowseText
                      : m == "UploadTimeout" ? &s.UploadTimeout : m == "MaxSizeError" ? &s.MaxSizeError
                      : m == "MaxFilesError" ? &s.MaxFilesError : nullptr;
    if (slot) *slot = std::move(v);
  }
}

// ---- URL frame
void TWebmURLFrame::SetHTML(std::string value) {
  // Only a real change moves the version. That changes the frame's address, which makes the page
  // load the frame again.
  if (value != html_) {
    MarkDirty(kHtml);
    ++htmlVersion_;
  }
  html_ = std::move(value);
}

static std::string FrameAddress(const TWebmURLFrame& f) {
  // For example, "/_/frame/<session>/Frame1?v=2" after the second change of HTML.
  return "/_/frame/" + f.Owner().GetWebSession().Id() + "/" + f.Name() + "?v=" +
         std::to_string(f.HtmlVersion());
}

void TWebmURLFrame::WriteState(nlohmann::json& out) const {
  TWebControl::WriteState(out);
  out["src"] = FrameAddress(*this);
}
void TWebmURLFrame::WriteChanges(nlohmann::json& out) {
  if (dirty_ & kHtml) out["src"] = FrameAddress(*this);
  TWebControl::WriteChanges(out);
}
void TWebmURLFrame::ApplyStored(const std::string& property, const nlohmann::json& value) {
  TWebControl::ApplyStored(property, value);
  // Stored HTML does not move htmlVersion_. Any JSON value is accepted and goes through
  // StoredText.
  if (property == "HTML") html_ = StoredText(value);
}

}  // namespace web
