// One budget for the request bodies held in memory at once, shared by every connection: past it a
// request is asked to come back later, so parallel large bodies cannot grow the process unbounded.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace web {

class BodyBudget {
 public:
  explicit BodyBudget(std::size_t bytes) : total_(bytes) {}

  // A part of the budget, given back when it ends (it may outlive the server).
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept {
      if (this != &other) {
        Release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
      }
      return *this;
    }
    ~Share() { Release(); }
    explicit operator bool() const { return budget_ != nullptr; }

   private:
    friend class BodyBudget;
    void Release() {
      if (budget_) budget_->used_.fetch_sub(bytes_, std::memory_order_relaxed);
      budget_.reset();
      bytes_ = 0;
    }
    std::shared_ptr<BodyBudget> budget_;
    std::size_t bytes_ = 0;
  };

  // `bytes` of the budget, or an empty share when they do not fit beside the shares out.
  static Share Take(const std::shared_ptr<BodyBudget>& budget, std::size_t bytes) {
    std::size_t used = budget->used_.load(std::memory_order_relaxed);
    do {
      if (bytes > budget->total_ - used) return {};
    } while (!budget->used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    Share s;
    s.budget_ = budget;
    s.bytes_ = bytes;
    return s;
  }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> used_{0};
};

// A quarter of the machine's memory, between 128 MiB (two of the largest events) and 1 GiB.
std::size_t DefaultBodyBudget();

}  // namespace web
