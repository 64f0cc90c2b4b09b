// The layer's HTTP routes through an in-memory exchange: pages, event order and resends,
// invalid sessions, uploads and downloads, sessions per client.
#include "FakeExchange.h"
#include "TestForms.h"

#include "web/forms/Event.h"
#include "web/forms/FrameworkSettings.h"
#include "web/http/HttpExchange.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace asio = boost::asio;
namespace http = boost::beast::http;
using testroutes::FakeExchange;
using testroutes::RunRoute;
using testroutes::SpawnRoute;

namespace {

class HttpRoutes : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    web::RegisterAppFormClass(web::MakeFormClassInfo<TTestForm>("TTestForm"));
    web::RegisterAppFormClass(web::MakeFormClassInfo<TTestmForm>("TTestmForm"));
  }

  // Runs one request to the end.
  FakeExchange Run(http::verb method, std::string target, std::string body = {},
                   std::string ua = "Mozilla/5.0 (X11; Linux x86_64)",
                   const char* client = "127.0.0.1") {
    return RunRoute(io_, method, std::move(target), std::move(body), std::move(ua), client);
  }
  void Spawn(FakeExchange& ex) { SpawnRoute(io_, ex); }
  static std::string SessionOf(const FakeExchange& ex) {
    auto p = ex.responseBody.find("\"session\":\"");
    return p == std::string::npos ? std::string() : ex.responseBody.substr(p + 11, 32);
  }
  std::string OpenDesktop() {
    FakeExchange ex = Run(http::verb::get, "/?RefreshTime=20250101120000");
    EXPECT_EQ(ex.status, 200u);
    return SessionOf(ex);
  }
  static std::string Event(const std::string& sid, int seq, const std::string& nonce, const std::string& component,
                           const std::string& event, bool builtin = true, std::string params = "{}") {
    return R"({"s":")" + sid + R"(","q":)" + std::to_string(seq) + R"(,"n":")" + nonce + R"(","c":")" + component +
           R"(","e":")" + event + R"(","b":)" + (builtin ? "true" : "false") + R"(,"p":)" + params + "}";
  }
  static nlohmann::json Json(const FakeExchange& ex) { return nlohmann::json::parse(ex.responseBody); }

  asio::io_context io_;
};

}  // namespace

TEST_F(HttpRoutes, PagesOpenSessionsAndPhonesGoToTheMobilePage) {
  std::string a = OpenDesktop(), b = OpenDesktop();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  FakeExchange phone = Run(http::verb::get, "/", "", "Mozilla/5.0 (Linux; Android 14; Pixel 8) Mobile Safari/537.36");
  EXPECT_EQ(phone.status, 302u);
  EXPECT_EQ(phone.location, "/m");
  FakeExchange m = Run(http::verb::get, "/m", "", "Mozilla/5.0 (X11; Linux x86_64)");
  EXPECT_EQ(m.status, 200u);
  EXPECT_NE(m.responseBody.find("\"kind\":\"mobile\""), std::string::npos);
  EXPECT_NE(m.responseBody.find("/assets/runtime/material.css"), std::string::npos);
}

TEST_F(HttpRoutes, ResentEventGetsTheSameReplyAndRunsOnce) {
  std::string sid = OpenDesktop();
  FakeExchange first = Run(http::verb::post, "/_/event?s=" + sid, Event(sid, 1, "n1", "btnAdd", "click"));
  ASSERT_EQ(first.status, 200u) << first.responseBody;
  FakeExchange again = Run(http::verb::post, "/_/event?s=" + sid, Event(sid, 1, "n1", "btnAdd", "click"));
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.responseBody, first.responseBody);
  // The same number with another event: the page learns the next number; nothing runs.
  FakeExchange stale = Run(http::verb::post, "/_/event?s=" + sid, Event(sid, 1, "other", "btnAdd", "click"));
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(Json(stale)["next"], 2);
  FakeExchange second = Run(http::verb::post, "/_/event?s=" + sid, Event(sid, 2, "n2", "btnAdd", "click"));
  EXPECT_EQ(Json(second)["changes"]["lsRows"]["items"], nlohmann::json::parse(R"(["a","b","row2","row3"])"));
}

TEST_F(HttpRoutes, AnEventAfterALostReplyCanAskForEveryPropertyAgain) {
  FakeExchange page = Run(http::verb::get, "/?RefreshTime=20250101120000");
  ASSERT_EQ(page.status, 200u);
  const std::string sid = SessionOf(page), at = "/_/event?s=" + sid;
  const std::string open = R"(<script id="orv-boot" type="application/json">)";
  auto from = page.responseBody.find(open) + open.size();
  const nlohmann::json first =
      nlohmann::json::parse(page.responseBody.substr(from, page.responseBody.find("</script>", from) - from));

  // The page never sees this reply: the row it adds is news to the page.
  ASSERT_EQ(Run(http::verb::post, at, Event(sid, 1, "n1", "btnAdd", "click")).status, 200u);
  // Normally only what changed since the last reply: here nothing (a disabled button).
  FakeExchange plain = Run(http::verb::post, at, Event(sid, 2, "n2", "btnOff", "click"));
  ASSERT_EQ(plain.status, 200u);
  EXPECT_FALSE(Json(plain).contains("changes")) << plain.responseBody;

  FakeExchange whole = Run(http::verb::post, at + "&restate=1", Event(sid, 3, "n3", "btnOff", "click"));
  ASSERT_EQ(whole.status, 200u);
  EXPECT_TRUE(Json(whole)["dropped"]);
  ASSERT_TRUE(Json(whole).contains("changes")) << whole.responseBody;
  const nlohmann::json changes = Json(whole)["changes"];
  EXPECT_EQ(changes["lsRows"]["items"], nlohmann::json::parse(R"(["a","b","row2"])")) << whole.responseBody;
  EXPECT_EQ(changes["lsRows"]["itemIndex"], -1);
  EXPECT_EQ(changes["btnOff"]["enabled"], false);
  EXPECT_EQ(changes["btnAdd"]["hint"], "Add a row");
  EXPECT_EQ(changes["TestForm"]["caption"], "Shown");
  // Every property the first page had, of every component that has one.
  ASSERT_GE(first.at("state").at("components").size(), 8u);
  for (const auto& [name, props] : first.at("state").at("components").items()) {
    if (props.empty()) continue;
    ASSERT_TRUE(changes.contains(name)) << name;
    for (const auto& [prop, value] : props.items()) EXPECT_TRUE(changes[name].contains(prop)) << name << "." << prop;
  }

  // The next reply is back to changes only.
  FakeExchange next = Run(http::verb::post, at, Event(sid, 4, "n4", "btnOff", "click"));
  EXPECT_FALSE(Json(next).contains("changes")) << next.responseBody;
}

TEST_F(HttpRoutes, EventsRunInTheirNumberedOrder) {
  std::string sid = OpenDesktop();
  FakeExchange later(io_, http::verb::post, "/_/event?s=" + sid, Event(sid, 2, "b", "btnAdd", "click"));
  FakeExchange earlier(io_, http::verb::post, "/_/event?s=" + sid, Event(sid, 1, "a", "btnAdd", "click"));
  Spawn(later);  // arrives first, waits for number 1
  Spawn(earlier);
  io_.run();
  io_.restart();
  ASSERT_EQ(earlier.status, 200u);
  ASSERT_EQ(later.status, 200u);
  EXPECT_EQ(Json(earlier)["changes"]["lsRows"]["items"].size(), 3u);
  EXPECT_EQ(Json(later)["changes"]["lsRows"]["items"].size(), 4u);
}

// A session runs its events one at a time in the order of their numbers. A resend of the last
// event (its reply was lost) gets that reply again and runs nothing; a resend of an older one
// that ran, of the last 64, learns that it ran and the number due; any other number learns the
// number due; a resend of the event that still runs is asked to come again. Each case on a fresh
// session; `runs` is how many events ran in all.
TEST_F(HttpRoutes, EventOrderAndTheMemoryOfEventsRun) {
  web::FrameworkSettings settings;
  settings.turnWait = std::chrono::milliseconds(50);
  web::StartFramework(std::move(settings));
  // `During`: arrives while the sends before it are in flight (they began in the order given);
  // `After`: once they all have their replies.
  enum class When { After, During };
  struct Send {
    int seq;
    std::string nonce;
    unsigned status;
    int next = 0;          // the number due the reply names (0: none)
    bool ran = false;      // the reply says the event ran before
    int sameAs = -1;       // the reply is that of this earlier send
    When when = When::After;
    int holdMs = 0;        // the event's reply is held this long (it runs until then)
  };
  struct Case {
    std::string what;
    std::vector<Send> sends;
    int runs;
  };
  std::vector<Case> cases = {
      {"in order", {{1, "a", 200}, {2, "b", 200}, {3, "c", 200}}, 3},
      {"out of order: the later one waits for the earlier",
       {{2, "b", 200}, {1, "a", 200, 0, false, -1, When::During}}, 2},
      {"out of order: the earlier never comes", {{2, "b", 409, 1}, {1, "a", 200}, {2, "b", 200}}, 2},
      {"a gap: the number due is named", {{1, "a", 200}, {3, "c", 409, 2}}, 1},
      {"lost reply: the last event again gets its reply", {{1, "a", 200}, {2, "b", 200}, {2, "b", 200, 0, false, 1}}, 2},
      {"another event under a number used", {{1, "a", 200}, {1, "x", 409, 2}}, 1},
      {"an older event again: it ran, the page must not send it anew",
       {{1, "a", 200}, {2, "b", 200}, {3, "c", 200}, {1, "a", 409, 4, true}, {2, "b", 409, 4, true}}, 3},
      {"the event that still runs again: come back",
       {{1, "a", 200, 0, false, -1, When::After, 1000},
        {1, "a", 503, 0, false, -1, When::During},
        {1, "a", 200, 0, false, 0}},
       1},
      {"another event under the number that runs: the next number",
       {{1, "a", 200, 0, false, -1, When::After, 1000}, {1, "x", 409, 2, false, -1, When::During}}, 1},
  };
  // The memory holds the last 64 events: after 70, the 6th is forgotten, the 7th is not.
  Case window{"the memory's reach", {}, 70};
  for (int seq = 1; seq <= 70; ++seq) window.sends.push_back({seq, "w" + std::to_string(seq), 200});
  window.sends.push_back({6, "w6", 409, 71, false});
  window.sends.push_back({7, "w7", 409, 71, true});
  cases.push_back(window);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sid = OpenDesktop();
    std::vector<std::unique_ptr<FakeExchange>> sent;
    for (const Send& s : c.sends) {
      if (s.when == When::After) {
        io_.run();
        io_.restart();
      }
      const std::string body = s.holdMs > 0 ? Event(sid, s.seq, s.nonce, "btnAdd", "hold", false,
                                                    R"({"ms":")" + std::to_string(s.holdMs) + R"("})")
                                            : Event(sid, s.seq, s.nonce, "btnAdd", "click");
      sent.push_back(std::make_unique<FakeExchange>(io_, http::verb::post, "/_/event?s=" + sid, body));
      Spawn(*sent.back());
    }
    io_.run();
    io_.restart();
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      const Send& s = c.sends[i];
      const FakeExchange& ex = *sent[i];
      SCOPED_TRACE("send " + std::to_string(i) + ": number " + std::to_string(s.seq) + " " + s.nonce);
      ASSERT_EQ(ex.status, s.status) << ex.responseBody;
      if (s.status == 503) {
        EXPECT_EQ(ex.retryAfter, "1");
        continue;
      }
      if (s.sameAs >= 0) {
        EXPECT_EQ(ex.responseBody, sent[static_cast<std::size_t>(s.sameAs)]->responseBody);
      }
      const nlohmann::json j = Json(ex);
      if (s.next > 0) {
        EXPECT_EQ(j.value("next", 0), s.next) << ex.responseBody;
      } else {
        EXPECT_FALSE(j.contains("next")) << ex.responseBody;
      }
      EXPECT_EQ(j.value("ran", false), s.ran) << ex.responseBody;
    }
    // Each event that ran added a row; the next number due runs one more.
    FakeExchange probe = Run(http::verb::post, "/_/event?s=" + sid, Event(sid, c.runs + 1, "probe", "btnAdd", "click"));
    ASSERT_EQ(probe.status, 200u) << probe.responseBody;
    EXPECT_EQ(Json(probe)["changes"]["lsRows"]["items"].size(), static_cast<std::size_t>(2 + c.runs + 1));
  }
  web::StartFramework(web::FrameworkSettings{});
}

TEST_F(HttpRoutes, BadAndUnknownSessionRequests) {
  std::string sid = OpenDesktop(), other = OpenDesktop();
  std::string tooMany = "{";
  for (std::size_t i = 0; i <= web::kMaxEventParams; ++i) tooMany += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
  tooMany += "}";
  struct Case {
    const char* what;
    http::verb method;
    std::string target, body;
    unsigned status;
  } cases[] = {
      {"event of an unknown session", http::verb::post, "/_/event?s=ffff", Event("ffff", 1, "n", "btnAdd", "click"), 410},
      {"event without its session in the address", http::verb::post, "/_/event", Event(sid, 1, "n", "btnAdd", "click"), 410},
      {"event naming another session", http::verb::post, "/_/event?s=" + sid, Event(other, 1, "n", "btnAdd", "click"), 400},
      {"malformed event", http::verb::post, "/_/event?s=" + sid, "{\"s\":", 400},
      {"event with too many parameters", http::verb::post, "/_/event?s=" + sid,
       Event(sid, 1, "n", "btnAdd", "click", true, tooMany), 400},
      {"ping of an unknown session", http::verb::post, "/_/ping?s=nope", "", 410},
      {"ping", http::verb::post, "/_/ping?s=" + sid, "", 200},
      {"download of an unknown session", http::verb::get, "/_/download/nope/x", "", 404},
      {"unknown download", http::verb::get, "/_/download/" + sid + "/x", "", 404},
      {"upload without a dialog", http::verb::post, "/_/upload?s=" + sid + "&t=x&n=a.mp3", "bytes", 400},
      {"image without a picture", http::verb::get, "/_/image/" + sid + "/img", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeExchange ex = Run(c.method, c.target, c.body);
    EXPECT_EQ(ex.status, c.status) << ex.responseBody;
    if (c.status == 410) {
      EXPECT_NE(Json(ex)["invalidSession"].get<std::string>().find("Invalid session"), std::string::npos);
      EXPECT_EQ(ex.bodyReads, 0) << "a body for no session is not read";
    }
  }
}

TEST_F(HttpRoutes, UploadStreamsThenLandsInOrderAndADownloadServesOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-routes-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TTestForm::uploadFolder = dir;
  std::string sid = OpenDesktop();
  int seq = 0;
  auto event = [&](const std::string& component, const std::string& name, std::string params = "{}") {
    ++seq;
    return Run(http::verb::post, "/_/event?s=" + sid, Event(sid, seq, "u" + std::to_string(seq), component, name, true, params));
  };
  auto openDialog = [&] {
    FakeExchange r = event("btnUpload", "click");
    return Json(r)["upload"]["token"].get<std::string>();
  };

  // A broken body leaves nothing behind.
  std::string token = openDialog();
  FakeExchange broken(io_, http::verb::post, "/_/upload?s=" + sid + "&t=" + token + "&n=a.mp3", "0123456789");
  broken.breakBody = true;
  Spawn(broken);
  io_.run();
  io_.restart();
  EXPECT_EQ(broken.status, 400u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  // A name that is no plain file name is refused, a path whole.
  for (const char* name : {"x%2F%2E%2E", "C%3A%5Cfake%5Csong%20%231.mp3"}) {
    FakeExchange bad = Run(http::verb::post, "/_/upload?s=" + sid + "&t=" + token + "&n=" + name, "x");
    EXPECT_EQ(bad.status, 400u) << name;
    EXPECT_NE(bad.responseBody.find("Upload Error"), std::string::npos) << name;
  }

  FakeExchange good = Run(http::verb::post, "/_/upload?s=" + sid + "&t=" + token + "&n=song%20%231.mp3",
                          "mp3 bytes");
  ASSERT_EQ(good.status, 200u) << good.responseBody;
  // Not landed until the completion event runs in the session's order.
  EXPECT_FALSE(std::filesystem::exists(dir / "song #1.mp3"));
  FakeExchange done = event("upl", "uploaded", R"({"token":")" + token + R"("})");
  EXPECT_EQ(Json(done)["toasts"][0], "uploaded 9");
  EXPECT_TRUE(std::filesystem::exists(dir / "song #1.mp3"));
  // The token is used up.
  FakeExchange twice = Run(http::verb::post, "/_/upload?s=" + sid + "&t=" + token + "&n=b.mp3", "x");
  EXPECT_EQ(twice.status, 400u);

  TTestForm::sendFile = dir / "song #1.mp3";
  std::string address = Json(event("btnSend", "click"))["download"];
  FakeExchange dl = Run(http::verb::get, address);
  EXPECT_EQ(dl.responseBody, "mp3 bytes");
  EXPECT_EQ(dl.disposition, web::AttachmentDisposition("song #1.mp3"));
  EXPECT_EQ(Run(http::verb::get, address).status, 404u);
  std::filesystem::remove_all(dir);
}

TEST_F(HttpRoutes, ADownloadAddressOpensItsFileWhenFetchedAndRefusesLinksAndFifos) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-dl-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Audios");
  std::ofstream(dir / "key.pem") << "secret key";
  const auto file = dir / "Audios" / "a.mp3";
  std::string sid = OpenDesktop();
  int seq = 0;
  // A click on the send button with a.mp3 as it is now; the reply's download address.
  auto click = [&] {
    std::filesystem::remove(file);
    std::ofstream(file) << "ID3 take";
    TTestForm::sendFile = file;
    ++seq;
    FakeExchange r = Run(http::verb::post, "/_/event?s=" + sid,
                         Event(sid, seq, "d" + std::to_string(seq), "btnSend", "click"));
    return Json(r)["download"].get<std::string>();
  };
  std::string address = click();
  std::filesystem::remove(file);
  std::ofstream(file) << "ID3 written after the click";
  FakeExchange dl = Run(http::verb::get, address);
  EXPECT_EQ(dl.status, 200u);
  EXPECT_EQ(dl.responseBody, "ID3 written after the click");

  struct Case {
    const char* what;
    std::function<void()> replace;
  } cases[] = {
      {"removed", [] {}},
      {"a link out of the folder", [&] { std::filesystem::create_symlink("../key.pem", file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    address = click();
    std::filesystem::remove(file);
    c.replace();
    FakeExchange refused = Run(http::verb::get, address);
    EXPECT_EQ(refused.status, 404u) << c.what;
    EXPECT_EQ(refused.responseBody.find("secret"), std::string::npos) << c.what;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(HttpRoutes, AFailureWhileASessionIsCreatedGetsTheExceptionPage) {
  web::RegisterMainModuleClass([]() -> std::unique_ptr<web::TWebMainModule> {
    throw std::runtime_error("no module <today> & 'tomorrow'");
  });
  FakeExchange ex = Run(http::verb::get, "/");
  web::RegisterMainModuleClass<web::TWebMainModule>();
  EXPECT_EQ(ex.status, 500u);
  // The reason, escaped as HTML text.
  EXPECT_NE(ex.responseBody.find("no module &lt;today&gt; &amp; &#39;tomorrow&#39;"), std::string::npos)
      << ex.responseBody;
  EXPECT_EQ(ex.responseBody.find("<today>"), std::string::npos);
  EXPECT_EQ(ex.contentType, "text/html; charset=utf-8");
  // Nothing half made stays behind: the next page opens normally.
  EXPECT_EQ(OpenDesktop().size(), 32u);
}

TEST_F(HttpRoutes, AnUploadCutOffAtShutdownLeavesNoPart) {
  auto dir = std::filesystem::temp_directory_path() / ("orvane-cut-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TTestForm::uploadFolder = dir;
  std::string sid = OpenDesktop();
  FakeExchange dialog =
      Run(http::verb::post, "/_/event?s=" + sid, Event(sid, 1, "c1", "btnUpload", "click"));
  const std::string token = Json(dialog)["upload"]["token"].get<std::string>();
  {
    // The body stops half-way and the server's loop goes away with the handler suspended, as
    // at shutdown: no catch block runs, only destructors.
    auto loop = std::make_unique<asio::io_context>();
    FakeExchange cut(*loop, http::verb::post, "/_/upload?s=" + sid + "&t=" + token + "&n=a.mp3",
                     std::string(4096, 'x'));
    cut.stallBody = true;
    asio::co_spawn(*loop, (*web::AppRoutes().Find(http::verb::post, "/_/upload"))(cut),
                   asio::detached);
    for (int i = 0; i < 100 && std::filesystem::is_empty(dir); ++i) loop->run_one_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(std::filesystem::is_empty(dir)) << "the part was never written";
    loop.reset();
    EXPECT_EQ(cut.status, 0u);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST_F(HttpRoutes, SessionsPerClientAreLimitedAndAnAbandonedOneMakesRoom) {
  web::FrameworkSettings settings;
  settings.sessionsPerClient = 3;
  settings.idleTimeout = std::chrono::seconds(6);  // pings every 2 s: abandoned after 5 s
  web::StartFramework(std::move(settings));
  const char* home = "10.1.1.1";
  auto open = [&](const char* client) {
    return Run(http::verb::get, "/", "", "Mozilla/5.0 (X11; Linux x86_64)", client);
  };
  auto ping = [&](const std::string& sid) { return Run(http::verb::post, "/_/ping?s=" + sid).status; };

  std::vector<std::string> mine;
  for (int i = 0; i < 3; ++i) {
    FakeExchange ex = open(home);
    ASSERT_EQ(ex.status, 200u);
    mine.push_back(SessionOf(ex));
  }
  FakeExchange refused = open(home);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.retryAfter, "60");
  EXPECT_EQ(refused.contentType, "text/html; charset=utf-8");
  EXPECT_NE(refused.responseBody.find("Too many pages are open from your address"), std::string::npos);
  // Another client is not counted with it.
  EXPECT_EQ(open("10.1.1.2").status, 200u);
  // A HEAD hears what a GET would, and takes no seat.
  auto head = [&](const char* client) {
    return Run(http::verb::head, "/", "", "Mozilla/5.0 (X11; Linux x86_64)", client);
  };
  FakeExchange refusedHead = head(home);
  EXPECT_EQ(refusedHead.status, 429u);
  EXPECT_EQ(refusedHead.retryAfter, "60");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(head("10.1.1.3").status, 200u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(open("10.1.1.3").status, 200u);
  EXPECT_EQ(head("10.1.1.3").status, 429u);

  // Pages that ping stay; the one silent for two and a half pings gives its seat to a new page.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(ping(mine[1]), 200u);
  EXPECT_EQ(ping(mine[2]), 200u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2400));
  EXPECT_EQ(open(home).status, 200u);
  EXPECT_EQ(ping(mine[0]), 410u);
  EXPECT_EQ(ping(mine[1]), 200u);
  EXPECT_EQ(open(home).status, 429u);
  web::StartFramework(web::FrameworkSettings{});
}
