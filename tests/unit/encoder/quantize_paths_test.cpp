// The quantizer's fast coefficient loop against the operators: same code,
// same vector indices, same counts and flags, in every category at every
// power index the encoder uses (including those whose multiplier wraps), on
// coefficients from silence to full scale.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "encoder/quantize.h"
#include "tests/support/path_check.h"

namespace wbmlt {
namespace {

TEST(QuantizePaths, FastLoopMatchesTheOperators) {
  std::uint32_t state = 31337;
  const auto next = [&state](int lo, int hi) {
    state = state * 1664525u + 1013904223u;
    return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  for (Word16 category = 0; category <= kLastCodedCategory; ++category) {
    for (Word16 power_index = 19; power_index <= 40; ++power_index) {
      for (int amplitude : {0, 3, 40, 500, 4000, 32767}) {
        for (int trial = 0; trial < 4; ++trial) {
          std::array<Word16, kCoefsPerRegion> x;
          for (Word16& v : x) v = static_cast<Word16>(next(-amplitude, amplitude));
          if (trial == 3) x[static_cast<std::size_t>(next(0, kCoefsPerRegion - 1))] = kMin16;
          EXPECT_EQ(support::path_difference([&](Path path) {
                      std::array<UWord32, kStoreWordsPerRegion> store{};
                      std::array<Word16, kMaxVectorsPerRegion> indices{};
                      const Word16 bits = quantize_region(category, power_index, x, store, indices.data(), path);
                      return std::tuple{bits, store, indices};
                    }),
                    "")
              << "category " << category << " power_index " << power_index << " amplitude " << amplitude << " trial "
              << trial;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wbmlt
