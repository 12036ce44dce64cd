// The one pseudo-random generator of the tests, tools and benchmarks: a
// 32-bit linear congruential generator, the same numbers on every platform.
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

}  // namespace wbmlt::support
