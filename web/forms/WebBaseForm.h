// Forms (desktop TWebForm, mobile TWebmForm) and the per-session main module.
#pragma once

#include "web/forms/Components.h"
#include "web/forms/WebComponent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class TWebSession;
struct FormClassInfo;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : std::uint32_t {
  mbYes = 1u << 0, mbNo = 1u << 1, mbOK = 1u << 2, mbCancel = 1u << 3,
  mbAbort = 1u << 4, mbRetry = 1u << 5, mbIgnore = 1u << 6,
};
using TMsgDlgButtons = std::uint32_t;  // mbOK | mbCancel
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;

// Sender: the form; AResult: mrOk (1) or mrCancel (2); AText: the field's text.
using TPromptCallback = std::function<void(TComponent* Sender, int AResult, const std::string& AText)>;

class TWebBaseForm : public TComponent {
 public:
  ~TWebBaseForm() override;

  // The text of the form's title bar.
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string value);

  // A short message in the page that fades by itself.
  void ShowToast(std::string message);
  // A message box with an OK button.
  void ShowMessage(std::string message);
  // A one-line input prompt; returns at once. The callback runs in the later request that
  // carries the answer (OK or Cancel). A leading "@@" is removed from `text`; it asks the page
  // to send the answer with a wait mask over the page.
  void Prompt(std::string text, std::string initialValue, TMsgDlgType type, TMsgDlgButtons buttons,
              TPromptCallback callback, bool multiline = false);

  TWebSession& GetWebSession() const { return *session_; }

  // The component of that name, or nullptr (no form-level lookup of the form itself).
  TComponent* FindComponent(std::string_view name) const;
  const std::vector<std::unique_ptr<TComponent>>& Components() const { return components_; }

  virtual bool IsMobileForm() const = 0;

  // Framework internals.
  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;
  const FormClassInfo& ClassInfo() const { return *class_; }

 protected:
  TWebBaseForm() = default;

 private:
  friend class FormFactory;
  friend class TWebSession;
  std::string caption_;
  bool captionDirty_ = false;
  TWebSession* session_ = nullptr;
  const FormClassInfo* class_ = nullptr;
  std::vector<std::unique_ptr<TComponent>> components_;
};

class TWebForm : public TWebBaseForm {
 public:
  bool IsMobileForm() const final { return false; }
};

class TWebmForm : public TWebBaseForm {
 public:
  bool IsMobileForm() const final { return true; }
};

// The per-session main module: the look of the session's pages.
class TWebMainModule : public TObject {
 public:
  std::string Theme = "carbon";          // desktop pages
  std::string TouchTheme = "material";   // mobile pages
  struct {
    std::string Picture;  // address of the page's background picture ("" for none)
    bool Fit = false;     // scale the picture to fill the page
  } Background;

  TWebSession& GetWebSession() const { return *session_; }

 private:
  friend class TWebSession;
  TWebSession* session_ = nullptr;
};

}  // namespace web
