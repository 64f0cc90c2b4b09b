// The per-session main module: the look of the pages (themes and background picture).
#pragma once

#include "web/forms/WebBaseForm.h"

class TMainModule : public web::TWebMainModule {
 public:
  TMainModule();
};
