#include "decoder/coefficients.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "support/bits.h"

namespace wbmlt {
namespace {

using Regions = std::array<Word16, kNumRegions>;
using Region = std::array<Word16, kCoefsPerRegion>;

TEST(ExpandVectorIndex, SplitsEveryIndexOfEveryCategoryIntoItsDigits) {
  for (int c = 0; c < kNumCodedCategories; ++c) {
    const int base = top_level[c] + 1;
    for (int index = 0; index < kVectorIndices[c]; ++index) {
      std::array<Word16, kMaxCoefsPerVector> k;
      k.fill(-1);
      const Word16 count = expand_vector_index(static_cast<Word16>(index), k, static_cast<Word16>(c));
      int recomposed = 0;
      int nonzero = 0;
      for (int j = 0; j < coefs_per_vector[c]; ++j) {
        ASSERT_GE(k[j], 0);
        ASSERT_LE(k[j], top_level[c]) << "category " << c << " index " << index;
        recomposed = recomposed * base + k[j];
        nonzero += k[j] != 0;
      }
      ASSERT_EQ(recomposed, index) << "category " << c;
      ASSERT_EQ(count, nonzero) << "category " << c << " index " << index;
      for (int j = coefs_per_vector[c]; j < kMaxCoefsPerVector; ++j) ASSERT_EQ(k[j], -1);
    }
  }
  std::array<Word16, kMaxCoefsPerVector> k{};
  EXPECT_EQ(expand_vector_index(624, k, 3), 4);
  EXPECT_EQ(k, (std::array<Word16, 5>{4, 4, 4, 4, 0}));
  EXPECT_EQ(expand_vector_index(1, k, 6), 1);
  EXPECT_EQ(k, (std::array<Word16, 5>{0, 0, 0, 0, 1}));
}

struct Decoded {
  std::array<Word16, kFrameSize> coefs{};
  Regions category{};
  Word16 frame_bits_left = 0;
  int bits_read = 0;
  NoiseGenerator noise;
};

// Decodes `bits` as the region codes of a frame that has `frame_bits` bits
// left for them.
Decoded decode(const support::BitString& bits, int frame_bits, const Regions& category, const Regions& amplitude) {
  Decoded d;
  d.category = category;
  d.coefs.fill(12345);
  const support::FrameWords words = bits.frame_words();
  BitReader reader = start_bit_reader(words, static_cast<Word16>(frame_bits));
  read_region_coefficients(reader, d.noise, amplitude, d.category, d.coefs);
  d.frame_bits_left = reader.frame_bits_left;
  d.bits_read = support::bits_consumed(reader, words);
  for (int i = kCodedCoefs; i < kFrameSize; ++i) EXPECT_EQ(d.coefs[i], 12345) << "coefficient " << i;
  return d;
}

Region region_of(const Decoded& d, int r) {
  Region out;
  std::copy_n(d.coefs.begin() + r * kCoefsPerRegion, kCoefsPerRegion, out.begin());
  return out;
}

// Noise of level L from the first two noise words (2 and 3, bits used from
// bit 0 up; 0 gives -L).
Region start_noise(Word16 level) {
  const std::array<int, kCoefsPerRegion> sign = {-1, 1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 1,  1, -1, -1, -1, -1, -1, -1, -1, -1};
  Region r;
  for (int i = 0; i < kCoefsPerRegion; ++i) r[i] = static_cast<Word16>(sign[i] * level);
  return r;
}

Regions regions(Word16 first, Word16 rest) {
  Regions r;
  r.fill(rest);
  r[0] = first;
  return r;
}

NoiseGenerator advanced(int words) {
  NoiseGenerator n;
  for (int i = 0; i < words; ++i) next_noise_word(n);
  return n;
}

struct NoiseCase {
  Word16 category;
  Word16 level;  // for amplitude 256
};

TEST(ReadRegionCoefficients, FillsSilentRegionsWithNoiseOfTheirCategory) {
  for (const NoiseCase c : {NoiseCase{5, 45}, NoiseCase{6, 64}, NoiseCase{7, 181}}) {
    support::BitString bits;
    if (c.category < 7) {
      for (int v = 0; v < vectors_per_region[c.category]; ++v) bits.vector(c.category, 0);
    }
    const Decoded d = decode(bits, bits.size(), regions(c.category, 7), regions(256, 0));
    EXPECT_EQ(region_of(d, 0), start_noise(c.level)) << "category " << c.category;
    EXPECT_EQ(d.bits_read, bits.size());
    EXPECT_EQ(d.frame_bits_left, 0);
    // Two words for every region of category 5, 6 or 7, amplitude 0 included.
    EXPECT_EQ(d.noise.state, advanced(2 * kNumRegions).state);
    for (int i = kCoefsPerRegion; i < kCodedCoefs; ++i) ASSERT_EQ(d.coefs[i], 0);
  }
}

TEST(ReadRegionCoefficients, NoiseSkipsDecodedValuesWithoutUsingTheirBit) {
  support::BitString bits;
  bits.vector(6, 16).put("0");  // magnitudes 1, 0, 0, 0, 0, sign negative
  for (int v = 1; v < 4; ++v) bits.vector(6, 0);
  const Decoded d = decode(bits, bits.size(), regions(6, 7), regions(256, 0));
  // 256 * 8044 >> 12 = 502; the zeros after it start with the noise word's bit 0.
  const Region want = {-502, -64, 64,  -64, -64, -64, -64, -64, -64, -64,
                       64,   64,  -64, -64, -64, -64, -64, -64, -64, -64};
  EXPECT_EQ(region_of(d, 0), want);
}

TEST(ReadRegionCoefficients, SignBitOfAValueThatReconstructsToZeroPassesToTheNext) {
  support::BitString bits;
  bits.vector(0, 1 * 14 + 2).put("01");  // magnitudes 1, 2
  bits.vector(0, 13).put("1");           // magnitudes 0, 13
  for (int v = 2; v < 10; ++v) bits.vector(0, 0);
  const Decoded d = decode(bits, bits.size(), regions(0, 7), regions(2, 0));
  // 2 * 1606 >> 12 = 0 takes no sign; 2 * 3119 >> 12 = 1 takes the first (0);
  // the second sign bit is read and applies to nothing.
  Region want{};
  want[1] = -1;
  want[3] = 9;  // 2 * 19351 >> 12
  EXPECT_EQ(region_of(d, 0), want);
  EXPECT_EQ(d.bits_read, bits.size());
  EXPECT_EQ(d.frame_bits_left, 0);
  EXPECT_EQ(d.category, regions(0, 7));
}

TEST(ReadRegionCoefficients, RunningOutBeforeACodeWordTurnsTheRestIntoNoise) {
  support::BitString bits;
  for (int v = 0; v < 4; ++v) bits.vector(6, 0);
  const int region0_bits = bits.size();
  bits.vector(6, 0).vector(6, 0);  // region 1's first vectors, beyond the frame
  Regions category = regions(6, 3);
  category[1] = 6;
  const Decoded d = decode(bits, region0_bits, category, regions(256, 256));

  EXPECT_EQ(d.bits_read, region0_bits);
  EXPECT_EQ(d.frame_bits_left, -1);  // the mark of running out
  // The regions after the one that ran out become category 7.
  Regions want = regions(6, 7);
  want[1] = 6;
  EXPECT_EQ(d.category, want);
  // Region 1 is now wholly noise at the category 7 level (181 for 256).
  for (Word16 v : region_of(d, 1)) EXPECT_EQ(v == 181 || v == -181, true) << v;
  EXPECT_EQ(d.noise.state, advanced(2 * kNumRegions).state);
}

TEST(ReadRegionCoefficients, ExactEndOfTheLastCodedRegionIsNotRunningOut) {
  support::BitString bits;
  bits.vector(6, 1).put("1");
  for (int v = 1; v < 4; ++v) bits.vector(6, 0);
  Regions category;
  category.fill(7);
  category[13] = 6;
  const Decoded d = decode(bits, bits.size(), category, regions(0, 256));
  EXPECT_EQ(d.frame_bits_left, 0);
  EXPECT_EQ(d.category, category);
  EXPECT_EQ(d.coefs[13 * kCoefsPerRegion + 4], 502);
}

// A code word that fits, followed by sign bits that do not: the code word is
// consumed, its sign bits are not read, and the region becomes noise.
TEST(ReadRegionCoefficients, SignBitsThatDoNotFitAreNotRead) {
  const int index = 0b11100;  // magnitudes 1, 1, 1, 0, 0: three sign bits
  for (int left : {0, 1, 2}) {
    support::BitString bits;
    bits.vector(6, index);
    const int code_bits = bits.size();
    bits.put("111");
    const Decoded d = decode(bits, code_bits + left, regions(6, 6), regions(256, 0));
    EXPECT_EQ(d.bits_read, code_bits) << left << " bits left";
    EXPECT_EQ(d.frame_bits_left, left - 1) << left << " bits left";
    EXPECT_EQ(d.category, regions(6, 7)) << left << " bits left";
    EXPECT_EQ(region_of(d, 0), start_noise(181)) << left << " bits left";
  }
}

}  // namespace
}  // namespace wbmlt
