#pragma once
// Which takes a recording folder already holds. A take is one recording as the browser made it,
// named by an id the browser draws; the page sends it again when it is unsure that the server
// kept it (a lost reply, a new session after a restart). The ledger makes the second arrival
// store nothing. Its memory is bounded and kept in a hidden journal file in the folder, so it
// outlives a restart of the server, and a kill at any point of a store: the journal names the
// take's file before the file appears.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvane::takes {

// The journal, one take per line in the order stored. Hidden: never listed, never served.
//   "<id>"         the take is stored
//   "<id> <name>"  the take is about to appear as the file <name> in the folder: stored when that
//                  file is there
// A line that is neither (one a crash cut short) is skipped.
inline constexpr std::string_view kJournalName = ".takes";
// Ids a folder remembers; a take sent again after this many later takes is stored again.
inline constexpr std::size_t kRemembered = 4096;

// An id the ledger accepts: 8 to 64 characters of [0-9A-Za-z_-] (a UUID, or hex).
bool IsTakeId(std::string_view id);

class TakeLedger {
 public:
  // Reads the folder's journal when there is one; a missing or unreadable journal is empty.
  explicit TakeLedger(std::string folder, std::size_t capacity = kRemembered);

  // What a store calls with the full path of the file it is about to make visible, just before:
  // the ledger journals the name durably first.
  using Announce = std::function<void(const std::string& path)>;

  // Runs store(announce) unless take `id` is known, then remembers the id; true when store ran.
  // An id is known once stored, or when the file its journal line names is there (a kill came
  // between the file and the line that says it is stored). An arrival of an id whose store still
  // runs elsewhere waits for it and returns false once it succeeded. An exception of store
  // passes on and leaves the id unknown. A journal that cannot be written is reported on the
  // console; the take is stored all the same.
  bool StoreOnce(std::string_view id, const std::function<void(const Announce&)>& store);
  // The same for a store that names no file: the id is journalled once store() returned.
  bool StoreOnce(std::string_view id, const std::function<void()>& store);

  bool Knows(std::string_view id) const;

  // The process's ledger of `folder`, shared by every session that stores there.
  static TakeLedger& ForFolder(const std::string& folder);

 private:
  void Read(const std::string& line);
  void Remember(const std::string& id);  // mutex_ held
  void Named(const std::string& id, const std::string& path);
  void Append(const std::string& line);  // mutex_ held; a failure goes to the console
  void Compact();                        // mutex_ held
  std::string JournalPath() const;

  const std::string folder_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::deque<std::string> order_;           // oldest first
  std::unordered_set<std::string> known_;
  std::unordered_set<std::string> storing_;  // ids whose store() runs now
  std::unordered_map<std::string, std::string> named_;  // id -> file name journalled, not yet stored
  std::size_t journalLines_ = 0;
  bool journalEndsOpen_ = false;  // a crash cut the last line short: start the next on a new line
};

}  // namespace orvane::takes
