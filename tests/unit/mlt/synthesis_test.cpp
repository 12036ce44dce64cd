#include "mlt/synthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "mlt/analysis.h"
#include "mlt/dct4.h"
#include "mlt/synthesis.h"
#include "mlt_test_util.h"

namespace wbmlt {
namespace {

using mlt_test::Frame;
using mlt_test::random_frame;
using mlt_test::two_tone;
using support::Lcg;
using Half = std::array<Word16, kHalfFrame>;

// Analysis, then synthesis without quantization: the output is the input one
// frame later, at unit gain, up to rounding noise that grows with the level
// (a larger signal is scaled up less before the transform). Measured: 3.8 to
// 4.1 units RMS at 3000, 7.1 to 11.8 at 10000.
TEST(SynthesizeFrame, RoundTripReproducesTheInputOneFrameLater) {
  struct Case {
    double amplitude;  // of each of the two tones
    double f1, f2;
    double max_rms_noise;
  };
  const Case cases[] = {
      {3000, 523, 659, 4.5},   {3000, 300, 2000, 4.5},   {3000, 1800, 2400, 4.5},
      {10000, 523, 659, 15.0}, {10000, 300, 2000, 15.0}, {10000, 1800, 2400, 15.0},
  };
  constexpr int kFrames = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.amplitude) + " at " + std::to_string(c.f1) + " and " + std::to_string(c.f2) + " Hz");
    const std::vector<Word16> input = two_tone(c.amplitude, c.f1, c.f2, kFrames);
    Frame previous{};
    Half overlap{};
    std::vector<Word16> output(input.size());
    for (int f = 0; f < kFrames; ++f) {
      Frame samples;
      std::copy_n(input.begin() + f * kFrameSize, kFrameSize, samples.begin());
      Frame coefficients;
      const Word16 shift = analyze_frame(samples, previous, coefficients);
      Frame out;
      synthesize_frame(coefficients, overlap, out, shift);
      std::copy(out.begin(), out.end(), output.begin() + f * kFrameSize);
    }
    // Compared with the input delayed by a frame; the first frame out
    // completes the silence before the input.
    double error = 0;
    double first_frame_error = 0;
    double cross = 0;
    double power = 0;
    for (std::size_t n = 0; n < output.size(); ++n) {
      const double x = n < kFrameSize ? 0 : input[n - kFrameSize];
      error += (output[n] - x) * (output[n] - x);
      if (n < kFrameSize) first_frame_error += (output[n] - x) * (output[n] - x);
      cross += output[n] * x;
      power += x * x;
    }
    EXPECT_LE(std::sqrt(error / static_cast<double>(output.size())), c.max_rms_noise);
    EXPECT_LE(std::sqrt(first_frame_error / kFrameSize), c.max_rms_noise) << "first frame";
    EXPECT_NEAR(cross / power, 1.0, 0.001) << "gain";
  }
}

// All-zero coefficients leave the output offsets of dct4_synthesis, scaled
// down by the shift and windowed: a few tens at shift 0, a few units from
// shift 5 on.
TEST(SynthesizeFrame, ZeroCoefficientsLeaveTheScaledOutputOffsets) {
  struct Case {
    Word16 shift;
    int min_peak, max_peak;
  };
  for (const Case& c : {Case{0, 10, 60}, Case{5, 0, 3}, Case{9, 0, 3}}) {
    Half overlap{};
    Frame out;
    for (int frame = 0; frame < 2; ++frame) {  // the second frame also overlaps the kept half
      synthesize_frame(Frame{}, overlap, out, c.shift);
      int peak = 0;
      for (Word16 v : out) peak = std::max(peak, std::abs(v));
      EXPECT_GE(peak, c.min_peak) << "shift " << c.shift << ", frame " << frame;
      EXPECT_LE(peak, c.max_peak) << "shift " << c.shift << ", frame " << frame;
    }
  }
}

// The scaling is undone by a floor-rounded right shift for positive shifts
// and a saturating left shift for negative ones: the result is the same as
// time values already scaled, at shift 0. The kept half is the scaled
// second half.
TEST(SynthesizeFrame, UndoesTheScalingBeforeTheOverlap) {
  struct Case {
    int value;
    Word16 shift;
    int scaled;
  };
  const Case cases[] = {
      {1001, 1, 500},     {-1001, 1, -501},     {7, 9, 0}, {-7, 9, -1}, {1000, -1, 2000},
      {20000, -1, 32767}, {-20000, -2, -32768},
  };
  Lcg rng{9};
  const Frame kept_random = random_frame(rng, -20000, 20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " at shift " + std::to_string(c.shift));
    Frame time_values;
    time_values.fill(static_cast<Word16>(c.value));
    Frame scaled_values;
    scaled_values.fill(static_cast<Word16>(c.scaled));
    Half overlap;
    std::copy_n(kept_random.begin(), kHalfFrame, overlap.begin());
    Half scaled_overlap = overlap;
    Frame out;
    Frame scaled_out;
    descale_and_overlap(time_values, overlap, out, c.shift);
    descale_and_overlap(scaled_values, scaled_overlap, scaled_out, 0);
    EXPECT_EQ(out, scaled_out);
    EXPECT_EQ(overlap, scaled_overlap);
    EXPECT_TRUE(std::all_of(overlap.begin(), overlap.end(), [&](Word16 v) { return v == c.scaled; }));
  }
}

// Full-scale time values over a full-scale kept half overflow the window
// sum of the first half; it saturates instead of wrapping.
TEST(SynthesizeFrame, LargeWindowSumsSaturate) {
  for (int value : {32767, -32768}) {
    Frame time_values;
    time_values.fill(static_cast<Word16>(value));
    Half overlap;
    overlap.fill(static_cast<Word16>(value));
    Frame out;
    descale_and_overlap(time_values, overlap, out, 0);
    for (int m = 0; m < kHalfFrame; ++m) EXPECT_EQ(out[m], value) << "sample " << m;
  }
}

// The golden frames through analysis and synthesis, then coefficient frames
// that analysis does not make (broadband at shift -1, where the doubled time
// values saturate, and at shift 5): a checksum of all output samples pins
// every bit of the synthesis side.
TEST(SynthesizeFrame, GoldenFrames) {
  struct CoefficientFrame {
    Frame coefficients;
    Word16 shift;
  };
  std::vector<CoefficientFrame> frames;
  Frame previous{};
  for (const Frame& f : mlt_test::golden_frames()) {
    CoefficientFrame c;
    c.shift = analyze_frame(f, previous, c.coefficients);
    frames.push_back(c);
  }
  Lcg rng{77};
  frames.push_back({random_frame(rng, -3000, 3000), -1});
  frames.push_back({random_frame(rng, -300, 300), 5});
  Half overlap{};
  std::uint32_t checksum = mlt_test::kFnvStart;
  for (const CoefficientFrame& c : frames) {
    Frame out;
    synthesize_frame(c.coefficients, overlap, out, c.shift);
    for (Word16 v : out) checksum = mlt_test::fnv1a(checksum, v);
  }
  EXPECT_EQ(checksum, 2756887304u);
}

}  // namespace
}  // namespace wbmlt
