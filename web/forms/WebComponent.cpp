/*
 * Gives components empty state hooks and implements the properties controls share. Each setter
 * marks a dirty bit only when the value changes. WriteChanges sends just the marked properties and
 * clears the mask, while WriteState sends all of them. ApplyStored sets them from stored values
 * without marking them.
 */
#include "web/forms/WebComponent.h"

#include "web/forms/FormDefinition.h"

#include <nlohmann/json.hpp>

namespace web {

const std::string& TComponent::ClassName() const {
  // A component with no definition reports an empty class name. The string is static, so the
  // returned reference stays valid.
  static const std::string none;
  return def_ ? def_->className : none;
}

void TComponent::WriteState(nlohmann::json&) const {}
void TComponent::WriteChanges(nlohmann::json&) {}
void TComponent::ApplyStored(const std::string&, const nlohmann::json&) {}

void TWebControl::SetEnabled(bool value) {
  if (value != enabled_) MarkDirty(kEnabled);
  enabled_ = value;
}
void TWebControl::SetVisible(bool value) {
  if (value != visible_) MarkDirty(kVisible);
  visible_ = value;
}
void TWebControl::SetHint(std::string value) {
  if (value != hint_) MarkDirty(kHint);
  hint_ = std::move(value);
}
void TWebControl::SetCaption(std::string value) {
  if (value != caption_) MarkDirty(kCaption);
  caption_ = std::move(value);
}

bool TWebControl::AcceptsEvents() const {
  // This walks up the chain of parents. For example, an enabled button inside a disabled panel
  // returns false.
  for (const TWebControl* c = this; c != nullptr; c = c->parent_) {
    if (!c->enabled_) return false;
  }
  return true;
}

void TWebControl::WriteState(nlohmann::json& out) const {
  out["enabled"] = enabled_;
  out["visible"] = visible_;
  out["hint"] = hint_;
  out["caption"] = caption_;
}

void TWebControl::WriteChanges(nlohmann::json& out) {
  if (dirty_ & kEnabled) out["enabled"] = enabled_;
  if (dirty_ & kVisible) out["visible"] = visible_;
  if (dirty_ & kHint) out["hint"] = hint_;
  if (dirty_ & kCaption) out["caption"] = caption_;
  // Every bit is cleared here, including any subclass bits from kOwn upward.
  dirty_ = 0;
}

void TWebControl::ApplyStored(const std::string& property, const nlohmann::json& value) {
  if (property == "Enabled" && value.is_boolean()) enabled_ = value.get<bool>();
  if (property == "Visible" && value.is_boolean()) visible_ = value.get<bool>();
  if (property == "Hint" && value.is_string()) hint_ = value.get<std::string>();
  if (property == "Caption" && value.is_string()) caption_ = value.get<std::string>();
}

}  // namespace web
