/*
 * Holds the form's own state and its dialogs. The caption is tracked with a dirty flag, so
 * WriteChanges sends it only after it really changed. Toasts, messages and prompts are passed to
 * the owning session, which adds them to the reply being built.
 */
#include "web/forms/WebBaseForm.h"

#include "web/forms/WebSession.h"

#include <nlohmann/json.hpp>

namespace web {

TWebBaseForm::~TWebBaseForm() = default;

void TWebBaseForm::SetCaption(std::string value) {
  if (value != caption_) captionDirty_ = true;
  caption_ = std::move(value);
}

void TWebBaseForm::ShowToast(std::string message) { session_->ShowToast(std::move(message)); }

void TWebBaseForm::ShowMessage(std::string message) { session_->ShowMessage(std::move(message)); }

void TWebBaseForm::Prompt(std::string text, std::string initialValue, TMsgDlgType type,
                          TMsgDlgButtons buttons, TPromptCallback callback, bool multiline) {
  PromptInfo p;
  // rfind at position 0 checks only the start of the text. For example, "@@Name?" becomes "Name?"
  // with waitMask set.
  if (text.rfind("@@", 0) == 0) {
    p.waitMask = true;
    text.erase(0, 2);
  }
  p.text = std::move(text);
  p.initialValue = std::move(initialValue);
  p.type = type;
  p.buttons = buttons;
  p.multiline = multiline;
  session_->OpenPrompt(std::move(p), std::move(callback));
}

TComponent* TWebBaseForm::FindComponent(std::string_view name) const {
  for (const auto& c : components_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

void TWebBaseForm::WriteState(nlohmann::json& out) const { out["caption"] = caption_; }

void TWebBaseForm::WriteChanges(nlohmann::json& out) {
  if (captionDirty_) out["caption"] = caption_;
  // The flag is cleared after writing, so later replies leave the caption out until SetCaption
  // changes it again.
  captionDirty_ = false;
}

void TWebBaseForm::ApplyStored(const std::string& property, const nlohmann::json& value) {
  // This sets the field without marking it dirty. A value that is not a string is ignored.
  if (property == "Caption" && value.is_string()) caption_ = value.get<std::string>();
}

}  // namespace web
