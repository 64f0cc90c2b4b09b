// A running server module over a scratch start folder, and a desktop page opened on it.
#pragma once

#include "app/ServerModule.h"
#include "app/forms/Main.h"
#include "web/forms/Harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

class DesktopFormTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  web::harness::TestSession Open() { return web::harness::TestSession::Open<TMainForm>("TMainForm"); }
  static TMainForm& Form(web::harness::TestSession& s) { return s.Form<TMainForm>(); }

  fs::path Audios() const { return root_ / "temp" / "Audios"; }
  // Writes a file into the desktop audio folder (created when missing).
  void Put(const std::string& name, const std::string& bytes = "mp3") const;
  static std::string Read(const fs::path& file);
  // Names in the audio folder, sorted.
  std::vector<std::string> Stored() const;

  TServerModule module_;
  fs::path root_;
};

// The "mp3file" value a browser sends for `bytes`: base64 of a base64 data URL.
std::string Payload(const std::string& bytes);
std::string Base64(const std::string& bytes);
// The rows of the page's list.
std::vector<std::string> Rows(const TMainForm& f);
