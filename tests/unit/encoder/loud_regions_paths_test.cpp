// The scaling of loud regions on its fast path against the operators: the
// same indices, coefficients, flags and counts for shifts from none to
// beyond the 32-bit range, full-scale coefficients, and indices whose first
// sub saturates, in the last region (where it decides Overflow) and
// elsewhere.
#include <gtest/gtest.h>

#include <array>
#include <tuple>

#include "basic_op/basic_op.h"
#include "encoder/encode_frame.h"
#include "support/path_check.h"
#include "support/random.h"

namespace wbmlt {
namespace {

using Indices = std::array<Word16, kNumRegions>;

TEST(LoudRegionPaths, FastScalingMatchesTheOperators) {
  const Indices cases[] = {
      {30, 35, 39, 40, 24, 19, 33, 37, 38, 40, 39, 20, 21, 22},               // none loud
      {41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54},               // shifts 1 to 7
      {60, 61, 70, 71, 72, 73, 100, 32767, 1000, 16383, 41, 40, 73, 32767},   // shifts up to 16364
      {41, 45, 50, 40, 39, -1, 0, -32729, -32730, 60, 41, 48, 55, -32768},    // last sub saturates
      {-32768, -32767, -32740, 41, 48, 55, 62, 69, 76, 83, 90, 97, 104, 42},  // saturates, last loud
  };
  support::Lcg rng{2718};
  for (const Indices& indices : cases) {
    for (const int amplitude : {1, 300, 32767}) {
      std::array<Word16, kFrameSize> coefficients;
      for (Word16& c : coefficients) c = static_cast<Word16>(rng.uniform(-amplitude, amplitude));
      if (amplitude == 32767) {
        coefficients[0] = kMin16;
        coefficients[19] = kMax16;
        coefficients[279] = kMin16;
      }
      EXPECT_EQ(support::path_difference([&](Path path) {
                  Indices i = indices;
                  auto c = coefficients;
                  scale_loud_regions(i, c, path);
                  return std::tuple{i, c};
                }),
                "")
          << "indices from " << indices[0] << ", amplitude " << amplitude;
    }
  }
}

}  // namespace
}  // namespace wbmlt
