// What an open page holds over a long folder: the pages of one folder show one listing, and a
// page's reply kept for a resend holds no copy of it.
#include "DesktopFixture.h"

#include "tests/unit/web/FakeExchange.h"
#include "web/forms/FrameworkSettings.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <tuple>

namespace {

namespace http = boost::beast::http;
using testroutes::FakeExchange;
using testroutes::RunRoute;
using web::EventReply;
using web::harness::TestSession;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRssTellsWhatIsHeld = false;  // the sanitizer's quarantine keeps what was freed
#else
constexpr bool kRssTellsWhatIsHeld = true;
#endif

long RssKb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, rss = 0;
  in >> pages >> rss;
  return rss * (::sysconf(_SC_PAGESIZE) / 1024);
}

long GrowthKb(long before) {
  ::malloc_trim(0);
  return RssKb() - before;
}

std::string SessionOf(const FakeExchange& ex) {
  auto p = ex.responseBody.find("\"session\":\"");
  return p == std::string::npos ? std::string() : ex.responseBody.substr(p + 11, 32);
}

}  // namespace

// Whether the folder gains a file before each page opens: every page then shows a listing of
// its own, which differs from the one before by a name.
class PagesOverALongFolder : public DesktopFormTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PagesOverALongFolder, HoldLittleEach) {
  const bool folderGrows = GetParam();
  constexpr int kFiles = 12000;
  // Under the sanitizer, which cannot measure, a few pages walk the same path.
  constexpr int kPages = kRssTellsWhatIsHeld ? 128 : 8;
  // Far above what a page holds now, far below the four to six megabytes each held with its own
  // copies.
  constexpr long kBoundPerPageKb = 1024;
  fs::create_directories(Audios());
  auto longName = [](int i) { return std::to_string(100000 + i) + "-" + std::string(190, 'n') + ".mp3"; };
  for (int i = 0; i < kFiles; ++i) std::ofstream(Audios() / longName(i)) << "";
  boost::asio::io_context io;
  // A page of the folder and an event that asks for every property (a page that lost a reply):
  // the reply kept for its resend carries the whole listing.
  auto openAndRestate = [&](const char* client) {
    FakeExchange page = RunRoute(io, http::verb::get, "/", {}, "Mozilla/5.0 (X11; Linux x86_64)", client);
    EXPECT_EQ(page.status, 200u);
    const std::string sid = SessionOf(page);
    const std::string event = R"({"s":")" + sid + R"(","q":1,"n":"r1","c":"lsaudioFiles","e":"click","b":true,"i":-1})";
    FakeExchange restate = RunRoute(io, http::verb::post, "/_/event?restate=1&s=" + sid, event, "", client);
    EXPECT_EQ(restate.status, 200u);
    return std::make_tuple(sid, event, restate.responseBody);
  };

  const auto [firstSid, firstEvent, firstReply] = openAndRestate("10.17.3.1");
  ASSERT_NE(firstReply.find(std::string(190, 'n') + ".mp3\"]"), std::string::npos);
  const long before = GrowthKb(0);
  for (int i = 1; i <= kPages; ++i) {
    if (folderGrows) std::ofstream(Audios() / longName(kFiles + i)) << "";
    openAndRestate("10.17.3.2");
    // Checked along the way, so that a page that holds too much stops the test early.
    if (kRssTellsWhatIsHeld && i % 16 == 0) {
      ASSERT_LE(GrowthKb(before), kBoundPerPageKb * i) << i << " pages";
    }
  }
  std::printf("%d pages over %d names%s: RSS +%ld KB, %.1f KB a page\n", kPages, kFiles,
              folderGrows ? ", a new file before each" : "", GrowthKb(before),
              static_cast<double>(GrowthKb(before)) / kPages);

  // The kept reply is the reply: a resend gets the same bytes.
  FakeExchange again = RunRoute(io, http::verb::post, "/_/event?restate=1&s=" + firstSid, firstEvent, "", "10.17.3.1");
  EXPECT_EQ(again.status, 200u);
  EXPECT_TRUE(again.responseBody == firstReply);
  web::StopFramework();
}

INSTANTIATE_TEST_SUITE_P(Desktop, PagesOverALongFolder, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "FolderGrows" : "FolderStays"; });

TEST_F(DesktopFormTest, PagesOfOneFolderShowOneListingUntilItChanges) {
  Put("a.mp3");
  Put("b.mp3");
  TestSession one = Open();
  TestSession two = Open();
  EXPECT_EQ(Form(one).lsaudioFiles->Items().Shared(), Form(two).lsaudioFiles->Items().Shared());
  // A page that stores a take shows the new listing; the other shows the old one until it
  // refreshes, then the same again.
  one.Click("BtnGravar");
  one.Click("Audio");
  ASSERT_FALSE(one.Ajax("Audio", "audio", {{"mp3file", Payload("take")}}).error);
  EXPECT_EQ(Rows(Form(one)).size(), 3u);
  EXPECT_EQ(Rows(Form(two)), (std::vector<std::string>{"a.mp3", "b.mp3"}));
  EventReply r = two.Click("Button1");
  EXPECT_EQ(r.changes["lsaudioFiles"]["items"], nlohmann::json(Rows(Form(one))));
  EXPECT_EQ(Form(one).lsaudioFiles->Items().Shared(), Form(two).lsaudioFiles->Items().Shared());
}
