#include "encoder/quantize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <random>

#include "common/code_tables.h"
#include "encoder/encoder_tables.h"
#include "support/bits.h"

namespace wbmlt {
namespace {

using support::BitString;
using Region = std::array<Word16, kCoefsPerRegion>;
using Store = std::array<UWord32, kStoreWordsPerRegion>;

constexpr UWord32 kUntouched = 0xA5A5A5A5u;

struct Coded {
  Word16 bits = 0;
  Store store{};
};

Coded code(int category, int power_index, const Region& region) {
  Coded c;
  c.store.fill(kUntouched);
  c.bits = quantize_region(static_cast<Word16>(category), static_cast<Word16>(power_index), region, c.store);
  return c;
}

Region leading(std::initializer_list<Word16> values) {
  Region r{};
  int n = 0;
  for (Word16 v : values) r[n++] = v;
  return r;
}

// ceil(bits / 32) words written, the others untouched.
void expect_words_written(const Coded& c) {
  const int written = (c.bits + 31) / 32;
  for (int w = written; w < kStoreWordsPerRegion; ++w) {
    EXPECT_EQ(c.store[w], kUntouched) << "store word " << w << " of a " << c.bits << "-bit code";
  }
}

TEST(QuantizeRegion, WorkedExample) {
  const Coded c = code(6, 30, leading({20, 0, -12}));
  EXPECT_EQ(c.bits, 11);
  EXPECT_EQ(c.store[0], 0x6EE00000u);
  expect_words_written(c);
}

// Category 6 at power index 30: multiplier 1448, dead zone below 12; any
// larger magnitude still codes as 1 with its sign bit.
TEST(QuantizeRegion, DeadZoneAndTopLevel) {
  struct Case {
    Word16 x;
    Word16 bits;
    UWord32 word;  // vector 0 (index 0 or 16, sign) followed by three index-0 vectors
  };
  const Case cases[] = {
      {11, 4, 0xF0000000u},  {-11, 4, 0xF0000000u},   {12, 8, 0x1F000000u},     {-12, 8, 0x17000000u},
      {100, 8, 0x1F000000u}, {32767, 8, 0x1F000000u}, {-32767, 8, 0x17000000u}, {-32768, 8, 0x17000000u},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "coefficient " << k.x);
    const Coded c = code(6, 30, leading({k.x}));
    EXPECT_EQ(c.bits, k.bits);
    EXPECT_EQ(c.store[0], k.word);
    expect_words_written(c);
  }
}

// Category 3 at power index 40 has multiplier 128: magnitude 1 starts at 157.
TEST(QuantizeRegion, StepAtHighPowerIndex) {
  const Coded zero = code(3, 40, Region{});
  EXPECT_EQ(code(3, 40, leading({156, 0, -156, 0, 0, 156})).store, zero.store);
  const Coded one = code(3, 40, leading({157}));
  EXPECT_EQ(one.bits, vector_code_lengths[3][125] + 1 + 4 * vector_code_lengths[3][0]);
}

// In the finest categories at low power indices the multiplier wraps to its
// low 16 bits. Where it wraps positive (27129, category 0 at 19..24) it is
// used as it is: 2 quantizes to 1. Where it wraps negative, every magnitude
// counts as 0, however large the coefficient.
TEST(QuantizeRegion, WrappedMultiplier) {
  EXPECT_EQ(code(0, 24, leading({2, 0, -2})).store, code(0, 24, leading({1, 0, -1})).store);
  EXPECT_NE(code(0, 27, leading({2, 0, -2})).store, code(0, 27, leading({1, 0, -1})).store);

  const Region small = {1, -1, 2, -2, 1, 2, -1, -2, 1, 0, 0, 1, 2, 2, -2, -2, 1, 1, -1, -1};
  const Region large = {1, -2, 32767, -32768, 30000, -30000, 2, 1, 0, -1, 1000, -1000, 893, -894, 5, -5, 2, -2, 1, -1};
  const struct {
    int category;
    int power_index;
  } negative[] = {{0, 25}, {0, 26}, {1, 19}, {1, 24}, {1, 25}, {1, 26}, {2, 19}, {2, 24}};
  for (const auto& n : negative) {
    for (const Region& region : {small, large}) {
      SCOPED_TRACE(::testing::Message() << "category " << n.category << " power index " << n.power_index);
      const Coded c = code(n.category, n.power_index, region);
      // Ten vectors of index 0, the one-bit code word 1, and no sign bits.
      EXPECT_EQ(c.bits, 10);
      EXPECT_EQ(c.store[0], 0xFFC00000u);
      expect_words_written(c);
    }
  }
}

// Category 0 at power index 40 (multiplier 362): 91·m quantizes to m.
TEST(QuantizeRegion, CodeOfExactly64BitsFillsTwoWords) {
  const Region region = leading({0, 1183, 0, -1183, 0, 1183, 0, 1183, 0, 182, 0, -91});
  BitString expected;
  const int magnitudes[] = {13, 13, 13, 13, 2, 1, 0, 0, 0, 0};
  const bool positive[] = {true, false, true, true, true, false};
  for (int v = 0; v < 10; ++v) {
    const int index = magnitudes[v];  // (0, m)
    expected.put(static_cast<UWord16>(vector_code_words[0][index]), vector_code_lengths[0][index]);
    if (magnitudes[v] != 0) expected.put(positive[v] ? 1 : 0, 1);
  }
  ASSERT_EQ(expected.size(), 64) << "the code lengths of (0, m) in category 0 have changed";
  const Coded c = code(0, 40, region);
  EXPECT_EQ(c.bits, 64);
  EXPECT_EQ(c.store[0], expected.words(32)[0]);
  EXPECT_EQ(c.store[1], expected.words(32)[1]);
  expect_words_written(c);
}

// Ten vectors of magnitudes (13, 13): code word 4473 of length 14, signs 1, 0.
TEST(QuantizeRegion, LoudRegionInCategory0) {
  Region region;
  for (int n = 0; n < kCoefsPerRegion; ++n) region[n] = n % 2 == 0 ? 1875 : -1875;
  const Coded c = code(0, 40, region);
  EXPECT_EQ(c.bits, 160);
  for (int w = 0; w < 5; ++w) EXPECT_EQ(c.store[w], 0x45E645E6u) << "word " << w;
  expect_words_written(c);
}

// Reads the store back with the decoder's trees: the walk must use exactly
// the bits returned, every sign bit must match its coefficient's sign, and
// the last word must be zero below the code.
TEST(QuantizeRegion, StoreParsesBackInEveryCategory) {
  std::mt19937 rng(99);
  for (int category = 0; category <= 6; ++category) {
    for (int power_index = kMinScaledPowerIndex; power_index <= kMaxScaledPowerIndex; ++power_index) {
      for (int trial = 0; trial < 20; ++trial) {
        Region region;
        const double scale = std::exp2((power_index - 24) / 2.0) * (0.5 + trial / 10.0);
        std::normal_distribution<double> gauss(0.0, scale);
        for (Word16& x : region) x = static_cast<Word16>(std::clamp(std::round(gauss(rng)), -32768.0, 32767.0));
        const Coded c = code(category, power_index, region);
        SCOPED_TRACE(::testing::Message()
                     << "category " << category << " power index " << power_index << " trial " << trial);
        expect_words_written(c);
        auto bit = [&](int i) { return (c.store[i / 32] >> (31 - i % 32)) & 1u; };
        int pos = 0;
        const int n = coefs_per_vector[category];
        const int radix = top_level[category] + 1;
        for (int v = 0; v < vectors_per_region[category]; ++v) {
          int node = 0;
          Word16 entry;
          do {
            ASSERT_LT(pos, c.bits);
            entry = vector_tree[category][node][bit(pos++)];
            node = entry;
          } while (entry > 0);
          int index = -entry;
          int digits[kMaxCoefsPerVector];
          for (int j = n - 1; j >= 0; --j) {
            digits[j] = index % radix;
            index /= radix;
          }
          for (int j = 0; j < n; ++j) {
            if (digits[j] == 0) continue;
            ASSERT_LT(pos, c.bits);
            const Word16 x = region[v * n + j];
            ASSERT_NE(x, 0);
            EXPECT_EQ(bit(pos++), x > 0 ? 1u : 0u) << "vector " << v << " coefficient " << j;
          }
        }
        EXPECT_EQ(pos, c.bits);
        if (c.bits % 32 != 0) {
          EXPECT_EQ(c.store[c.bits / 32] << (c.bits % 32), 0u);
        }
      }
    }
  }
}

TEST(EncoderTables, RmsReciprocalFollowsItsFormula) {
  for (int i = 0; i < kNumPowerIndices; ++i) {
    const double v = std::floor(std::pow(2.0, (54 - i) / 2.0) + 0.5);
    EXPECT_EQ(rms_reciprocal[i], static_cast<Word16>(std::min(32767.0, v))) << "entry " << i;
  }
}

}  // namespace
}  // namespace wbmlt
