// The fast envelope reading (code words found on bits looked at ahead)
// against the operators' walk one bit at a time: same indices, amplitudes,
// scale shift, reader, operation counts and flags, for every code word of
// every region at every word alignment, on random frames, and where the
// frame's end comes within 16 bits so that the walk one bit at a time takes
// over partway.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "decoder/bit_reader.h"
#include "decoder/envelope_decode.h"
#include "support/bits.h"
#include "support/path_check.h"
#include "support/random.h"

namespace wbmlt {
namespace {

using support::BitString;
using support::FrameWords;
using support::Lcg;

// skip bits are read before the envelope; frame_bits_left is set to left.
std::string envelope_difference(const FrameWords& words, int skip, int left) {
  BitReader start = start_bit_reader(words, kMaxBitsPerFrame);
  for (int i = 0; i < skip; ++i) read_bit(start);
  start.frame_bits_left = static_cast<Word16>(left);
  return support::path_difference([&](Path path) {
    std::array<Word16, kNumRegions> amplitude{};
    std::array<Word16, kNumRegions> index{};
    Word16 scale_shift = 99;
    BitReader reader = start;
    read_envelope(reader, amplitude, index, scale_shift, path);
    return std::tuple{amplitude, index, scale_shift, reader};
  });
}

void random_bits(BitString& f, Lcg& rng, int total) {
  while (f.size() < total) f.put(rng.uniform(0, 1), 1);
}

// Every power_diff_code word of every region, behind 0 to 15 bits and
// between random code words of the other regions.
TEST(EnvelopePaths, AgreeOnEveryCodeWordAtEveryAlignment) {
  Lcg rng{77};
  for (int region = 1; region < kNumRegions; ++region) {
    for (int symbol = 0; symbol < kNumPowerDiffSymbols; ++symbol) {
      const int skip = rng.uniform(0, 15);
      BitString f;
      random_bits(f, rng, skip);
      f.put(rng.uniform(0, 31), kRegion0PowerBits);
      for (int r = 1; r < kNumRegions; ++r) f.power_diff(r, r == region ? symbol : rng.uniform(0, 23));
      random_bits(f, rng, kMaxBitsPerFrame);
      EXPECT_EQ(envelope_difference(f.frame_words(), skip, kMaxBitsPerFrame - skip), "")
          << "region " << region << " symbol " << symbol;
    }
  }
}

// Arbitrary bits (damaged frames: indices far outside the amplitude table)
// and frames of all zeros and all ones, at the frame sizes of every rate.
TEST(EnvelopePaths, AgreeOnArbitraryFrames) {
  Lcg rng{5};
  for (int bits = 320; bits <= kMaxBitsPerFrame; bits += 16) {
    for (int trial = 0; trial < 20; ++trial) {
      BitString f;
      random_bits(f, rng, kMaxBitsPerFrame);
      EXPECT_EQ(envelope_difference(f.frame_words(), 0, bits), "") << bits << " bits, trial " << trial;
    }
  }
  FrameWords zeros{};
  FrameWords ones;
  ones.fill(-1);
  for (const int skip : {0, 1, 11, 16, 17}) {
    EXPECT_EQ(envelope_difference(zeros, skip, 320 - skip), "") << "zeros, skip " << skip;
    EXPECT_EQ(envelope_difference(ones, skip, 320 - skip), "") << "ones, skip " << skip;
  }
}

// Fewer frame bits left than the envelope's: the regions within 16 bits of
// the end are walked one bit at a time (the counter runs below 0, as the
// operators let it).
TEST(EnvelopePaths, AgreeNearTheFrameEnd) {
  Lcg rng{9};
  for (const int left : {-3, 0, 5, 15, 16, 17, 20, 31, 40, 60, 100}) {
    for (int trial = 0; trial < 10; ++trial) {
      BitString f;
      random_bits(f, rng, kMaxBitsPerFrame);
      const int skip = rng.uniform(0, 20);
      EXPECT_EQ(envelope_difference(f.frame_words(), skip, left), "") << left << " bits left, trial " << trial;
    }
  }
}

}  // namespace
}  // namespace wbmlt
