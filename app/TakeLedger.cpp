#include "app/TakeLedger.h"

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

namespace orvane::takes {
namespace {

// A file name as the journal may name it: no folder part, no blank, no line break.
bool IsJournalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == ' ' || c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
  std::ifstream in(JournalPath(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    ++journalLines_;
    journalEndsOpen_ = in.eof();  // getline stopped at the end, not at a newline
    // A line cut short by a crash is skipped.
    if (!journalEndsOpen_) Read(line);
  }
}

std::string TakeLedger::JournalPath() const { return folder_ + "/" + std::string(kJournalName); }

void TakeLedger::Read(const std::string& line) {
  if (IsTakeId(line)) {
    Remember(line);
    named_.erase(line);
    return;
  }
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return;
  std::string id = line.substr(0, blank);
  std::string name = line.substr(blank + 1);
  if (IsTakeId(id) && IsJournalName(name)) named_[std::move(id)] = std::move(name);
}

bool TakeLedger::Knows(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return known_.count(std::string(id)) != 0;
}

bool TakeLedger::StoreOnce(std::string_view id, const std::function<void()>& store) {
  return StoreOnce(id, [&](const Announce&) { store(); });
}

bool TakeLedger::StoreOnce(std::string_view idView, const std::function<void(const Announce&)>& store) {
  const std::string id(idView);
  std::unique_lock lock(mutex_);
  // Two pages may send the same take at once (two tabs after a restart): one stores, the other
  // waits for the outcome instead of writing a second file.
  settled_.wait(lock, [&] { return storing_.count(id) == 0; });
  if (known_.count(id) != 0) return false;
  if (auto it = named_.find(id); it != named_.end()) {
    // Killed after the journal named the file: the file decides whether the take arrived.
    struct stat st {};
    if (::lstat((folder_ + "/" + it->second).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      named_.erase(it);
      Remember(id);
      Append(id);
      return false;
    }
  }
  storing_.insert(id);
  lock.unlock();
  try {
    store([&](const std::string& path) { Named(id, path); });
  } catch (...) {
    lock.lock();
    storing_.erase(id);
    settled_.notify_all();
    throw;
  }
  lock.lock();
  storing_.erase(id);
  named_.erase(id);
  Remember(id);
  Append(id);
  settled_.notify_all();
  return true;
}

void TakeLedger::Named(const std::string& id, const std::string& path) {
  const std::string name = BaseName(path);
  if (!IsJournalName(name)) return;
  std::lock_guard lock(mutex_);
  named_[id] = name;
  Append(id + " " + name);
}

void TakeLedger::Remember(const std::string& id) {
  if (!known_.insert(id).second) return;
  order_.push_back(id);
  if (order_.size() > capacity_) {
    known_.erase(order_.front());
    order_.pop_front();
  }
}

void TakeLedger::Append(const std::string& entry) {
  if (journalLines_ >= 2 * capacity_) {
    Compact();
    // The rewritten journal holds the stored ids and the names in waiting, the new one included.
    if (journalLines_ < 2 * capacity_) return;
  }
  const std::string path = JournalPath();
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  // Without the journal the id is still known until the server stops; a restart may store it
  // again.
  if (!fd) {
    platform::Log("take journal " + path + " cannot be opened: " + std::generic_category().message(errno));
    return;
  }
  std::string line = journalEndsOpen_ ? "\n" : "";
  line += entry;
  line += '\n';
  if (!platform::WriteAll(fd.get(), line) || ::fdatasync(fd.get()) != 0) {
    platform::Log("take journal " + path + " cannot be written: " + std::generic_category().message(errno));
    journalEndsOpen_ = true;  // part of the line may be there: the next one starts afresh
    return;
  }
  journalLines_ += journalEndsOpen_ ? 2 : 1;
  journalEndsOpen_ = false;
}

// Rewrites the journal with the ids still remembered, through a file that replaces it whole.
void TakeLedger::Compact() {
  const std::string path = JournalPath();
  const std::string fresh = path + ".new";
  platform::UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) {
    platform::Log("take journal " + fresh + " cannot be made: " + std::generic_category().message(errno));
    return;
  }
  std::string text;
  for (const std::string& id : order_) {
    text += id;
    text += '\n';
  }
  for (const auto& [id, name] : named_) {
    text += id + " " + name;
    text += '\n';
  }
  const bool ok = platform::WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() == 0;
  if (ok && ::rename(fresh.c_str(), path.c_str()) == 0) {
    journalLines_ = order_.size() + named_.size();
    journalEndsOpen_ = false;
  } else {
    platform::Log("take journal " + path + " cannot be rewritten: " + std::generic_category().message(errno));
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
