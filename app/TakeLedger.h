#pragma once
// Which takes a recording folder already holds. A take is one recording as the browser made it,
// named by an id the browser draws; the page sends it again when it is unsure that the server
// kept it (a lost reply, a new session after a restart). The ledger makes the second arrival
// store nothing. Its memory is bounded and kept in a hidden journal file in the folder, so it
// outlives a restart of the server.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvane::takes {

// The journal: one id per line, in the order stored. Hidden: never listed, never served.
inline constexpr std::string_view kJournalName = ".takes";
// Ids a folder remembers; a take sent again after this many later takes is stored again.
inline constexpr std::size_t kRemembered = 4096;

// An id the ledger accepts: 8 to 64 characters of [0-9A-Za-z_-] (a UUID, or hex).
bool IsTakeId(std::string_view id);

class TakeLedger {
 public:
  // Reads the folder's journal when there is one; a missing or unreadable journal is empty.
  explicit TakeLedger(std::string folder, std::size_t capacity = kRemembered);

  // Runs store() unless take `id` is known, then remembers the id; true when store() ran.
  // An arrival of an id whose store() still runs elsewhere waits for it and returns false
  // once it succeeded. An exception of store() passes on and leaves the id unknown.
  bool StoreOnce(std::string_view id, const std::function<void()>& store);

  bool Knows(std::string_view id) const;

  // The process's ledger of `folder`, shared by every session that stores there.
  static TakeLedger& ForFolder(const std::string& folder);

 private:
  void Remember(const std::string& id);  // mutex_ held
  void Append(const std::string& id);    // mutex_ held
  void Compact();                        // mutex_ held

  const std::string folder_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::deque<std::string> order_;           // oldest first
  std::unordered_set<std::string> known_;
  std::unordered_set<std::string> storing_;  // ids whose store() runs now
  std::size_t journalLines_ = 0;
  bool journalEndsOpen_ = false;  // a crash cut the last line short: start the next on a new line
};

}  // namespace orvane::takes
