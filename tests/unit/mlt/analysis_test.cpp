#include "mlt/analysis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mlt/dct4.h"
#include "mlt/dct4_tables.h"
#include "mlt_test_util.h"

namespace wbmlt {
namespace {

using mlt_test::Frame;
using mlt_test::random_frame;
using support::Lcg;

// A previous frame whose fold gives folded[m] = target[m] for m = 0..159
// (the new frame is then silent): prev[159 - m] and prev[160 + m] both take
// the value v for which round(2 * (w[159 - m] + w[160 + m]) * v / 2^16) is
// the target.
Frame previous_folding_to(const std::array<int, kHalfFrame>& target) {
  Frame prev{};
  for (int m = 0; m < kHalfFrame; ++m) {
    const std::int64_t twice_w = 2 * (analysis_window[159 - m] + analysis_window[160 + m]);
    // Smallest v with floor((twice_w * v + 2^15) / 2^16) >= target.
    const std::int64_t v = (65536LL * target[m] - 32768 + twice_w - 1) / twice_w;
    EXPECT_EQ((twice_w * v + 32768) >> 16, target[m]) << m;
    EXPECT_LE(v, 32767) << m;
    prev[159 - m] = static_cast<Word16>(v);
    prev[160 + m] = static_cast<Word16>(v);
  }
  return prev;
}

struct Analyzed {
  Word16 shift;
  Frame coefficients;
};

Analyzed analyze(const Frame& new_samples, Frame previous) {
  Analyzed a;
  a.shift = analyze_frame(new_samples, previous, a.coefficients);
  return a;
}

// A folded maximum alone (one nonzero folded value) picks the shift of its
// range; the +1 below 438 moves the lower boundaries.
TEST(AnalyzeFrame, ShiftFollowsTheFoldedMaximum) {
  struct Case {
    int max;
    int shift;
  };
  const Case cases[] = {
      {0, 9},    {1, 9},    {53, 9},   {54, 8},    {108, 8},   {109, 7},   {217, 7},  {218, 6},
      {436, 6},  {437, 5},  {438, 5},  {874, 5},   {875, 4},   {1749, 4},  {1750, 3}, {3499, 3},
      {3500, 2}, {6999, 2}, {7000, 1}, {13999, 1}, {14000, 0}, {18316, 0},
  };
  for (const Case& c : cases) {
    std::array<int, kHalfFrame> folded{};
    folded[100] = c.max;
    EXPECT_EQ(analyze(Frame{}, previous_folding_to(folded)).shift, c.shift) << "max " << c.max;
  }
}

// Dense frames, where the summed magnitude over 128 exceeds the maximum,
// take one shift less; equality is not enough.
TEST(AnalyzeFrame, DenseFramesTakeOneShiftLess) {
  struct Case {
    std::string name;
    int count;  // folded values equal to the maximum
    int max;
    int shift;
  };
  const Case cases[] = {
      {"128 equal values: sum / 128 equals the maximum", 128, 1000, 4},
      {"129 equal values", 129, 1000, 3},
      {"129 equal values just below the top range", 129, 13999, 0},
      {"129 equal values in the top range", 129, 14000, -1},
  };
  for (const Case& c : cases) {
    std::array<int, kHalfFrame> folded{};
    for (int m = 0; m < c.count; ++m) folded[m] = c.max;
    EXPECT_EQ(analyze(Frame{}, previous_folding_to(folded)).shift, c.shift) << c.name;
  }

  // Full-scale noise in both frames folds into values whose mean magnitude
  // is well above 0.4 times their maximum: the values are halved.
  Lcg rng{3};
  Frame prev;
  Frame next;
  for (Word16& v : prev) v = (rng.next() >> 31) != 0 ? 32767 : -32768;
  for (Word16& v : next) v = (rng.next() >> 31) != 0 ? 32767 : -32768;
  EXPECT_EQ(analyze(next, prev).shift, -1) << "full-scale noise";
}

TEST(AnalyzeFrame, SilenceGivesTheTransformOfZeros) {
  const Analyzed a = analyze(Frame{}, Frame{});
  EXPECT_EQ(a.shift, 9);
  Frame zeros{};
  Frame expected;
  dct4_analysis(zeros, expected);
  EXPECT_EQ(a.coefficients, expected);
}

TEST(AnalyzeFrame, ReplacesThePreviousFrameAndKeepsTheNewOne) {
  Lcg rng{5};
  const Frame new_samples = random_frame(rng, -32768, 32767);
  Frame previous = random_frame(rng, -32768, 32767);
  const Frame new_copy = new_samples;
  Frame coefficients;
  analyze_frame(new_samples, previous, coefficients);
  EXPECT_EQ(previous, new_samples);
  EXPECT_EQ(new_samples, new_copy);
}

// Nine generated frames through analyze_frame from the initial state: the
// shifts and a checksum of all coefficients pin every bit of the analysis
// side.
TEST(AnalyzeFrame, GoldenFrames) {
  Frame previous{};
  std::vector<int> shifts;
  std::uint32_t checksum = mlt_test::kFnvStart;
  for (const Frame& f : mlt_test::golden_frames()) {
    Frame coefficients;
    const Word16 shift = analyze_frame(f, previous, coefficients);
    shifts.push_back(shift);
    checksum = mlt_test::fnv1a(checksum, shift);
    for (Word16 c : coefficients) checksum = mlt_test::fnv1a(checksum, c);
  }
  EXPECT_EQ(shifts, (std::vector<int>{9, 9, 3, 0, -1, 0, 1, 1, 3}));
  EXPECT_EQ(checksum, 1787177963u);
}

}  // namespace
}  // namespace wbmlt
