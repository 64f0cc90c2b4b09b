#pragma once
// The process-wide pseudo-random generator: seeded from a high-resolution clock at first use,
// re-seeded by Randomize(). Safe to use from any thread.
#include <cstdint>

namespace platform {

// Seeds the generator again from the clock (the web layer calls it when a session opens).
void Randomize();
// A uniform whole number from 0 to range - 1; 0 when range is 0.
std::uint32_t RandomRange(std::uint32_t range);

}  // namespace platform
