// The quantizer's fast coefficient loop against the operators: same code,
// same vector indices, same counts and flags, in every category at every
// power index the encoder uses (including those whose multiplier wraps), on
// coefficients from silence to full scale.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "encoder/quantize.h"
#include "support/path_check.h"
#include "support/random.h"

namespace wbmlt {
namespace {

TEST(QuantizePaths, FastLoopMatchesTheOperators) {
  support::Lcg rng{31337};
  for (Word16 category = 0; category <= kLastCodedCategory; ++category) {
    for (Word16 power_index = 19; power_index <= 40; ++power_index) {
      for (int amplitude : {0, 3, 40, 500, 4000, 32767}) {
        for (int trial = 0; trial < 4; ++trial) {
          std::array<Word16, kCoefsPerRegion> x;
          for (Word16& v : x) v = static_cast<Word16>(rng.uniform(-amplitude, amplitude));
          if (trial == 3) x[static_cast<std::size_t>(rng.uniform(0, kCoefsPerRegion - 1))] = kMin16;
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
