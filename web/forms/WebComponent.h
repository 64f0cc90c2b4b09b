// The base of every form, module and component, and the properties all visual controls share.
#pragma once

#include "platform/Color.h"
#include "web/forms/WebStrings.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace web {

class TWebBaseForm;
class TWebSession;
struct ComponentDef;

class TObject {
 public:
  virtual ~TObject() = default;
};

// Colours are TColor values (0x00BBGGRR; platform/Color.h), the system colours (clBtnFace...)
// resolved by the theme.
using platform::TColor;

// Event kinds a definition can bind, and the handler signature each needs.
//   Notify:    void (TObject* Sender)                                   OnClick, OnShow, OnTimer...
//   Ajax:      void (TComponent* Sender, const std::string& EventName, TWebStrings& Params)
//   Completed: void (TObject* Sender, std::istream& AStream)            TWebFileUpload.OnCompleted
enum class HandlerKind { Notify, Ajax, Completed };

class TComponent : public TObject {
 public:
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // The name in the form definition ("btnPlay"); also the name scripts address it by.
  const std::string& Name() const { return name_; }
  // The definition's class name ("TWebButton").
  const std::string& ClassName() const;
  // The form that owns the component (the form itself for a form).
  TWebBaseForm& Owner() const { return *owner_; }

  // Framework internals: state of the component in the page.
  virtual void WriteState(nlohmann::json& out) const;     // full state for the first page
  virtual void WriteChanges(nlohmann::json& out);         // what changed since the last reply
  virtual void ApplyStored(const std::string& property, const nlohmann::json& value);

 protected:
  TComponent() = default;
  std::string name_;
  TWebBaseForm* owner_ = nullptr;
  const ComponentDef* def_ = nullptr;

 private:
  friend class FormFactory;
};

// A visible control: enabled state, visibility, hint and (for those that have one) a caption.
class TWebControl : public TComponent {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  const std::string& Hint() const { return hint_; }
  void SetHint(std::string value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string value);

  // A control takes events only while it and every control it lies in are enabled.
  bool AcceptsEvents() const;
  TWebControl* ParentControl() const { return parent_; }

  void WriteState(nlohmann::json& out) const override;
  void WriteChanges(nlohmann::json& out) override;
  void ApplyStored(const std::string& property, const nlohmann::json& value) override;

 protected:
  enum DirtyBit : std::uint32_t {
    kEnabled = 1u << 0,
    kVisible = 1u << 1,
    kHint = 1u << 2,
    kCaption = 1u << 3,
    kOwn = 1u << 8,  // first bit a subclass may use
  };
  void MarkDirty(std::uint32_t bits) { dirty_ |= bits; }
  std::uint32_t dirty_ = 0;
  bool enabled_ = true;
  bool visible_ = true;
  std::string hint_;
  std::string caption_;
  TWebControl* parent_ = nullptr;

 private:
  friend class FormFactory;
};

}  // namespace web
