// The pseudo-random generators of the tests, tools and benchmarks, the same
// numbers on every platform: a 32-bit linear congruential generator for
// anything new, and the xorshift generator that the noise test signal and
// the operator sweeps were drawn from (their pinned results depend on it).
#pragma once

#include <cstdint>

namespace wbmlt::support {

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
  // Uniform in lo..hi (inclusive), from the top 16 bits; hi - lo < 2^16.
  int uniform(int lo, int hi) {
    return lo + static_cast<int>((next() >> 16) % static_cast<std::uint32_t>(hi - lo + 1));
  }
};

struct Xorshift32 {
  std::uint32_t state;  // never 0
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in -amplitude..amplitude.
  std::int32_t uniform(std::int32_t amplitude) {
    const std::uint64_t span = 2 * static_cast<std::uint64_t>(amplitude) + 1;
    return static_cast<std::int32_t>((next() * span) >> 32) - amplitude;
  }
};

}  // namespace wbmlt::support
