/*
 * Tests how a frame is judged and what is then played in place of a bad one. check_frame turns the
 * bits left over, an overrun and the index range into a flag; conceal_frame acts on such a flag.
 * The ConcealFrame tests hand the same saved coefficients and shift to successive calls, so the
 * order of the calls decides what comes out.
 */
#include "decoder/conceal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "support/bits.h"

namespace wbmlt {
namespace {

using Regions = std::array<Word16, kNumRegions>;
using Coefs = std::array<Word16, kFrameSize>;

struct CheckCase {
  const char* name;
  int frame_bits_left;    // as left by the coefficient decoding
  const char* left_over;  // the bits still in the frame
  Word16 rate_control_index;
  Word16 odd_index;  // placed in region 5; 0 is in range
  // Sum of the faults found: 1 for a 0 among the fill, 2 for an overrun with a rate control index
  // below 15, 4 for an index outside -15..24. Fill 101 with index 25 gives 1 + 4 = 5.
  Word16 want_flag;
};

class CheckFrame : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFrame, JudgesFillOverrunAndIndexRange) {
  const auto& c = GetParam();
  support::BitString bits;
  bits.put(c.left_over);
  const support::FrameWords words = bits.frame_words();
  // The left-over bits stand at the start of the words, so the count can be set directly, even to
  // -1 for an overrun.
  BitReader reader = start_bit_reader(words, static_cast<Word16>(c.frame_bits_left));
  Regions index{};
  index[5] = c.odd_index;
  Word16 flag = 0;
  check_frame(reader, flag, c.rate_control_index, index);
  EXPECT_EQ(flag, c.want_flag);
  // The counter keeps its value although the bits are read: with 20 left over, 20 are consumed and
  // it still says 20.
  EXPECT_EQ(reader.frame_bits_left, c.frame_bits_left);
  // The bits left over are read, and no more.
  EXPECT_EQ(support::bits_consumed(reader, words), std::max(c.frame_bits_left, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckFrame,
    ::testing::Values(CheckCase{"fill_all_ones", 20, "11111111111111111111", 0, 0, 0},
                      CheckCase{"fill_with_a_zero", 20, "11111111111111110111", 0, 0, 1},
                      CheckCase{"no_fill", 0, "", 0, 0, 0}, CheckCase{"overrun_below_15", -1, "", 14, 0, 2},
                      CheckCase{"overrun_at_15", -1, "", 15, 0, 0},
                      // Sign bits cut with 2 bits left leave 1 bit that is judged as fill.
                      CheckCase{"cut_sign_bits_judged_as_fill", 1, "0", 15, 0, 1},
                      CheckCase{"lowest_index", 0, "", 0, -15, 0}, CheckCase{"highest_index", 0, "", 0, 24, 0},
                      CheckCase{"index_below_range", 0, "", 0, -16, 4}, CheckCase{"index_above_range", 0, "", 0, 25, 4},
                      CheckCase{"damaged_index", 0, "", 0, 167, 4}, CheckCase{"overrun_and_index", -1, "", 3, -163, 6},
                      CheckCase{"fill_and_index", 3, "101", 0, 25, 5}),
    [](const auto& test) { return std::string(test.param.name); });

Coefs ramp(int start) {
  Coefs c;
  for (int i = 0; i < kFrameSize; ++i) c[i] = static_cast<Word16>(start + i);
  return c;
}

TEST(ConcealFrame, GoodBadBadGood) {
  Coefs saved{};
  for (int i = kCodedCoefs; i < kFrameSize; ++i) saved[i] = 777;  // never touched
  Word16 saved_shift = 0;

  struct Step {
    Word16 flag;
    int start;  // coefficients on entry: ramp(start)
    Word16 shift;
  };
  const Coefs first = ramp(100);
  const Coefs fourth = ramp(-500);
  // Both bad frames carry coefficients and shifts found in neither good frame, so any that leaked
  // through would show.
  const Step steps[] = {{0, 100, 5}, {1, 2000, 7}, {4, 3000, 8}, {0, -500, 3}};
  std::array<Coefs, 4> out;
  std::array<Word16, 4> shift;
  for (int s = 0; s < 4; ++s) {
    out[s] = ramp(steps[s].start);
    shift[s] = steps[s].shift;
    conceal_frame(steps[s].flag, out[s], shift[s], {saved, saved_shift});
    for (int i = kCodedCoefs; i < kFrameSize; ++i) {
      ASSERT_EQ(out[s][i], 0) << "frame " << s << " coefficient " << i;
      ASSERT_EQ(saved[i], 777);
    }
  }
  for (int i = 0; i < kCodedCoefs; ++i) {
    ASSERT_EQ(out[0][i], first[i]);
    ASSERT_EQ(out[1][i], first[i]) << "the first bad frame repeats the good one";
    ASSERT_EQ(out[2][i], 0) << "a second bad frame is silent";
    ASSERT_EQ(out[3][i], fourth[i]);
    ASSERT_EQ(saved[i], fourth[i]);
  }
  // The first bad frame repeats shift 5 and empties the history, so the second gets 0.
  EXPECT_EQ(shift, (std::array<Word16, 4>{5, 5, 0, 3}));
  EXPECT_EQ(saved_shift, 3);
}

TEST(ConcealFrame, BadFirstFrameIsSilent) {
  Coefs saved{};
  Word16 saved_shift = 0;
  // Runs from 1 upwards and so holds no 0: each 0 expected below must have been written by the
  // call.
  Coefs coefs = ramp(1);
  Word16 shift = 6;
  conceal_frame(kFrameDamaged, coefs, shift, {saved, saved_shift});
  EXPECT_EQ(coefs, Coefs{});
  EXPECT_EQ(shift, 0);
}

}  // namespace
}  // namespace wbmlt
