// Every instruction set the fast paths can run on gives the same frames,
// samples and operation counts as the portable code, on every test signal
// at the lowest, a middle and the highest bit rate, with lost frames
// concealed in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "basic_op/op_counters.h"
#include "basic_op/simd.h"
#include "support/signals.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

constexpr int kFrames = 25;

struct Coded {
  std::vector<std::int16_t> words;
  std::vector<std::int16_t> samples;
  std::array<UWord32, kNumOpSlots> counts{};
  bool operator==(const Coded&) const = default;
};

Coded code(const std::vector<std::int16_t>& pcm, int bit_rate) {
  Coded c;
  const OpTally before = op_tally;
  Encoder encoder(bit_rate);
  Decoder decoder(bit_rate);
  std::vector<std::int16_t> frame(static_cast<std::size_t>(encoder.words_per_frame()));
  std::array<std::int16_t, kSamplesPerFrame> out{};
  for (int f = 0; f < kFrames; ++f) {
    const auto in = std::span(pcm).subspan(static_cast<std::size_t>(f * kSamplesPerFrame)).first<kSamplesPerFrame>();
    encoder.encode(in, frame);
    c.words.insert(c.words.end(), frame.begin(), frame.end());
    if (f % 7 == 5) {
      decoder.conceal(out);
    } else {
      decoder.decode(frame, out);
    }
    c.samples.insert(c.samples.end(), out.begin(), out.end());
  }
  for (std::size_t i = 0; i < kNumOpSlots; ++i) c.counts[i] = op_tally.n[i] - before.n[i];
  return c;
}

TEST(SimdTargets, EveryTargetCodesLikeThePortableCode) {
  const SimdTarget chosen = simd_target();
  int others = 0;
  for (const std::string_view name : support::test_signal_names()) {
    const std::vector<std::int16_t> pcm = support::make_signal(name, kFrames * kSamplesPerFrame);
    for (const int bit_rate : {16000, 24000, 32000}) {
      ASSERT_TRUE(set_simd_target(SimdTarget::portable));
      const Coded portable = code(pcm, bit_rate);
      for (const SimdTarget target : kSimdTargets) {
        if (target == SimdTarget::portable || !set_simd_target(target)) continue;
        ++others;
        EXPECT_TRUE(code(pcm, bit_rate) == portable)
            << simd_target_name(target) << ", " << name << " at " << bit_rate << " bit/s";
      }
    }
  }
  set_simd_target(chosen);
  if (others == 0) GTEST_SKIP() << "this processor runs the portable code only";
}

// The portable code is always there; a target the processor lacks cannot be
// chosen.
TEST(SimdTargets, OnlyAvailableTargetsCanBeChosen) {
  const SimdTarget chosen = simd_target();
  EXPECT_TRUE(simd_target_available(SimdTarget::portable));
  for (const SimdTarget target : kSimdTargets) {
    EXPECT_EQ(set_simd_target(target), simd_target_available(target)) << simd_target_name(target);
    if (simd_target_available(target)) {
      EXPECT_EQ(simd_target(), target);
    }
  }
  set_simd_target(chosen);
}

}  // namespace
}  // namespace wbmlt
