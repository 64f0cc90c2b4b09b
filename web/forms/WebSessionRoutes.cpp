// The layer's HTTP side: its start, and the page, event, ping, upload, download, image and frame
// routes over the session store.
#include "platform/FileNames.h"
#include "platform/Log.h"
#include "web/forms/FormFactory.h"
#include "web/http/HttpExchange.h"
#include "web/http/HttpServer.h"
#include "web/forms/PageShell.h"
#include "web/forms/FrameworkSettings.h"
#include "web/forms/Registry.h"
#include "web/forms/SessionStore.h"
#include "web/http/ServerMessages.h"
#include "web/http/StaticFiles.h"
#include "web/forms/UploadReceipt.h"
#include "web/http/WebServerModule.h"
#include "web/forms/WebSession.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

namespace web {

namespace asio = boost::asio;

namespace {

// When a page refused for the session limits may try again.
constexpr const char* kSessionRetryAfterSeconds = "60";

struct Framework {
  std::mutex mutex;  // guards the two below
  FrameworkSettings settings;
  bool started = false;
  SessionStore store;
};

Framework& Fw() {
  static Framework f;
  return f;
}

FrameworkSettings FromServerModule(FrameworkSettings s, TWebServerModule& module);

// The one start, for StartFramework and the start at the first request. Under fw.mutex.
void Start(Framework& fw, FrameworkSettings settings) {
  fw.store.SetLimits(settings.idleTimeout, settings.sessionsPerClient, settings.sessionLimit);
  fw.settings = std::move(settings);
  fw.started = true;
  fw.store.Start();
}

std::chrono::milliseconds TurnWait() {
  auto& fw = Fw();
  std::lock_guard lock(fw.mutex);
  return fw.settings.turnWait;
}

// Without an explicit StartFramework (the program's start only registers classes), the layer
// starts at the first request, with the settings of the running server module.
void EnsureStarted() {
  auto& fw = Fw();
  TWebServerModule* module = nullptr;
  {
    std::lock_guard lock(fw.mutex);
    if (fw.started) return;
    module = ServerModule();
    // A timeout set before the start stays.
    Start(fw, module != nullptr ? FromServerModule(fw.settings, *module) : fw.settings);
  }
  if (module != nullptr) module->AddShutdownHook([] { StopFramework(); });
}

std::shared_ptr<SessionSlot> FindSlot(std::string_view id) {
  EnsureStarted();
  return Fw().store.Find(id);
}

// The first value of `name` in the query, percent-decoded; empty when missing or malformed.
std::string QueryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    if (part.substr(0, eq) == name) {
      if (eq == std::string_view::npos) return {};
      return PercentDecode(part.substr(eq + 1)).value_or(std::string());
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

Response MakeResponse(const HttpExchange& ex, http::status status, std::string contentType, std::string body) {
  Response r{status, ex.header().version()};
  r.set(http::field::content_type, contentType);
  r.set(http::field::cache_control, "no-store");
  r.body() = std::move(body);
  r.prepare_payload();
  return r;
}

std::string ServerMessagePage(std::string_view kind, std::string_view message) {
  auto& fw = Fw();
  if (fw.settings.renderServerMessage) return fw.settings.renderServerMessage(kind, message);
  // Started without a server module (the layer's own tests): the page is the message alone.
  return FillServerMessage("[###message###]", message, "/");
}

const char* kInvalidSession = "Invalid session or session timeout.";

Response InvalidSessionJson(const HttpExchange& ex) {
  nlohmann::json j;
  j["invalidSession"] = ServerMessagePage("invalid-session", kInvalidSession);
  return MakeResponse(ex, http::status::gone, "application/json", j.dump());
}

Response InvalidSessionPage(const HttpExchange& ex) {
  return MakeResponse(ex, http::status::not_found, "text/html; charset=utf-8",
                      ServerMessagePage("invalid-session", kInvalidSession));
}

Response JsonError(const HttpExchange& ex, http::status status, const std::string& message) {
  nlohmann::json j;
  j["error"] = message;
  return MakeResponse(ex, status, "application/json", j.dump());
}

// "<a>/<b>" after `prefix`.
std::pair<std::string, std::string> TwoParts(std::string_view path, std::string_view prefix) {
  path.remove_prefix(prefix.size());
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

bool IsPhoneOrTablet(std::string_view ua) {
  static const char* marks[] = {"Mobi",  "Android", "iPhone", "iPad",       "iPod",         "Tablet",
                                "Silk",  "Kindle",  "BlackBerry", "BB10", "Opera Mini", "Windows Phone",
                                "webOS", "PlayBook"};
  for (const char* m : marks) {
    if (ua.find(m) != std::string_view::npos) return true;
  }
  return false;
}

Response TooManyPages(const HttpExchange& ex, SessionStore::Seat seat) {
  const bool mine = seat == SessionStore::Seat::ClientFull;
  Response r = MakeResponse(
      ex, mine ? http::status::too_many_requests : http::status::service_unavailable,
      "text/html; charset=utf-8",
      ServerMessagePage("exception", mine ? "Too many pages are open from your address. Close "
                                            "some, or try again in a few minutes."
                                          : "The server has too many open pages. Try again in "
                                            "a few minutes."));
  r.set(http::field::retry_after, kSessionRetryAfterSeconds);
  return r;
}

asio::awaitable<void> OpenSession(HttpExchange& ex, bool mobile) {
  EnsureStarted();
  auto& fw = Fw();
  const FormClassInfo* info = RegisteredForm(mobile);
  if (info == nullptr) {
    co_await ex.send(MakeResponse(ex, http::status::not_found, "text/html; charset=utf-8",
                                  ServerMessagePage("exception", "No form for this page.")));
    co_return;
  }
  const std::string client = ClientKey(ex.clientAddress());
  if (ex.header().method() == http::verb::head) {
    // The answer a GET would get, without making its page: a page is a session, which would
    // take one of the client's seats. Its length is known only once it is made, so none is said.
    const SessionStore::Seat seat = fw.store.Peek(client);
    if (seat != SessionStore::Seat::Taken) {
      co_await ex.send(TooManyPages(ex, seat));
      co_return;
    }
    Response r{http::status::ok, ex.header().version()};
    r.set(http::field::content_type, "text/html; charset=utf-8");
    r.set(http::field::cache_control, "no-store");
    co_await ex.send(std::move(r));
    co_return;
  }
  std::string page;
  std::string failure;
  SessionStore::Seat seat = SessionStore::Seat::Taken;
  try {
    seat = fw.store.Open(client, [&](SessionSlot& slot) {
      slot.session = TWebSession::Create(*info, fw.settings.tempFolder);
      EventReply show = slot.session->Show();
      page = RenderPage(*slot.session, show, fw.settings);
    });
  } catch (const std::exception& e) {
    failure = ErrorText(e);
  }
  if (seat != SessionStore::Seat::Taken) {
    co_await ex.send(TooManyPages(ex, seat));
    co_return;
  }
  if (!failure.empty()) {
    platform::Log("opening a page failed: " + failure);
    co_await ex.send(MakeResponse(ex, http::status::internal_server_error, "text/html; charset=utf-8",
                                  ServerMessagePage("exception", failure)));
    co_return;
  }
  co_await ex.send(MakeResponse(ex, http::status::ok, "text/html; charset=utf-8", std::move(page)));
}

asio::awaitable<void> HandleRoot(HttpExchange& ex) {
  auto ua = ex.header()[http::field::user_agent];
  if (IsPhoneOrTablet(std::string_view(ua.data(), ua.size())) && RegisteredForm(true) != nullptr) {
    Response r{http::status::found, ex.header().version()};
    r.set(http::field::location, "/m");
    r.set(http::field::cache_control, "no-store");
    r.prepare_payload();
    co_await ex.send(std::move(r));
    co_return;
  }
  co_await OpenSession(ex, false);
}

// Releases a session's turn when an event's processing ends, however it ends: with a reply
// (cached for a resent event, and the next number becomes due) or without one (the same number
// stays due).
struct TurnGuard {
  std::shared_ptr<SessionSlot> slot;
  std::uint64_t seq;
  std::string nonce;
  bool released = false;

  void Release(ReplyText* reply) {
    if (released) return;
    released = true;
    std::vector<std::shared_ptr<asio::steady_timer>> waiters;
    {
      std::lock_guard lock(slot->order);
      slot->busy = false;
      if (reply != nullptr) {
        slot->nextSeq = seq + 1;
        slot->lastSeq = seq;
        slot->lastNonce = nonce;
        slot->lastReply = std::move(*reply);
        slot->ran.emplace_back(seq, nonce);
        if (slot->ran.size() > kRanRemembered) slot->ran.pop_front();
      }
      waiters.swap(slot->waiters);
    }
    for (auto& t : waiters) asio::post(t->get_executor(), [t] { t->cancel(); });
  }
  ~TurnGuard() { Release(nullptr); }
};

asio::awaitable<void> HandleEvent(HttpExchange& ex) {
  // The page names its session in the address too: a body for no live session is never read
  // (the connection closes rather than drain it).
  const std::string sid = QueryParam(ex.query(), "s");
  auto slot = FindSlot(sid);
  if (!slot) {
    co_await ex.send(InvalidSessionJson(ex));
    co_return;
  }
  slot->session->Touch();
  std::string body = co_await ex.readBody(kMaxEventBody);
  EventRequest req;
  std::string bad;
  try {
    req = ParseEventRequest(body);
  } catch (const std::exception& e) {
    bad = e.what();
  }
  std::string().swap(body);
  if (bad.empty() && req.session != sid) bad = "event: the session differs from the address's";
  req.restate = QueryParam(ex.query(), "restate") == "1";
  if (!bad.empty()) {
    co_await ex.send(JsonError(ex, http::status::bad_request, bad));
    co_return;
  }
  // A long body may outlast the session.
  if (FindSlot(sid) != slot) {
    co_await ex.send(InvalidSessionJson(ex));
    co_return;
  }
  slot->session->Touch();

  auto deadline = std::chrono::steady_clock::now() + TurnWait();
  for (;;) {
    std::shared_ptr<asio::steady_timer> wait;
    std::vector<std::shared_ptr<const std::string>> cached;
    bool stale = false, resend = false, ranBefore = false;
    std::uint64_t next = 0;
    {
      std::lock_guard lock(slot->order);
      next = slot->nextSeq;
      if (req.seq < slot->nextSeq) {
        // The last event again (its reply was lost): the same reply. Anything else is a number
        // the page must not reuse: it learns the next one.
        if (req.seq == slot->lastSeq && req.nonce == slot->lastNonce) {
          resend = true;
          cached = slot->lastReply.Pieces();
        } else {
          stale = true;
          ranBefore = std::find(slot->ran.begin(), slot->ran.end(), std::make_pair(req.seq, req.nonce)) !=
                      slot->ran.end();
        }
      } else if (req.seq == slot->nextSeq && !slot->busy) {
        slot->busy = true;
        slot->busyNonce = req.nonce;
        break;
      } else {
        wait = std::make_shared<asio::steady_timer>(ex.executor());
        wait->expires_at(deadline);
        slot->waiters.push_back(wait);
      }
    }
    if (resend) {
      co_await ex.sendPieces(MakeResponse(ex, http::status::ok, "application/json", {}), std::move(cached));
      co_return;
    }
    if (stale) {
      nlohmann::json j;
      j["next"] = next;
      if (ranBefore) j["ran"] = true;
      co_await ex.send(MakeResponse(ex, http::status::conflict, "application/json", j.dump()));
      co_return;
    }
    boost::system::error_code ec;
    co_await wait->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {  // the earlier event never came
      nlohmann::json j;
      bool stillRuns = false;
      {
        std::lock_guard lock(slot->order);
        std::erase(slot->waiters, wait);
        // A resend of the event that still runs: its reply comes to a later resend. Any other
        // number would make the page send it again under the next number, running it twice.
        stillRuns = slot->busy && req.seq == slot->nextSeq && req.nonce == slot->busyNonce;
        j["next"] = slot->busy ? slot->nextSeq + 1 : slot->nextSeq;
      }
      if (stillRuns) {
        Response r = MakeResponse(ex, http::status::service_unavailable, "application/json", "{}");
        r.set(http::field::retry_after, "1");
        co_await ex.send(std::move(r));
        co_return;
      }
      co_await ex.send(MakeResponse(ex, http::status::conflict, "application/json", j.dump()));
      co_return;
    }
  }

  TurnGuard guard{slot, req.seq, req.nonce};
  EventReply reply;
  {
    std::lock_guard run(slot->run);
    reply = slot->session->Dispatch(std::move(req));
  }
  if (reply.held.count() > 0) {
    asio::steady_timer hold(ex.executor(), reply.held);
    boost::system::error_code ec;
    co_await hold.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Kept for a resend; the next event may run while this reply is on its way. It goes out from
  // the kept pieces: a reader that does not read holds no copy of a long listing.
  ReplyText kept(reply.Text(), reply.sharedRows);
  reply = EventReply{};
  auto pieces = kept.Pieces();
  guard.Release(&kept);
  slot->session->Touch();
  co_await ex.sendPieces(MakeResponse(ex, http::status::ok, "application/json", {}), std::move(pieces));
}

asio::awaitable<void> HandlePing(HttpExchange& ex) {
  auto slot = FindSlot(QueryParam(ex.query(), "s"));
  if (!slot) {
    co_await ex.send(InvalidSessionJson(ex));
    co_return;
  }
  slot->session->Touch();
  co_await ex.send(MakeResponse(ex, http::status::ok, "application/json", "{}"));
}

asio::awaitable<void> HandleUpload(HttpExchange& ex) {
  auto slot = FindSlot(QueryParam(ex.query(), "s"));
  if (!slot) {
    co_await ex.send(InvalidSessionJson(ex));
    co_return;
  }
  std::string token = QueryParam(ex.query(), "t");
  auto upload = slot->session->FindUpload(token);
  if (!upload || upload->received) {
    platform::Log("upload of " + platform::QuotedName(QueryParam(ex.query(), "n")) +
                  " refused: the upload is not open");
    co_await ex.send(JsonError(ex, http::status::bad_request, "Upload Error: the upload is not open"));
    co_return;
  }
  // The dialog's texts live on the component; read them under the session's lock.
  std::string uploadError = "Upload Error";
  {
    std::lock_guard run(slot->run);
    if (auto* c = dynamic_cast<TWebFileUpload*>(slot->session->MainForm().FindComponent(upload->component))) {
      uploadError = c->Messages.UploadError;
    }
  }
  // The streamed body until its session takes it: removed however the request ends, a coroutine
  // destroyed at shutdown included.
  std::optional<UploadReceipt> receipt;
  std::string refused;
  try {
    receipt.emplace(*slot->session, token, QueryParam(ex.query(), "n"));
  } catch (const UploadRefused& e) {
    refused = e.what();
  }
  if (!receipt) {
    co_await ex.send(JsonError(ex, http::status::bad_request, uploadError + ": " + refused));
    co_return;
  }
  std::string failure;
  std::string pageFailure;  // when the page is told less than the console
  std::uint64_t size = 0;
  try {
    auto session = slot->session.get();
    auto lastTouch = std::chrono::steady_clock::now();
    size = co_await ex.readBodyToFile(receipt->Part(), [session, &lastTouch](std::uint64_t) {
      auto now = std::chrono::steady_clock::now();
      if (now - lastTouch > std::chrono::seconds(5)) {
        session->Touch();
        lastTouch = now;
      }
    });
    receipt->Complete(size);
  } catch (const std::system_error& e) {
    // The text names the temporary file's path: the console's, not the page's.
    failure = e.what();
    pageFailure = "cannot store " + receipt->Name() + ": " + e.code().message();
  } catch (const boost::system::system_error& e) {
    // The connection's: the body ended before its length (the client left or was cut off), or
    // its chunks were malformed. The console gets the cause, without the library's location.
    const auto& parsing = boost::beast::http::make_error_code(boost::beast::http::error::bad_chunk).category();
    const bool malformed = e.code().category() == parsing;
    pageFailure = malformed ? "the upload was malformed" : "the upload was cut short";
    failure = pageFailure + " (" + e.code().message() + ")";
  } catch (const std::exception& e) {
    failure = ErrorText(e);
  }
  if (!failure.empty()) {
    platform::Log("upload of " + platform::QuotedName(receipt->Name()) + " failed: " + failure);
    co_await ex.send(JsonError(ex, http::status::bad_request,
                               uploadError + ": " + (pageFailure.empty() ? failure : pageFailure)));
    co_return;
  }
  slot->session->Touch();
  nlohmann::json j;
  j["size"] = size;
  co_await ex.send(MakeResponse(ex, http::status::ok, "application/json", j.dump()));
}

asio::awaitable<void> HandleDownload(HttpExchange& ex) {
  auto [sid, token] = TwoParts(ex.path(), "/_/download/");
  auto slot = FindSlot(sid);
  if (!slot) {
    co_await ex.send(InvalidSessionPage(ex));
    co_return;
  }
  // A HEAD asks about the file and leaves the one-time address for the GET.
  const bool head = ex.header().method() == http::verb::head;
  auto d = head ? slot->session->FindDownload(token) : slot->session->TakeDownload(token);
  if (!d) {
    co_await ex.send(MakeResponse(ex, http::status::not_found, "text/plain; charset=utf-8",
                                  "This download address has been used or has expired."));
    co_return;
  }
  // Opened only now, by the same rules as at the click: the file may have been replaced since.
  struct stat st {};
  auto fd = OpenInFolder(d->folder, d->file, st);
  if (!fd) {
    co_await ex.send(MakeResponse(ex, http::status::not_found, "text/plain; charset=utf-8",
                                  "The file of this download address is no longer there."));
    co_return;
  }
  co_await ex.sendFile(std::move(fd), st, AttachmentReply(d->name));
}

asio::awaitable<void> HandleImage(HttpExchange& ex) {
  auto [sid, comp] = TwoParts(ex.path(), "/_/image/");
  auto slot = FindSlot(sid);
  if (!slot) {
    co_await ex.send(InvalidSessionPage(ex));
    co_return;
  }
  std::string bytes, mime;
  {
    std::lock_guard run(slot->run);
    if (auto* img = dynamic_cast<TWebImage*>(slot->session->MainForm().FindComponent(comp))) {
      bytes = img->Picture().Bytes();
      mime = img->Picture().MimeType();
    }
  }
  if (bytes.empty()) {
    co_await ex.send(MakeResponse(ex, http::status::not_found, "text/plain; charset=utf-8", "no picture"));
    co_return;
  }
  Response r = MakeResponse(ex, http::status::ok, mime, std::move(bytes));
  r.set(http::field::cache_control, "private, max-age=3600");
  co_await ex.send(std::move(r));
}

asio::awaitable<void> HandleFrame(HttpExchange& ex) {
  auto [sid, comp] = TwoParts(ex.path(), "/_/frame/");
  auto slot = FindSlot(sid);
  if (!slot) {
    co_await ex.send(InvalidSessionPage(ex));
    co_return;
  }
  std::string html;
  bool found = false;
  {
    std::lock_guard run(slot->run);
    if (auto* f = dynamic_cast<TWebmURLFrame*>(slot->session->MainForm().FindComponent(comp))) {
      html = RenderFrameDocument(f->HTML());
      found = true;
    }
  }
  if (!found) {
    co_await ex.send(MakeResponse(ex, http::status::not_found, "text/plain; charset=utf-8", "no frame"));
    co_return;
  }
  co_await ex.send(MakeResponse(ex, http::status::ok, "text/html; charset=utf-8", std::move(html)));
}

}  // namespace

std::size_t SessionLimitForThisMachine() {
  return static_cast<std::size_t>(std::max<std::uint64_t>(1024, PhysicalMemory() / 8 / (64 * 1024)));
}

void SetSessionTimeout(std::chrono::seconds timeout) {
  auto& fw = Fw();
  std::lock_guard lock(fw.mutex);
  fw.settings.idleTimeout = timeout;
  fw.store.SetIdleTimeout(timeout);
}

std::size_t OpenSessionCount() { return Fw().store.Count(); }

void EnsureFrameworkRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    Routes& r = AppRoutes();
    r.Add(http::verb::get, "/", true, HandleRoot);
    r.Add(http::verb::get, "/m", true, [](HttpExchange& ex) { return OpenSession(ex, true); });
    r.Add(http::verb::post, "/_/event", true, HandleEvent);
    r.Add(http::verb::post, "/_/ping", true, HandlePing);
    r.Add(http::verb::post, "/_/upload", true, HandleUpload);
    r.Add(http::verb::get, "/_/download/", false, HandleDownload);
    r.Add(http::verb::get, "/_/image/", false, HandleImage);
    r.Add(http::verb::get, "/_/frame/", false, HandleFrame);
    // HEAD answers as GET would, without the body; it opens no page and spends no download.
    r.Add(http::verb::head, "/", true, HandleRoot);
    r.Add(http::verb::head, "/m", true, [](HttpExchange& ex) { return OpenSession(ex, true); });
    r.Add(http::verb::head, "/_/download/", false, HandleDownload);
    r.Add(http::verb::head, "/_/image/", false, HandleImage);
    r.Add(http::verb::head, "/_/frame/", false, HandleFrame);
  });
}

void StartFramework(FrameworkSettings settings) {
  EnsureFrameworkRoutes();
  auto& fw = Fw();
  std::lock_guard lock(fw.mutex);
  Start(fw, std::move(settings));
}

void StopFramework() { Fw().store.EndAll(); }

namespace {
FrameworkSettings FromServerModule(FrameworkSettings s, TWebServerModule& module) {
  s.title = module.GetTitle();
  s.customFiles = module.CustomFiles;
  s.connectionErrorMessage = module.ConnectionFailureRecovery.ErrorMessage;
  s.connectionRetryMessage = module.ConnectionFailureRecovery.RetryMessage;
  s.tempFolder = module.GetTempFolderPath();
  s.renderServerMessage = [&module](std::string_view kind, std::string_view message) {
    TServerMessageKind k = kind == "invalid-session" ? TServerMessageKind::InvalidSession
                         : kind == "terminate"       ? TServerMessageKind::Terminate
                                                     : TServerMessageKind::Exception;
    return module.RenderServerMessage(k, message);
  };
  return s;
}
}  // namespace

}  // namespace web
