// The transform's fast path against its operator path: same outputs, the
// same operation counts, Overflow and Carry afterwards, on inputs that keep
// every stage below its bound, inputs that put some core blocks or rotation
// stages above it, and inputs that saturate.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "mlt/dct4.h"
#include "mlt_test_util.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using mlt_test::Frame;
using support::Lcg;

// Both variants on one input; each path starts from a copy of it (the
// analysis leaves its input changed, which must agree too).
void compare_paths(const Frame& input, const std::string& what) {
  EXPECT_EQ(support::path_difference([&](Path path) {
              Frame in = input;
              Frame out{};
              dct4_analysis(in, out, path);
              return std::tuple{out, in};
            }),
            "")
      << "analysis, " << what;
  EXPECT_EQ(support::path_difference([&](Path path) {
              Frame out{};
              dct4_synthesis(input, out, path);
              return out;
            }),
            "")
      << "synthesis, " << what;
}

// Uniform noise of growing amplitude: the small ones keep every stage below
// its bound, the middle ones put some core blocks and rotation stages above
// it (synthesis core blocks from about 5600, analysis ones from about
// 15700 after the butterflies' gain or loss), the large ones saturate the
// synthesis butterflies and the output limiting.
TEST(Dct4Paths, MatchesTheOperatorsOnNoiseOfEveryAmplitude) {
  Lcg rng{12345};
  for (int amplitude : {0, 1, 40, 300, 700, 1500, 3000, 6000, 12000, 20000, 32767}) {
    for (int trial = 0; trial < 20; ++trial) {
      compare_paths(mlt_test::random_frame(rng, -amplitude, amplitude),
                    "amplitude " + std::to_string(amplitude) + " trial " + std::to_string(trial));
    }
  }
}

// Quiet frames with a few loud values: most core blocks stay below the bound
// while the ones the loud values reach do not.
TEST(Dct4Paths, MatchesTheOperatorsWhenOnlySomeBlocksAreLoud) {
  Lcg rng{777};
  for (int trial = 0; trial < 200; ++trial) {
    Frame f = mlt_test::random_frame(rng, -200, 200);
    const int spikes = rng.uniform(1, 4);
    for (int s = 0; s < spikes; ++s) {
      f[static_cast<std::size_t>(rng.uniform(0, kFrameSize - 1))] = static_cast<Word16>(rng.uniform(-32768, 32767));
    }
    compare_paths(f, "spiky trial " + std::to_string(trial));
  }
}

// Extremes: constant full scale, alternating full scale, and frames whose
// last pair saturates (or does not) in the additions that leave Overflow.
TEST(Dct4Paths, MatchesTheOperatorsAtFullScale) {
  struct Case {
    const char* name;
    Word16 even, odd;
  };
  const std::array<Case, 7> cases{{{"all 32767", 32767, 32767},
                                   {"all -32768", -32768, -32768},
                                   {"alternating", 32767, -32768},
                                   {"alternating reversed", -32768, 32767},
                                   {"-1 and -32768", -1, -32768},
                                   {"32767 and 0", 32767, 0},
                                   {"0 and -32768", 0, -32768}}};
  for (const Case& c : cases) {
    Frame f;
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = i % 2 == 0 ? c.even : c.odd;
    compare_paths(f, c.name);
    Frame tail_only{};
    tail_only[kFrameSize - 2] = c.even;
    tail_only[kFrameSize - 1] = c.odd;
    compare_paths(tail_only, std::string(c.name) + " in the last pair only");
  }
}

}  // namespace
}  // namespace wbmlt
