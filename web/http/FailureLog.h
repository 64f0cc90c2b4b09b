// Console lines for failures that come in bursts, such as the TLS handshakes a browser that does
// not trust the certificate tries (about ten a page load): at most one line per client in each
// interval, and the next line for that client says how many were left out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

class FailureLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view)>;

  // Remembers at most `clients` clients; while that many have had a line within the interval,
  // any other shares one line per interval with the rest. `sink` writes a line (the console).
  FailureLog(Clock::duration interval, std::size_t clients, Sink sink);

  // Writes `line` for `client` (a ClientKey), or counts it when that client had a line less
  // than an interval ago. Thread-safe.
  void Report(const std::string& client, std::string line, Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point shown;   // when its last line was written
    std::uint64_t folded = 0;  // failures left out since
  };
  // Counts `line` for `entry` (false), or lets it be written, with the count of those left out
  // since the last (true); `whose` names the clients in that count ("this address since its").
  bool Fold(Entry& entry, std::string& line, std::string_view whose, Clock::time_point now);
  // Forgets clients whose interval has passed (mutex_ held).
  void Sweep(Clock::time_point now);

  const Clock::duration interval_;
  const std::size_t capacity_;
  const Sink sink_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> clients_;
  Entry others_{Clock::time_point::min()};
  Clock::time_point nextSweep_ = Clock::time_point::min();
};

}  // namespace web
