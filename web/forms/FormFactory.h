// Builds a form instance and its components from a checked definition (framework internal).
#pragma once

#include "web/forms/Registry.h"

#include <memory>

namespace web {

class FormFactory {
 public:
  static std::unique_ptr<TWebBaseForm> Build(const FormClassInfo& info, TWebSession* session);

 private:
  static void Attach(TComponent& c, const ComponentDef& def, TWebBaseForm& owner);
};

}  // namespace web
