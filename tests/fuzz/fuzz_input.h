// A small reader over a fuzzer's input bytes, and the invariant check the
// targets share. Kept free of libFuzzer's headers, so that the targets also
// build with g++ for the corpus replay of the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/codec_params.h"

namespace wbmlt::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] std::size_t remaining() const { return size_; }

  // 0 once the input is used up.
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }

  // Two bytes, low byte first, as a 16-bit word of the files.
  std::int16_t word() {
    const unsigned lo = byte();
    const unsigned hi = byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }

  // Copies n bytes (fewer if the input ends; the rest is 0).
  void bytes(void* out, std::size_t n) {
    const std::size_t k = n < size_ ? n : size_;
    if (k > 0) std::memcpy(out, data_, k);
    if (k < n) std::memset(static_cast<std::uint8_t*>(out) + k, 0, n - k);
    data_ += k;
    size_ -= k;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// One of the 21 bit rates, 16000 + 800 * (b mod 21).
inline int bit_rate_from(std::uint8_t b) {
  constexpr int kRates = (kMaxBitRate - kMinBitRate) / kBitRateStep + 1;
  return kMinBitRate + kBitRateStep * (b % kRates);
}

// A broken invariant: say which and stop so that the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "invariant broken: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

#define WBMLT_FUZZ_CHECK(cond, ...)                                     \
  do {                                                                  \
    if (!(cond)) ::wbmlt::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

}  // namespace wbmlt::fuzz
