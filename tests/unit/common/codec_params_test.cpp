#include "common/codec_params.h"

#include <gtest/gtest.h>

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

// The decoder splits vector indices with the basic operator mult; it must
// give floor(v / (top_level + 1)) for every index of every category
// (195 -> 13 in category 0, 624 -> 124 in category 3).
TEST(CodecParams, LevelReciprocalSplitsEveryVectorIndex) {
  for (int c = 0; c < kNumCategories; ++c) {
    const int base = top_level[c] + 1;
    int indices = 1;
    for (int j = 0; j < coefs_per_vector[c]; ++j) indices *= base;
    for (int v = 0; v < indices; ++v) {
      ASSERT_EQ(mult(static_cast<Word16>(v), level_reciprocal[c]), v / base) << "category " << c << " index " << v;
    }
  }
  EXPECT_EQ(mult(195, level_reciprocal[0]), 13);
  EXPECT_EQ(mult(624, level_reciprocal[3]), 124);
}

}  // namespace
}  // namespace wbmlt
