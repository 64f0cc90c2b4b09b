#include "platform/Random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace platform {
namespace {

std::uint64_t ClockSeed() {
  return static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

struct Generator {
  std::mutex mutex;
  std::mt19937_64 engine{ClockSeed()};
};

Generator& TheGenerator() {
  static Generator generator;
  return generator;
}

}  // namespace

void Randomize() {
  Generator& g = TheGenerator();
  std::lock_guard lock(g.mutex);
  // Mixed with the old state so that two sessions opened in the same clock tick still differ.
  g.engine.seed(ClockSeed() ^ g.engine());
}

std::uint32_t RandomRange(std::uint32_t range) {
  if (range == 0) return 0;
  Generator& g = TheGenerator();
  std::uniform_int_distribution<std::uint32_t> dist(0, range - 1);
  std::lock_guard lock(g.mutex);
  return dist(g.engine);
}

}  // namespace platform
