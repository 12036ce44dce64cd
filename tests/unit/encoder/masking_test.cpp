// The tuned encoder's perceptual weights: they follow the masking model (a
// band far from the loud one weighs more than a band next to it), reflect a
// quiet start before an onset only with the quarters' own thresholds, give
// way to the plain error as its share grows, and stay within 1 .. 2^10.
#include "encoder/masking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "encoder/masking_tables.h"
#include "mlt/analysis.h"
#include "support/signals.h"

namespace wbmlt {
namespace {

using Window = std::array<Word16, kWindowSamples>;
using Weights = std::array<std::int32_t, kCodedCoefs>;

// The weights of the window's frame (its coefficients from the analysis of
// the window's two halves).
Weights weights_of(const Window& window, const MaskingOptions& options = {}) {
  std::array<Word16, kFrameSize> previous;
  std::copy_n(window.begin(), kFrameSize, previous.begin());
  std::array<Word16, kFrameSize> coefficients;
  const Word16 shift = analyze_frame(ConstFrameSpan(window.data() + kFrameSize, kFrameSize), previous, coefficients);
  Weights w;
  perceptual_weights(window, shift, coefficients, options, w);
  return w;
}

Window from(const std::vector<std::int16_t>& pcm) {
  Window w;
  std::copy_n(pcm.begin(), kWindowSamples, w.begin());
  return w;
}

// Mean weight of the coefficients in a frequency range.
double mean_weight(const Weights& w, int from_hz, int to_hz) {
  double sum = 0;
  int n = 0;
  for (int k = from_hz / 25; k < to_hz / 25; ++k, ++n) sum += w[k];
  return sum / n;
}

TEST(Masking, WeightsFollowTheMasker) {
  std::vector<std::int16_t> pcm = support::tone(1000, 16000, kWindowSamples);
  const std::vector<std::int16_t> floor = support::white_noise(4, 40, kWindowSamples);
  for (int i = 0; i < kWindowSamples; ++i) pcm[i] = static_cast<Word16>(pcm[i] + floor[i]);
  MaskingOptions perceptual_only;
  perceptual_only.plain_weight_q8 = 0;
  const Weights w = weights_of(from(pcm), perceptual_only);
  for (std::int32_t v : w) ASSERT_TRUE(v >= 1 && v < (1 << kWeightBits));
  EXPECT_EQ(*std::max_element(w.begin(), w.end()) >> (kWeightBits - 1), 1);  // the largest uses the range
  EXPECT_GT(mean_weight(w, 4000, 6000), 10 * mean_weight(w, 900, 1100));
}

// A window that is quiet until a loud burst in its last quarter: with the
// quarters' own thresholds the high bands (which the quiet part leaves
// unmasked) weigh more against the low ones than with one threshold for the
// whole window; a steady noise weighs much alike either way.
TEST(Masking, QuietQuartersRaiseTheWeightOfWhatTheyLeaveUnmasked) {
  std::vector<std::int16_t> onset = support::tone(300, 3000, kWindowSamples);
  const std::vector<std::int16_t> burst = support::white_noise(6, 12000, kWindowSamples);
  for (int i = 3 * kWindowSamples / 4; i < kWindowSamples; ++i) onset[i] = burst[i];
  MaskingOptions whole;
  whole.temporal = false;
  const Weights quarters = weights_of(from(onset));
  const Weights one = weights_of(from(onset), whole);
  const double tilt_quarters = mean_weight(quarters, 4000, 7000) / mean_weight(quarters, 200, 400);
  const double tilt_one = mean_weight(one, 4000, 7000) / mean_weight(one, 200, 400);
  EXPECT_GT(tilt_quarters, 2 * tilt_one);

  const Window steady = from(support::make_signal("noise", kWindowSamples));
  const Weights a = weights_of(steady);
  const Weights b = weights_of(steady, whole);
  const double steady_quarters = mean_weight(a, 4000, 7000) / mean_weight(a, 200, 400);
  const double steady_one = mean_weight(b, 4000, 7000) / mean_weight(b, 200, 400);
  EXPECT_GT(steady_quarters, 0.7 * steady_one);
  EXPECT_LT(steady_quarters, 1.4 * steady_one);
}

// The plain error's share: none gives the masking model alone, a large one
// makes every coefficient weigh the same, and perceptual off weighs all
// coefficients 1.
TEST(Masking, ThePlainErrorTakesOverAsItsShareGrows) {
  const Window w = from(support::make_signal("speech_like", kWindowSamples));
  MaskingOptions none;
  none.plain_weight_q8 = 0;
  MaskingOptions large;
  large.plain_weight_q8 = 1 << 20;
  MaskingOptions off;
  off.perceptual = false;
  const Weights a = weights_of(w, none);
  const Weights b = weights_of(w, large);
  const Weights c = weights_of(w, off);
  const auto [lo_a, hi_a] = std::minmax_element(a.begin(), a.end());
  const auto [lo_b, hi_b] = std::minmax_element(b.begin(), b.end());
  EXPECT_GT(*hi_a, 100 * *lo_a);
  EXPECT_LT(*hi_b, 2 * *lo_b);
  EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](std::int32_t v) { return v == 1; }));

  // Silence: the threshold of hearing alone; nothing divides by zero.
  Window silence{};
  for (std::int32_t v : weights_of(silence)) ASSERT_TRUE(v >= 1 && v < (1 << kWeightBits));
}

}  // namespace
}  // namespace wbmlt
