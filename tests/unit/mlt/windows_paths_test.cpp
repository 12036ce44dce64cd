// The windows' fast paths against their operator paths: the analysis's fold,
// magnitude search and scaling, and the synthesis's descaling and
// overlap-add give the same values, state, Overflow and operation counts, on
// silence, on noise of every amplitude (every scale shift), on dense frames
// (the shift of -1) and on full-scale frames whose window pairs saturate.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "mlt/analysis.h"
#include "mlt/synthesis.h"
#include "mlt_test_util.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using mlt_test::Frame;
using support::Lcg;
using Half = std::array<Word16, kHalfFrame>;

std::string fold_difference(const Frame& previous, const Frame& next) {
  return support::path_difference([&](Path path) {
    Frame prev = previous;
    Frame folded{};
    const Word16 shift = fold_and_scale(next, prev, folded, path);
    return std::tuple{folded, prev, shift};
  });
}

std::string overlap_difference(const Frame& time_values, const Half& overlap, Word16 shift) {
  return support::path_difference([&](Path path) {
    Frame t = time_values;
    Half old = overlap;
    Frame out{};
    descale_and_overlap(t, old, out, shift, path);
    return std::tuple{out, old};
  });
}

Frame constant(Word16 v) {
  Frame f;
  f.fill(v);
  return f;
}

// Alternating full scale: w1 x1 and w2 x2 of a window pair have the same
// sign, so that the pairs near the window's middle saturate.
Frame alternating(Word16 first) {
  Frame f;
  for (int i = 0; i < kFrameSize; ++i) f[static_cast<std::size_t>(i)] = i % 2 == 0 ? first : negate(first);
  return f;
}

TEST(WindowPaths, FoldAgreesOnNoiseOfEveryAmplitude) {
  Lcg rng{31};
  // From silence (shift 9) through every shift to full scale.
  for (int amplitude : {0, 1, 3, 50, 437, 438, 900, 2000, 4000, 8000, 14000, 20000, 32767}) {
    for (int trial = 0; trial < 10; ++trial) {
      const Frame previous = mlt_test::random_frame(rng, -amplitude, amplitude);
      const Frame next = mlt_test::random_frame(rng, -amplitude, amplitude);
      EXPECT_EQ(fold_difference(previous, next), "") << "amplitude " << amplitude << " trial " << trial;
    }
  }
}

TEST(WindowPaths, FoldAgreesOnDenseAndFullScaleFrames) {
  const struct {
    const char* name;
    Frame previous, next;
  } cases[] = {
      {"constant full scale", constant(32767), constant(-32768)},
      {"alternating full scale", alternating(32767), alternating(-32768)},
      {"mixed", alternating(-32768), constant(32767)},
      {"dense mid-level", constant(20000), constant(-20000)},
      // Louder toward the end: the largest magnitude grows again and again,
      // within blocks and across them.
      {"rising", constant(0),
       [] {
         Frame f;
         for (int i = 0; i < kFrameSize; ++i)
           f[static_cast<std::size_t>(i)] = static_cast<Word16>(i % 2 ? 90 * i : -90 * i);
         return f;
       }()},
      {"one spike", constant(0),
       [] {
         Frame f = constant(0);
         f[200] = kMin16;
         return f;
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_difference(c.previous, c.next), "") << c.name;
}

TEST(WindowPaths, OverlapAgreesAtEveryShift) {
  Lcg rng{57};
  for (int shift = -1; shift <= 15; ++shift) {
    for (int amplitude : {0, 100, 5000, 16384, 32767}) {
      const Frame t = mlt_test::random_frame(rng, -amplitude, amplitude);
      Half old;
      for (Word16& v : old) v = static_cast<Word16>(rng.uniform(-amplitude, amplitude));
      EXPECT_EQ(overlap_difference(t, old, static_cast<Word16>(shift)), "")
          << "shift " << shift << " amplitude " << amplitude;
    }
  }
}

// Full scale saturates the window pairs (and at a shift of -1 the doubling);
// shifts outside -1..15 take the operators on both paths.
TEST(WindowPaths, OverlapAgreesWhereItSaturates) {
  Half loud;
  for (int m = 0; m < kHalfFrame; ++m) loud[static_cast<std::size_t>(m)] = m % 2 == 0 ? kMax16 : kMin16;
  for (const Word16 shift : std::array<Word16, 5>{-2, -1, 0, 1, 16}) {
    EXPECT_EQ(overlap_difference(alternating(kMax16), loud, shift), "") << "shift " << shift;
    EXPECT_EQ(overlap_difference(constant(kMin16), loud, shift), "") << "shift " << shift;
    EXPECT_EQ(overlap_difference(constant(kMax16), Half{}, shift), "") << "shift " << shift;
  }
}

}  // namespace
}  // namespace wbmlt
