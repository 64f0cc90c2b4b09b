/*
 * Tests the page shell's HTML output. Frame documents get a base element pointing at the site
 * root. The full page loads its scripts and stylesheets in a fixed order and escapes the title and
 * the boot data. A form class's stored look comes out as CSS-ready values in its layout JSON.
 */
#include "TestForms.h"

#include "web/forms/Harness.h"
#include "web/forms/PageShell.h"

#include <gtest/gtest.h>

TEST(PageShell, FrameDocumentsResolveRelativeAddressesAtTheSiteRoot) {
  // Each case pairs a raw document with the expected output: the base element goes inside the head
  // when there is one (an upper-case HEAD counts), otherwise right after the doctype, otherwise at
  // the very start.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<!DOCTYPE html><html><HEAD><title>x</title></HEAD></html>",
       "<!DOCTYPE html><html><HEAD><base href=\"/\"><title>x</title></HEAD></html>"},
      {"<!DOCTYPE html>\n<body>x</body>", "<!DOCTYPE html><base href=\"/\">\n<body>x</body>"},
      {"<p>x</p>", "<base href=\"/\"><p>x</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::RenderFrameDocument(c.in), c.out);
}

// The list row holds a closing script tag on purpose: if it reached the page unescaped, it would
// end the boot data script early and inject markup.
TEST(PageShell, PageLoadsRuntimeThenJqueryThenCustomFilesAndEscapesTheBootData) {
  auto s = web::harness::TestSession::Open<TTestForm>();
  s.Form<TTestForm>().lsRows->Items().Add("</script><img src=x onerror=alert(1)>");
  web::FrameworkSettings settings;
  settings.title = "Audio <Recorder>";
  // The first custom file has a leading slash and the others do not; each is looked for exactly as
  // given, so the page keeps each address unchanged.
  settings.customFiles = {"/files/jquery.playSound.js", "files/adapter-latest.js", "files/index.js"};
  std::string page = web::RenderPage(s.Session(), s.ShowReply(), settings);
  EXPECT_NE(page.find("<title>Audio &lt;Recorder&gt;</title>"), std::string::npos);
  EXPECT_EQ(page.find("</script><img"), std::string::npos);
  auto runtime = page.find("/assets/runtime/runtime.js");
  auto jquery = page.find("/assets/vendor/jquery/jquery.min.js");
  auto sound = page.find("/files/jquery.playSound.js");
  auto adapter = page.find("\"files/adapter-latest.js\"");
  auto index = page.find("\"files/index.js\"");
  // Each position comes from find, so a missing name gives npos, which is larger than any real
  // position, and the ordering checks fail.
  EXPECT_LT(runtime, jquery);
  EXPECT_LT(jquery, sound);
  EXPECT_LT(sound, adapter);
  EXPECT_LT(adapter, index);
  EXPECT_NE(page.find("/assets/runtime/carbon.css"), std::string::npos);
  // The theme's rules override the base stylesheet's.
  EXPECT_LT(page.find("/assets/runtime/base.css"), page.find("/assets/runtime/carbon.css"));
  // The boot data names the session, which is how the page ties its later requests to it.
  EXPECT_NE(page.find("\"session\":\"" + s.Session().Id() + "\""), std::string::npos);
}

TEST(PageShell, StoredLookReachesThePageAsCss) {
  // Validate runs before layoutJson is read; the test dereferences that optional straight away.
  FormClassInfo info = MakeFormClassInfo<TTestForm>("TTestForm");
  info.Validate();
  auto layout = nlohmann::json::parse(*info.layoutJson);
  std::map<std::string, nlohmann::json> byName;
  // Indexed by component name; a repeated name would keep only the last entry.
  for (const auto& c : layout["components"]) byName[c["name"]] = c;
  EXPECT_EQ(byName["panel"]["color"], "#f0caa6");  // 10930928 is BGR (RGB 240, 202, 166)
  EXPECT_EQ(byName["panel"]["align"], "alTop");
  EXPECT_EQ(byName["lbText"]["font"], nlohmann::json::parse(R"({"name": "Verdana", "px": 48, "color": "#c0c0c0"})"));
  EXPECT_EQ(byName["lbText"]["alignment"], "taCenter");
  EXPECT_EQ(byName["btnAdd"]["showHint"], true);
  EXPECT_EQ(byName["btnAdd"]["events"], nlohmann::json::parse(R"(["OnAjaxEvent", "OnClick"])"));
  EXPECT_EQ(layout["form"]["width"], 400);
  EXPECT_EQ(layout["form"]["height"], 300);
}
