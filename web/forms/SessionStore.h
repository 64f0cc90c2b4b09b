// The open sessions: found by id, opened on a seat of their client's, ended by the sweeper when
// idle too long, or all at once at shutdown.
#pragma once

#include "web/forms/Event.h"
#include "web/forms/WebSession.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace web {

// How many events a slot remembers having run (`ran`).
constexpr std::size_t kRanRemembered = 64;

// A session with its place in the limits and its event order.
struct SessionSlot {
  std::unique_ptr<TWebSession> session;
  std::string client;  // its seat in the limits
  std::mutex run;    // held while a handler runs or the page state is read
  std::mutex order;  // guards the fields below
  std::uint64_t nextSeq = 1;
  bool busy = false;
  std::string busyNonce;  // of the event that runs now (number nextSeq)
  std::uint64_t lastSeq = 0;
  std::string lastNonce;
  ReplyText lastReply;
  // The numbers and nonces of the latest events run: a page that missed a reply the server no
  // longer holds learns that its event ran, and does not send it again under a new number.
  std::deque<std::pair<std::uint64_t, std::string>> ran;
  std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters;
};

class SessionStore {
 public:
  enum class Seat { Taken, ClientFull, ServerFull };

  SessionStore() = default;
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // Idle time after which a session ends, and live sessions of one client and of all clients.
  void SetLimits(std::chrono::seconds idleTimeout, std::size_t perClient, std::size_t total);
  void SetIdleTimeout(std::chrono::seconds idleTimeout);
  // Runs the sweeper, which ends idle sessions (when not running yet).
  void Start();

  // The live session `id`, or nullptr.
  std::shared_ptr<SessionSlot> Find(std::string_view id);
  // Takes a seat for a new session of `client`, and when there is one, lets `make` fill a new
  // slot (outside the store's lock) and files it. A client at its limit gets the seat of its
  // longest-silent session when that one was clearly left. An exception of `make` gives the
  // seat back and passes on.
  Seat Open(const std::string& client, const std::function<void(SessionSlot&)>& make);
  // What Open would answer now, taking and ending nothing.
  Seat Peek(const std::string& client);
  // Ends every session and stops the sweeper.
  void EndAll();
  std::size_t Count();

 private:
  Seat TakeSeat(const std::string& client, std::shared_ptr<SessionSlot>& ended);
  // The seat `client` would get; a full client's comes from `abandoned` (else sessions_.end()).
  // mutex_ held.
  using Sessions = std::unordered_map<std::string, std::shared_ptr<SessionSlot>>;
  Seat SeatFor(const std::string& client, Sessions::iterator& abandoned);
  void GiveBackSeat(const std::string& client);  // mutex_ held
  void SweepLoop();

  std::mutex mutex_;
  std::chrono::seconds idleTimeout_{600};
  std::size_t perClient_ = 128;
  std::size_t total_ = 1024;
  Sessions sessions_;
  // Seats taken per client and in all: a seat is taken before a session is made, so that
  // pages opening at once cannot overshoot the limits, and given back when it ends.
  std::unordered_map<std::string, std::size_t> seatsPerClient_;
  std::size_t seats_ = 0;
  std::thread sweeper_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace web
