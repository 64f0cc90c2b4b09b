/*
 * Tracks open sessions by id, counts seats per client and in total, and ends idle sessions from a
 * background sweeper thread. Open takes a seat through TakeSeat and SeatFor, builds the session
 * with the caller's callback outside the lock, then files it. A client at its limit can reclaim
 * its least recently seen session once that page has stopped pinging. Each removal moves the slot
 * out of the map so that the session is destroyed after the mutex is released.
 */
#include "web/forms/SessionStore.h"

#include "web/forms/PageShell.h"

#include <algorithm>

namespace web {

SessionStore::~SessionStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void SessionStore::SetLimits(std::chrono::seconds idleTimeout, std::size_t perClient, std::size_t total) {
  std::lock_guard lock(mutex_);
  idleTimeout_ = idleTimeout;
  perClient_ = perClient;
  total_ = total;
}

void SessionStore::SetIdleTimeout(std::chrono::seconds idleTimeout) {
  std::lock_guard lock(mutex_);
  idleTimeout_ = idleTimeout;
}

void SessionStore::Start() {
  std::lock_guard lock(mutex_);
  stopping_ = false;
  // EndAll joins the sweeper, which leaves it no longer joinable, so a later Start spawns a new
  // one; a second Start while it runs does not.
  if (!sweeper_.joinable()) sweeper_ = std::thread([this] { SweepLoop(); });
}

std::shared_ptr<SessionSlot> SessionStore::Find(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  // The shared pointer keeps the slot alive for the caller even if the sweeper removes it
  // meanwhile.
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionStore::GiveBackSeat(const std::string& client) {
  // Callers hold mutex_. A client's entry is erased when its count reaches zero, so the map holds
  // only clients that have seats.
  auto it = seatsPerClient_.find(client);
  if (it != seatsPerClient_.end() && --it->second == 0) seatsPerClient_.erase(it);
  --seats_;
}

// A reload leaves the old session until its idle timeout; a live page pings, so one that missed
// two and a half pings is gone.
SessionStore::Seat SessionStore::SeatFor(const std::string& client, Sessions::iterator& abandoned) {
  abandoned = sessions_.end();
  const auto mine = seatsPerClient_.find(client);
  if (mine != seatsPerClient_.end() && mine->second >= perClient_) {
    // With a 90 s idle timeout the ping is 30 s, so a session unseen for more than 75 s counts as
    // abandoned.
    const auto abandonedAfter = PingInterval(idleTimeout_) * 5 / 2;
    auto oldest = sessions_.end();
    auto oldestSeen = std::chrono::steady_clock::time_point::max();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second->client != client) continue;
      const auto seen = it->second->session->LastSeen();
      if (seen < oldestSeen) {
        oldest = it;
        oldestSeen = seen;
      }
    }
    if (oldest == sessions_.end() ||
        std::chrono::steady_clock::now() - oldestSeen <= abandonedAfter) {
      return Seat::ClientFull;
    }
    abandoned = oldest;
  } else if (seats_ >= total_) {
    return Seat::ServerFull;
  }
  return Seat::Taken;
}

// The session whose seat is taken goes to `ended`, to be ended outside the lock.
SessionStore::Seat SessionStore::TakeSeat(const std::string& client, std::shared_ptr<SessionSlot>& ended) {
  std::lock_guard lock(mutex_);
  auto abandoned = sessions_.end();
  const Seat seat = SeatFor(client, abandoned);
  if (seat != Seat::Taken) return seat;
  if (abandoned != sessions_.end()) {
    ended = std::move(abandoned->second);
    sessions_.erase(abandoned);
    GiveBackSeat(client);
  }
  ++seatsPerClient_[client];
  ++seats_;
  return Seat::Taken;
}

SessionStore::Seat SessionStore::Peek(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto abandoned = sessions_.end();
  return SeatFor(client, abandoned);
}

SessionStore::Seat SessionStore::Open(const std::string& client, const std::function<void(SessionSlot&)>& make) {
  std::shared_ptr<SessionSlot> replaced;
  const Seat seat = TakeSeat(client, replaced);
  // Dropping the replaced session here ends it outside the lock, before the new session is made.
  replaced.reset();
  if (seat != Seat::Taken) return seat;
  try {
    auto slot = std::make_shared<SessionSlot>();
    slot->client = client;
    make(*slot);
    std::lock_guard lock(mutex_);
    sessions_.emplace(slot->session->Id(), std::move(slot));
  } catch (...) {
    std::lock_guard lock(mutex_);
    // A failing make gives the seat back, so the counts keep no seat for a session that was never
    // filed.
    GiveBackSeat(client);
    throw;
  }
  return Seat::Taken;
}

void SessionStore::SweepLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A quarter of the idle timeout within 1..5 s: 90 s gives 22 s, cut to 5 s; 2 s gives 0 s,
    // raised to 1 s.
    auto period = std::clamp<std::chrono::seconds>(idleTimeout_ / 4, std::chrono::seconds(1),
                                                   std::chrono::seconds(5));
    // EndAll and the destructor notify to wake the sweeper early; stopping_ is checked again at
    // the head of the loop.
    wake_.wait_for(lock, period);
    auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<SessionSlot>> ended;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (now - it->second->session->LastSeen() > idleTimeout_) {
        GiveBackSeat(it->second->client);
        ended.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    // Sessions end outside the store's lock.
    lock.unlock();
    ended.clear();
    lock.lock();
  }
}

void SessionStore::EndAll() {
  std::unordered_map<std::string, std::shared_ptr<SessionSlot>> ended;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, slot] : sessions_) GiveBackSeat(slot->client);
    ended.swap(sessions_);
  }
  wake_.notify_all();
  // The join is skipped when EndAll runs on the sweeper thread itself, since a thread cannot join
  // itself.
  if (sweeper_.joinable() && sweeper_.get_id() != std::this_thread::get_id()) sweeper_.join();
  ended.clear();
}

std::size_t SessionStore::Count() {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace web
