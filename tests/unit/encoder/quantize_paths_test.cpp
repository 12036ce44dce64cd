// The quantizer's plain coefficient loop against the operators: same code,
// same vector indices, same counts and Overflow, in every category at every
// power index the encoder uses (including those whose multiplier wraps), on
// coefficients from silence to full scale.
#include "encoder/quantize_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

struct Result {
  Word16 bits = 0;
  std::array<UWord32, kStoreWordsPerRegion> store{};
  std::array<Word16, kMaxVectorsPerRegion> indices{};
  OpTally counts{};
  int overflow = 0;
};

Result quantize(Word16 category, Word16 power_index, const std::array<Word16, kCoefsPerRegion>& x, QuantizePath path,
                int overflow_before) {
  Result r;
  Overflow = overflow_before;
  const OpTally before = op_tally;
  r.bits = quantize_region_path(category, power_index, x, r.store, r.indices.data(), path);
  for (std::size_t i = 0; i < kNumOpSlots; ++i) r.counts.n[i] = op_tally.n[i] - before.n[i];
  r.overflow = Overflow;
  return r;
}

TEST(QuantizePaths, PlainLoopMatchesTheOperators) {
  std::uint32_t state = 31337;
  const auto next = [&state](int lo, int hi) {
    state = state * 1664525u + 1013904223u;
    return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  for (Word16 category = 0; category <= 6; ++category) {
    for (Word16 power_index = 19; power_index <= 40; ++power_index) {
      for (int amplitude : {0, 3, 40, 500, 4000, 32767}) {
        for (int trial = 0; trial < 4; ++trial) {
          std::array<Word16, kCoefsPerRegion> x;
          for (Word16& v : x) v = static_cast<Word16>(next(-amplitude, amplitude));
          if (trial == 3) x[static_cast<std::size_t>(next(0, kCoefsPerRegion - 1))] = kMin16;
          for (int overflow_before : {0, 1}) {
            const Result plain = quantize(category, power_index, x, QuantizePath::plain, overflow_before);
            const Result ops = quantize(category, power_index, x, QuantizePath::operators, overflow_before);
            const std::string what = "category " + std::to_string(category) + " power_index " +
                                     std::to_string(power_index) + " amplitude " + std::to_string(amplitude) +
                                     " trial " + std::to_string(trial);
            EXPECT_EQ(plain.bits, ops.bits) << what;
            EXPECT_EQ(plain.store, ops.store) << what;
            EXPECT_EQ(plain.indices, ops.indices) << what;
            EXPECT_EQ(plain.counts.n, ops.counts.n) << what;
            EXPECT_EQ(plain.overflow, ops.overflow) << what;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace wbmlt
