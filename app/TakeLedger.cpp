#include "app/TakeLedger.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

namespace orvane::takes {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool IsTakeId(std::string_view id) {
  if (id.size() < 8 || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

TakeLedger::TakeLedger(std::string folder, std::size_t capacity)
    : folder_(std::move(folder)), capacity_(capacity) {
  std::ifstream in(folder_ + "/" + std::string(kJournalName), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    ++journalLines_;
    journalEndsOpen_ = in.eof();  // getline stopped at the end, not at a newline
    // A line cut short by a crash, or anything else that is no id, is skipped.
    if (!journalEndsOpen_ && IsTakeId(line)) Remember(line);
  }
}

bool TakeLedger::Knows(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return known_.count(std::string(id)) != 0;
}

bool TakeLedger::StoreOnce(std::string_view idView, const std::function<void()>& store) {
  const std::string id(idView);
  std::unique_lock lock(mutex_);
  // Two pages may send the same take at once (two tabs after a restart): one stores, the other
  // waits for the outcome instead of writing a second file.
  settled_.wait(lock, [&] { return storing_.count(id) == 0; });
  if (known_.count(id) != 0) return false;
  storing_.insert(id);
  lock.unlock();
  try {
    store();
  } catch (...) {
    lock.lock();
    storing_.erase(id);
    settled_.notify_all();
    throw;
  }
  lock.lock();
  storing_.erase(id);
  Remember(id);
  Append(id);
  settled_.notify_all();
  return true;
}

void TakeLedger::Remember(const std::string& id) {
  if (!known_.insert(id).second) return;
  order_.push_back(id);
  if (order_.size() > capacity_) {
    known_.erase(order_.front());
    order_.pop_front();
  }
}

void TakeLedger::Append(const std::string& id) {
  if (journalLines_ >= 2 * capacity_) {
    Compact();
    return;  // the rewritten journal holds the new id already
  }
  const std::string path = folder_ + "/" + std::string(kJournalName);
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  // Without the journal the id is still known until the server stops: nothing more to do.
  if (!fd) return;
  std::string line = journalEndsOpen_ ? "\n" : "";
  line += id;
  line += '\n';
  if (WriteAll(fd.get(), line) && ::fdatasync(fd.get()) == 0) {
    journalLines_ += journalEndsOpen_ ? 2 : 1;
    journalEndsOpen_ = false;
  }
}

// Rewrites the journal with the ids still remembered, through a file that replaces it whole.
void TakeLedger::Compact() {
  const std::string path = folder_ + "/" + std::string(kJournalName);
  const std::string fresh = path + ".new";
  platform::UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return;
  std::string text;
  for (const std::string& id : order_) {
    text += id;
    text += '\n';
  }
  const bool ok = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() == 0;
  if (ok && ::rename(fresh.c_str(), path.c_str()) == 0) {
    journalLines_ = order_.size();
    journalEndsOpen_ = false;
  } else {
    ::unlink(fresh.c_str());
  }
}

TakeLedger& TakeLedger::ForFolder(const std::string& folder) {
  static std::mutex registryMutex;
  static std::map<std::string, std::unique_ptr<TakeLedger>> registry;
  std::lock_guard lock(registryMutex);
  auto& ledger = registry[folder];
  if (!ledger) ledger = std::make_unique<TakeLedger>(folder);
  return *ledger;
}

}  // namespace orvane::takes
