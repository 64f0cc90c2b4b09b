#include "app/MainModule.h"

#include "web/forms/Registry.h"

TMainModule::TMainModule() {
  // Stored settings.
  Theme = "carbon";
  TouchTheme = "material";
  Background.Picture = "/assets/background.jpg";  // a grey metal texture, 1280 x 800
  Background.Fit = true;
}

namespace {
const bool kRegistered = (web::RegisterMainModuleClass<TMainModule>(), true);
}  // namespace
