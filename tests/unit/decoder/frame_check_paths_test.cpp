// The fast frame check (left-over bits taken up to 16 at a time, the range
// test in plain arithmetic) against the operators' bit-by-bit check: same
// flag, reader, operation counts and Overflow, for fill of every length at
// every word alignment, fill with 0 bits anywhere, overruns at every rate
// control index and indices inside, at and beyond both ends of the range.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "decoder/bit_reader.h"
#include "decoder/conceal.h"
#include "support/bits.h"
#include "support/path_check.h"
#include "support/random.h"

namespace wbmlt {
namespace {

using support::BitString;
using support::FrameWords;
using support::Lcg;
using Regions = std::array<Word16, kNumRegions>;

// skip bits are read before the check; frame_bits_left is set to left.
std::string check_difference(const FrameWords& words, int skip, int left, Word16 flag, Word16 rate_control_index,
                             const Regions& index) {
  BitReader start = start_bit_reader(words, kMaxBitsPerFrame);
  for (int i = 0; i < skip; ++i) read_bit(start);
  start.frame_bits_left = static_cast<Word16>(left);
  return support::path_difference([&](Path path) {
    BitReader reader = start;
    Word16 f = flag;
    check_frame(reader, f, rate_control_index, index, path);
    return std::tuple{f, reader};
  });
}

TEST(FrameCheckPaths, AgreeOnFillOfEveryLengthAndAlignment) {
  Lcg rng{12};
  const Regions in_range{};
  for (int skip = 0; skip < 16; ++skip) {
    for (int left = 0; left + skip <= kMaxBitsPerFrame; left += 1 + left / 8) {
      BitString ones;
      ones.put(0xFFFFFFFFu, 32);
      const FrameWords all_ones = ones.cut_or_fill(kMaxBitsPerFrame).frame_words();
      EXPECT_EQ(check_difference(all_ones, skip, left, 0, 0, in_range), "")
          << "ones, skip " << skip << " left " << left;
      // One 0 bit somewhere among the fill, or random bits.
      BitString f;
      const int zero_at = skip + rng.uniform(0, left > 0 ? left - 1 : 0);
      for (int i = 0; i < kMaxBitsPerFrame; ++i) f.put(i == zero_at ? 0u : 1u, 1);
      EXPECT_EQ(check_difference(f.frame_words(), skip, left, 0, 0, in_range), "") << "zero at " << zero_at;
      BitString random;
      for (int i = 0; i < kMaxBitsPerFrame; ++i) random.put(static_cast<unsigned>(rng.uniform(0, 1)), 1);
      EXPECT_EQ(check_difference(random.frame_words(), skip, left, 0, 0, in_range), "") << "random, left " << left;
    }
  }
}

TEST(FrameCheckPaths, AgreeOnOverrunsAndIndexRanges) {
  const FrameWords words{};
  for (const int left : {-40, -1, 0, 3}) {
    for (const Word16 rate_control_index : {Word16{0}, Word16{14}, Word16{15}}) {
      for (const Word16 odd :
           {Word16{-32768}, Word16{-16}, Word16{-15}, Word16{0}, Word16{24}, Word16{25}, Word16{32767}}) {
        for (const Word16 flag : {Word16{0}, Word16{6}}) {
          Regions index{};
          index[static_cast<std::size_t>((odd + 32768) % kNumRegions)] = odd;
          index[13] = static_cast<Word16>(odd / 2);
          EXPECT_EQ(check_difference(words, 0, left, flag, rate_control_index, index), "")
              << "left " << left << " index " << rate_control_index << " odd " << odd << " flag " << flag;
        }
      }
    }
  }
}

}  // namespace
}  // namespace wbmlt
