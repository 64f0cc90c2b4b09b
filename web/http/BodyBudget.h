// One budget for the request bodies held in memory at once, shared by every connection: past it a
// request is asked to come back later, so parallel large bodies cannot grow the process unbounded.
// A body counts what has arrived of it, not what its header claims, and one client (a ClientKey)
// holds at most its cap of the budget, so a client that claims much and sends little keeps no one
// else out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace web {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : total_(bytes) {}

  std::size_t total() const { return total_; }

  // The most one client may hold for bodies of up to `limit` bytes: a quarter of the budget, or one
  // body of the largest size when that is more, up to half (a phone's longest recording must fit
  // even in the smallest budget, and the other half stays for everyone else).
  std::size_t ClientCap(std::size_t limit) const {
    return std::max(total_ / 4, std::min(limit, total_ / 2));
  }

  // One body's part of the budget, given back when it ends (it may outlive the server).
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        Release();
        budget_ = std::move(other.budget_);
        client_ = std::move(other.client_);
        bytes_ = std::exchange(other.bytes_, 0);
        cap_ = other.cap_;
      }
      return *this;
    }
    ~Share() { Release(); }

    // Whether `more` bytes beyond this share would fit now, in the budget and in the client's cap.
    bool Fits(std::size_t more) const {
      std::lock_guard lock(budget_->mutex_);
      return budget_->FitsLocked(client_, more, cap_);
    }
    // Grows the share to `bytes` in all; false (and unchanged) when that does not fit.
    bool GrowTo(std::size_t bytes) {
      if (bytes <= bytes_) return true;
      std::lock_guard lock(budget_->mutex_);
      if (!budget_->FitsLocked(client_, bytes - bytes_, cap_)) return false;
      budget_->used_ += bytes - bytes_;
      budget_->perClient_[client_] += bytes - bytes_;
      bytes_ = bytes;
      return true;
    }

   private:
    friend class BodyBudget;
    void Release() {
      if (!budget_) return;
      {
        std::lock_guard lock(budget_->mutex_);
        budget_->used_ -= bytes_;
        auto it = budget_->perClient_.find(client_);
        if (it != budget_->perClient_.end() && (it->second -= bytes_) == 0) budget_->perClient_.erase(it);
      }
      budget_.reset();
      bytes_ = 0;
    }
    std::shared_ptr<BodyBudget> budget_;
    std::string client_;
    std::size_t bytes_ = 0;
    std::size_t cap_ = 0;
  };

  // An empty share for one body of `client` whose route accepts up to `limit` bytes.
  static Share Open(const std::shared_ptr<BodyBudget>& budget, std::string client, std::size_t limit) {
    Share s;
    s.budget_ = budget;
    s.client_ = std::move(client);
    s.cap_ = budget->ClientCap(limit);
    return s;
  }

  // What `client` holds now.
  std::size_t HeldBy(const std::string& client) const {
    std::lock_guard lock(mutex_);
    const auto it = perClient_.find(client);
    return it == perClient_.end() ? 0 : it->second;
  }
  std::size_t Used() const {
    std::lock_guard lock(mutex_);
    return used_;
  }

 private:
  bool FitsLocked(const std::string& client, std::size_t more, std::size_t cap) const {
    if (more > total_ - used_) return false;
    const auto it = perClient_.find(client);
    const std::size_t held = it == perClient_.end() ? 0 : it->second;
    return more <= cap && held <= cap - more;
  }

  const std::size_t total_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
  std::unordered_map<std::string, std::size_t> perClient_;
};

// A quarter of `memory`, between 256 MiB (four of the largest events) and 1 GiB.
std::size_t BodyBudgetFor(std::uint64_t memory);
// The budget for this machine's memory.
std::size_t DefaultBodyBudget();

}  // namespace web
