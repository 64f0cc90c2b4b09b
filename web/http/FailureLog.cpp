#include "web/http/FailureLog.h"

#include <algorithm>

namespace web {

FailureLog::FailureLog(Clock::duration interval, std::size_t clients, Sink sink)
    : interval_(interval), capacity_(clients), sink_(std::move(sink)) {}

void FailureLog::Report(const std::string& client, std::string line, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) {
      if (clients_.size() >= capacity_) Sweep(now);
      if (clients_.size() >= capacity_) {
        if (!Fold(others_, line, "other addresses since their", now)) return;
      } else {
        it = clients_.emplace(client, Entry{Clock::time_point::min()}).first;
      }
    }
    if (it != clients_.end() && !Fold(it->second, line, "this address since its", now)) return;
  }
  // Written outside the lock: a slow console holds up only this thread.
  sink_(line);
}

bool FailureLog::Fold(Entry& entry, std::string& line, std::string_view whose, Clock::time_point now) {
  if (entry.shown != Clock::time_point::min() && now - entry.shown < interval_) {
    ++entry.folded;
    return false;
  }
  if (entry.folded > 0) {
    line += " (and " + std::to_string(entry.folded) + " more from ";
    line += whose;
    line += " last line)";
  }
  entry.shown = now;
  entry.folded = 0;
  return true;
}

void FailureLog::Sweep(Clock::time_point now) {
  // Scanning the full table is done at most once per expiry of its oldest line. A client
  // forgotten here loses its count of left-out lines; its next failure starts afresh.
  if (now < nextSweep_) return;
  auto oldest = Clock::time_point::max();
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (now - it->second.shown >= interval_) {
      it = clients_.erase(it);
    } else {
      oldest = std::min(oldest, it->second.shown);
      ++it;
    }
  }
  nextSweep_ = oldest == Clock::time_point::max() ? now : oldest + interval_;
}

}  // namespace web
