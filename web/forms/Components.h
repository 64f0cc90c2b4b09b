// The components the forms are built from. Stored settings come from the form definition;
// the setters below record a change that goes out with the current reply.
#pragma once

#include "web/forms/WebComponent.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace web {

class TWebButton : public TWebControl {};

// Desktop list box: one row selectable at a time.
class TWebListBox : public TWebControl {
 public:
  TWebStrings& Items() { return items_; }
  const TWebStrings& Items() const { return items_; }
  // -1 when no row is selected; rows removed or replaced through Items() clear the selection.
  int ItemIndex() const { return items_.Resets() == selResets_ ? itemIndex_ : -1; }
  void SetItemIndex(int value);                  // also selects the row in the page; out of range -> -1
  void Clear();                                  // no rows, no selection
  int Count() const { return items_.Count(); }

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;
  // The page's selection, applied before the event's handlers run. The page names a selected
  // row by the text it showed: the row of that text is taken, wherever it stands now, and the
  // page is told which it is. False when the list holds no row of that text (or the page named
  // none): then no row is selected and the rows go out again with the reply.
  bool SyncFromPage(int itemIndex, const std::optional<std::string>& itemText);

 protected:
  enum : std::uint32_t { kItemIndex = kOwn };
  TWebStrings items_;
  std::uint64_t sentItems_ = 0;
  bool resendItems_ = false;
  std::uint64_t selResets_ = 0;
  int itemIndex_ = -1;
};

// Mobile list: rows with optional stripes and disclosure arrows; tap, double tap, long press
// and swipes.
class TWebmList : public TWebListBox {
 public:
  bool Striped() const { return striped_; }
  bool DisclosureIcon() const { return disclosure_; }
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;
  void WriteState(nlohmann::json& out) const override;

 private:
  bool striped_ = false;
  bool disclosure_ = false;
};

class TWebTabSheet : public TWebControl {};

class TWebPageControl : public TWebControl {
 public:
  int ActivePageIndex() const { return active_; }
  void SetActivePageIndex(int value);  // ignored outside 0..PageCount()-1
  int PageCount() const { return static_cast<int>(pages_.size()); }
  TWebTabSheet* Pages(int index) const;

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;
  void SyncFromPage(int activePage);
  void AddPage(TWebTabSheet* sheet) { pages_.push_back(sheet); }

 private:
  enum : std::uint32_t { kActive = kOwn };
  std::vector<TWebTabSheet*> pages_;
  std::string storedActivePage_;
  int active_ = 0;
};

class TWebPanel : public TWebControl {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor value);
  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;

 protected:
  enum : std::uint32_t { kColor = kOwn };
  TColor color_ = platform::clBtnFace;
};

// Panel whose children are laid out by the page ("vbox": a column, children share the height
// by their LayoutConfig.Flex).
class TWebContainerPanel : public TWebPanel {};

class TWebLabel : public TWebControl {};

// A picture by address (Url) or bytes assigned on the server (served from a per-session address).
class TWebPicture {
 public:
  void LoadFromPng(std::string pngBytes) { Assign(std::move(pngBytes), "image/png"); }
  void Assign(std::string bytes, std::string mimeType);
  void Clear();
  bool Empty() const { return bytes_.empty(); }
  const std::string& Bytes() const { return bytes_; }
  const std::string& MimeType() const { return mime_; }
  std::uint32_t Version() const { return version_; }

 private:
  std::string bytes_;
  std::string mime_;
  std::uint32_t version_ = 0;
};

class TWebImage : public TWebControl {
 public:
  const std::string& Url() const { return url_; }
  void SetUrl(std::string value);  // replaces an assigned picture
  TWebPicture& Picture() { return picture_; }
  const TWebPicture& Picture() const { return picture_; }

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;

 private:
  std::string ShownAddress() const;
  std::string url_;
  std::string sentAddress_;
  TWebPicture picture_;
};

// While enabled, the page raises OnTimer once per Interval.
class TWebTimer : public TComponent {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t ms);

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;

 private:
  bool enabled_ = true;
  bool dirty_ = false;
  std::uint32_t interval_ = 1000;
};

class TWebmTimer : public TWebTimer {};

// Texts of the upload dialog.
struct TUploadMessages {
  std::string Uploading = "Uploading...";
  std::string PleaseWait = "Please Wait";
  std::string Cancel = "Cancel";
  std::string Processing = "Processing...";
  std::string UploadError = "Upload Error";
  std::string Upload = "Upload";
  std::string NoFileError = "Please select a file";
  std::string BrowseText = "Browse...";
  std::string UploadTimeout = "Timeout occurred...";
  std::string MaxSizeError = "File is bigger than maximum allowed size";
  std::string MaxFilesError = "You can upload maximum %d files.";
};

// Opens the page's upload dialog; the chosen file is streamed into TargetFolder under the name
// part of the browser's file name, then OnCompleted runs in the session's order.
class TWebFileUpload : public TComponent {
 public:
  std::string Title = "Upload";
  std::string Filter;
  bool Overwrite = false;
  std::string TargetFolder;  // "" -> the server's temporary folder
  TUploadMessages Messages;

  // Opens the dialog in the page with the current reply and returns at once.
  void Execute();

  void ApplyStored(const std::string& property, const nlohmann::json& value) override;
};

// Mobile frame showing an HTML page in an iframe of the same origin; its scripts reach the
// server with parent.App.ajaxEvent(...).
class TWebmURLFrame : public TWebControl {
 public:
  const std::string& HTML() const { return html_; }
  void SetHTML(std::string value);
  std::uint32_t HtmlVersion() const { return htmlVersion_; }

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;

 private:
  enum : std::uint32_t { kHtml = kOwn };
  std::string html_;
  std::uint32_t htmlVersion_ = 0;
};

}  // namespace web
