// The NMR measure (tools/nmr_meter.h): it scales with the error's power,
// counts an error hidden under a masker as far less audible than the same
// error away from it, and takes silence's threshold from hearing.
#include "tools/nmr_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/signals.h"

namespace wbmlt {
namespace {

using tools::NmrMeter;

std::vector<std::int16_t> plus(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  std::vector<std::int16_t> s(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s[i] = static_cast<std::int16_t>(a[i] + b[i]);
  return s;
}

double nmr(const std::vector<std::int16_t>& reference, const std::vector<std::int16_t>& decoded) {
  NmrMeter m;
  m.add(reference, decoded);
  return m.nmr();
}

TEST(NmrMeter, FramesAndAnErrorFreeSignal) {
  const std::vector<std::int16_t> x = support::make_signal("speech_like", 16000);
  NmrMeter m;
  m.add(x, x);
  EXPECT_EQ(m.frames(), (16000u - 256u) / 128u + 1u);
  EXPECT_LT(m.nmr(), -100.0);  // only the FFT's rounding is left
  EXPECT_TRUE(std::isnan(NmrMeter().nmr()));
}

// Twice the error amplitude is four times its power: +6.02 dB, in every
// frame alike; a meter merged from two halves measures what one meter over
// both measures.
TEST(NmrMeter, ScalesWithTheErrorPower) {
  const std::vector<std::int16_t> x = support::make_signal("speech_like", 32000);
  const std::vector<std::int16_t> e = support::white_noise(5, 300, 32000);
  std::vector<std::int16_t> e2(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) e2[i] = static_cast<std::int16_t>(2 * e[i]);
  EXPECT_NEAR(nmr(x, plus(x, e2)) - nmr(x, plus(x, e)), 20.0 * std::log10(2.0), 1e-9);

  const std::vector<std::int16_t> y = plus(x, e);
  NmrMeter whole;
  whole.add(x, y);
  NmrMeter first;
  NmrMeter second;
  first.add(std::span(x).first(16000), std::span(y).first(16000));
  second.add(std::span(x).subspan(16000), std::span(y).subspan(16000));
  first.merge(second);
  EXPECT_EQ(first.frames() + 1, whole.frames());  // the frame across the halves is missing
  EXPECT_NEAR(first.nmr(), whole.nmr(), 0.1);
}

// A 1 kHz tone masks noise near 1 kHz far better than the same noise power
// at 5 kHz.
TEST(NmrMeter, MaskingFollowsTheMasker) {
  constexpr int kSamples = 32000;
  const std::vector<std::int16_t> tone = support::tone(1000, 16000, kSamples);
  const std::vector<std::int16_t> near = support::tone(1100, 300, kSamples);
  const std::vector<std::int16_t> far = support::tone(5000, 300, kSamples);
  const double at_masker = nmr(tone, plus(tone, near));
  const double away = nmr(tone, plus(tone, far));
  EXPECT_LT(at_masker, 0.0);
  EXPECT_GT(away - at_masker, 20.0);
}

// In silence only the threshold of hearing masks: an error of a few units
// (the decoder's own rounding) stays below it, a loud one does not.
TEST(NmrMeter, SilenceIsMaskedByTheThresholdOfHearing) {
  const std::vector<std::int16_t> silence(16000, 0);
  EXPECT_LT(nmr(silence, support::white_noise(9, 2, 16000)), 0.0);
  EXPECT_GT(nmr(silence, support::white_noise(9, 2000, 16000)), 20.0);
}

}  // namespace
}  // namespace wbmlt
