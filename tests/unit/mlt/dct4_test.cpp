#include "mlt/dct4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "mlt/dct4_tables.h"
#include "mlt_test_util.h"

namespace wbmlt {
namespace {

using mlt_test::Frame;
using mlt_test::random_frame;
using mlt_test::RealFrame;
using mlt_test::reference_dct4;
using support::Lcg;

constexpr double kAnalysisGain = 1.0 / 160.0;
// Halving first stage, core 0.9, five rotations of 2 * 18427 / 32768.
const double kSynthesisGain = 0.5 * 0.9 * std::pow(18427.0 / 16384.0, 5);

Frame analysis_of(Frame input) {
  Frame out;
  dct4_analysis(input, out);
  return out;
}

Frame synthesis_of(const Frame& input) {
  Frame out;
  dct4_synthesis(input, out);
  return out;
}

TEST(Dct4, ZeroInputGivesTheOffsetsOnly) {
  // Analysis: the input offsets alone leave 43 outputs of +1 or -1, the
  // first at 27 (so none among the first 20), and zeros elsewhere.
  const Frame a = analysis_of(Frame{});
  int nonzero = 0;
  int first = -1;
  for (int k = 0; k < kFrameSize; ++k) {
    EXPECT_LE(std::abs(a[k]), 1) << "coefficient " << k;
    if (a[k] != 0) {
      ++nonzero;
      if (first < 0) first = k;
    }
  }
  EXPECT_EQ(nonzero, 43);
  EXPECT_EQ(first, 27);

  // Synthesis: the first stage halves the 0/1 offsets away, so only the
  // output offsets remain.
  EXPECT_EQ(synthesis_of(Frame{}), synthesis_output_offsets);
}

TEST(Dct4, AnalysisLeavesItsInputPlusOffsetsSynthesisLeavesItsInput) {
  Lcg rng{7};
  Frame input = random_frame(rng, -32768, 32767);
  // Saturate where the offsets push full-scale values outward.
  for (int i = 0; i < kFrameSize; ++i) {
    if (analysis_input_offsets[i] > 0 && i % 3 == 0) input[i] = 32767;
    if (analysis_input_offsets[i] < 0 && i % 3 == 1) input[i] = -32768;
  }
  Frame scratch = input;
  Frame out;
  dct4_analysis(scratch, out);
  for (int i = 0; i < kFrameSize; ++i) {
    const int expected = std::clamp(input[i] + analysis_input_offsets[i], -32768, 32767);
    EXPECT_EQ(scratch[i], expected) << "input " << i;
  }

  const Frame before = input;
  dct4_synthesis(input, out);
  EXPECT_EQ(input, before);
}

double snr_db(const Frame& y, const RealFrame& ref) {
  double signal = 0;
  double noise = 0;
  for (int k = 0; k < kFrameSize; ++k) {
    signal += ref[k] * ref[k];
    noise += (y[k] - ref[k]) * (y[k] - ref[k]);
  }
  return 10 * std::log10(signal / noise);
}

// Least-squares gain of y against the reference.
double fitted_gain(const Frame& y, const RealFrame& ref) {
  double yr = 0;
  double rr = 0;
  for (int k = 0; k < kFrameSize; ++k) {
    yr += y[k] * ref[k];
    rr += ref[k] * ref[k];
  }
  return yr / rr;
}

Frame impulses(std::initializer_list<std::pair<int, int>> at) {
  Frame x{};
  for (auto [i, v] : at) x[i] = static_cast<Word16>(v);
  return x;
}

// Both variants against the direct O(N^2) transform at their nominal gains.
TEST(Dct4, MatchesTheDirectTransform) {
  struct Case {
    std::string name;
    bool synthesis;
    Frame input;
    double min_snr_db;
  };
  Lcg rng{11};
  Frame signs{};
  for (Word16& v : signs) v = (rng.next() >> 31) != 0 ? 32767 : -32768;
  Frame tone{};
  for (int n = 0; n < kFrameSize; ++n) tone[n] = static_cast<Word16>(std::lround(20000 * std::cos(0.3 * n)));
  const Case cases[] = {
      // The analysis input is the folded, scaled frame (at most 27998 after
      // scaling). Full-scale values of random sign pass the halving stages
      // without saturating; a 16-bit sum there would clip half the pairs.
      {"analysis, noise up to 27998", false, random_frame(rng, -27998, 27998), 62},
      {"analysis, noise up to 2000", false, random_frame(rng, -2000, 2000), 40},
      {"analysis, tone", false, tone, 60},
      {"analysis, full-scale random signs", false, signs, 65},
      // The synthesis input is MLT coefficients: broadband noise stays small,
      // single large coefficients are a tone.
      {"synthesis, noise up to 1000", true, random_frame(rng, -1000, 1000), 56},
      {"synthesis, three large coefficients", true, impulses({{3, 20000}, {100, -12000}, {250, 9000}}), 58},
      // The first pair's difference 8192 - (-32768) is taken in 32 bits; a
      // 16-bit difference would saturate to a quarter less.
      {"synthesis, first pair (8192, -32768)", true, impulses({{0, 8192}, {1, -32768}}), 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double gain = c.synthesis ? kSynthesisGain : kAnalysisGain;
    const RealFrame ref = reference_dct4(c.input, gain);
    const Frame y = c.synthesis ? synthesis_of(c.input) : analysis_of(c.input);
    EXPECT_GE(snr_db(y, ref), c.min_snr_db);
    EXPECT_NEAR(fitted_gain(y, ref), 1.0, 0.001);
  }
}

// The first synthesis stage takes sum and difference in 32 bits before
// halving. In pair 1 (offsets 0, 0) the pairs (-32768, -32768) and
// (-32767, -32768) then both give the sum -32768 and the difference 0, and
// so the same transform; a 16-bit negation of -32768 would make the first
// difference -1. The pair (-32766, -32768) gives another sum.
TEST(Dct4, SynthesisFirstStageIsExactForMinus32768) {
  ASSERT_EQ(synthesis_first_stage_offsets[2], 0);
  ASSERT_EQ(synthesis_first_stage_offsets[3], 0);
  const auto pair_one = [](int a) { return impulses({{2, a}, {3, -32768}}); };
  EXPECT_EQ(synthesis_of(pair_one(-32768)), synthesis_of(pair_one(-32767)));
  EXPECT_NE(synthesis_of(pair_one(-32767)), synthesis_of(pair_one(-32766)));
}

// Inputs of dct4_synthesis whose butterfly stages 0..stages-1 end in targets
// a and b, which may differ only in their first entries: each stage is
// undone in turn. A later stage's (sum, difference) pair needs sum and
// difference of equal parity; where they are not, the difference is raised
// by one in both targets (it is the same in both).
std::pair<Frame, Frame> synthesis_inputs_reaching(std::array<int, kFrameSize> a, std::array<int, kFrameSize> b,
                                                  int stages) {
  for (int s = stages - 1; s >= 0; --s) {
    const int len = kFrameSize >> s;
    std::array<int, kFrameSize> a_src{};
    std::array<int, kFrameSize> b_src{};
    int p = 0;
    for (int j = 0; j < kFrameSize; j += len) {
      for (int m = 0; m < len / 2; ++m, ++p) {
        const int front = j + m;
        const int back = j + len - 1 - m;
        if (s > 0 && (a[front] + a[back]) % 2 != 0) {
          ++a[back];
          ++b[back];
        }
        EXPECT_TRUE(s == 0 || (b[front] + b[back]) % 2 == 0) << "targets of different parity";
        for (auto [t, src] : {std::pair{&a, &a_src}, std::pair{&b, &b_src}}) {
          const int sum = (*t)[front];
          const int diff = (*t)[back];
          if (s == 0) {
            // sum = floor((x0 + z0 + x1) / 2), diff = floor((x0 + z1 - x1) / 2)
            const int u = 2 * sum - synthesis_first_stage_offsets[2 * p];
            int v = 2 * diff - synthesis_first_stage_offsets[2 * p + 1];
            if ((u - v) % 2 != 0) ++v;
            (*src)[2 * p] = (u + v) / 2;
            (*src)[2 * p + 1] = (u - v) / 2;
          } else {
            (*src)[2 * p] = (sum + diff) / 2;
            (*src)[2 * p + 1] = (sum - diff) / 2;
          }
        }
      }
    }
    a = a_src;
    b = b_src;
  }
  std::pair<Frame, Frame> inputs;
  for (int i = 0; i < kFrameSize; ++i) {
    EXPECT_TRUE(a[i] >= -32768 && a[i] < 32767 && b[i] >= -32768 && b[i] < 32767) << i;
    inputs.first[i] = static_cast<Word16>(a[i]);
    inputs.second[i] = static_cast<Word16>(b[i]);
  }
  return inputs;
}

// Targets for the input of a stage: zeros except its first pair.
std::array<int, kFrameSize> first_pair(int a, int b) {
  std::array<int, kFrameSize> t{};
  t[0] = a;
  t[1] = b;
  return t;
}

// Butterfly stages 1 to 4 of the synthesis add without halving and saturate:
// a stage whose first pair is (16384 + d, 16383 + d) gives the same sum,
// 32767, and the same difference, 1, as one whose pair is (16384, 16383),
// so the two whole transforms agree. Half as large, the sums differ, and so
// do the transforms, which shows that the constructed inputs reach the stage.
TEST(Dct4, SynthesisStagesOneToFourSaturate) {
  for (int stage = 1; stage <= 4; ++stage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    const int d = 1 << stage;  // keeps the pairs' parities through the stages before
    const auto [over, top] =
        synthesis_inputs_reaching(first_pair(16384 + d, 16383 + d), first_pair(16384, 16383), stage);
    EXPECT_EQ(synthesis_of(over), synthesis_of(top));
    const auto [half_over, half_top] =
        synthesis_inputs_reaching(first_pair(8192 + d, 8191 + d), first_pair(8192, 8191), stage);
    EXPECT_NE(synthesis_of(half_over), synthesis_of(half_top));
  }
}

// In those stages the difference adds the negated second value, and the
// negation of -32768 saturates to 32767: the pair (-1, -32768) gives the
// sum -32768 and the difference 32766, exactly as (-1, -32767) does.
TEST(Dct4, SynthesisDifferenceNegatesMinus32768To32767) {
  const auto [low, next] = synthesis_inputs_reaching(first_pair(-1, -32768), first_pair(-1, -32767), 1);
  EXPECT_EQ(synthesis_of(low), synthesis_of(next));
  const auto [a, b] = synthesis_inputs_reaching(first_pair(-1, -32767), first_pair(-1, -32766), 1);
  EXPECT_NE(synthesis_of(a), synthesis_of(b));
}

}  // namespace
}  // namespace wbmlt
