#include "mlt/synthesis.h"

#include <array>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "mlt/block_shift.h"
#include "mlt/dct4.h"
#include "mlt/dct4_tables.h"

namespace wbmlt {
namespace {

void descale_and_overlap_operators(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples,
                                   FrameSpan output, Word16 scale_shift) {
  const auto& w = synthesis_window;
  const auto& t = time_values;
  const auto& old = overlap_samples;

  // Take off the analysis' factor of 2^scale_shift.
  shift_frame<shr, shl>(t, scale_shift);

  // The first half of the time values, mirrored, completes the kept half of
  // the previous frame; the factor 4 restores unit gain.
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[m], t[159 - m]);
    acc = L_mac(acc, w[319 - m], old[m]);
    output[m] = round(L_shl(acc, 2));
  }
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[160 + m], t[m]);
    acc = L_mac(acc, negate(w[159 - m]), old[159 - m]);
    output[160 + m] = round(L_shl(acc, 2));
  }
  // The second half waits, unwindowed, for the next frame.
  for (int m = 0; m < kHalfFrame; ++m) {
    old[m] = t[160 + m];
    move16();
  }
}

// The window entries are never -32768, so that a window pair s = w1 x1 + w2
// x2 of 16-bit values is exact in 32 bits, and round(L_shl(L_mac(L_mac(0,
// w1, x1), w2, x2), 2)) is round(clamp(8 s)), the 16-bit clamp of (s +
// 2^12) >> 13; one of the operators saturates exactly when s is at least
// kOverlapHigh or below kOverlapLow.
static_assert(pairs_fit_32_bits(synthesis_window));
constexpr int kOverlapHigh = (1 << 28) - (1 << 12);
constexpr int kOverlapLow = -(1 << 28);
constexpr UWord32 kOverlapSpan = static_cast<UWord32>(kOverlapHigh - kOverlapLow);
// w[319 - m] and w[159 - m] for m = 0..159.
constexpr std::array<Word16, kHalfFrame> kFallingWindow = reversed_half(synthesis_window, 319);
constexpr std::array<Word16, kHalfFrame> kRisingWindowReversed = reversed_half(synthesis_window, 159);

constexpr Word16 overlap_value(int s) { return clamp16((s + (1 << 12)) >> 13); }

// The same in plain arithmetic for the shifts -1 to 15: shr by the shift,
// or shl by 1 (which saturates where shl does), then the window pairs. The
// 32-bit operators only ever set Overflow, so a saturation anywhere sets it.
void descale_and_overlap_fast(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                              Word16 scale_shift) {
  const auto& w = synthesis_window;
  Word16* const t = time_values.data();
  Word16* const old = overlap_samples.data();
  bool saturated = false;
  // The operators test the shift's sign and negate a negative one.
  count(Op::test, scale_shift > 0 ? 1 : 2);
  if (scale_shift > 0) {
    for (int i = 0; i < kFrameSize; ++i) t[i] = static_cast<Word16>(t[i] >> scale_shift);
    count(Op::shr, kFrameSize);
  } else if (scale_shift < 0) {
    for (int i = 0; i < kFrameSize; ++i) {
      const int v = 2 * t[i];
      saturated |= v != clamp16(v);
      t[i] = clamp16(v);
    }
    count(Op::negate, 1);
    count(Op::shl, kFrameSize);
  }
  // Every value in forward order, so that the loops vectorize: the first
  // half of the time values and the kept half reversed, the window's halves
  // from the constant tables.
  std::array<Word16, kHalfFrame> t_reversed;
  std::array<Word16, kHalfFrame> old_reversed;
  for (int m = 0; m < kHalfFrame; ++m) {
    t_reversed[static_cast<std::size_t>(m)] = t[159 - m];
    old_reversed[static_cast<std::size_t>(m)] = old[159 - m];
  }
  UWord32 outside = 0;
  for (std::size_t m = 0; m < kHalfFrame; ++m) {
    const int s = w[m] * t_reversed[m] + kFallingWindow[m] * old[m];
    outside |= static_cast<UWord32>(s - kOverlapLow) >= kOverlapSpan;
    output[m] = overlap_value(s);
  }
  for (std::size_t m = 0; m < kHalfFrame; ++m) {
    const int s = w[160 + m] * t[m] - kRisingWindowReversed[m] * old_reversed[m];
    outside |= static_cast<UWord32>(s - kOverlapLow) >= kOverlapSpan;
    output[160 + m] = overlap_value(s);
  }
  saturated |= outside != 0;
  for (int m = 0; m < kHalfFrame; ++m) old[m] = t[160 + m];
  if (saturated) Overflow = 1;
  count(Op::L_mac, 2 * kFrameSize);
  count(Op::L_shl, kFrameSize);
  count(Op::round, kFrameSize);
  count(Op::negate, kHalfFrame);
  count(Op::move16, kHalfFrame);
}

}  // namespace

void descale_and_overlap(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                         Word16 scale_shift, Path path) {
  if (path == Path::fast && scale_shift >= -1 && scale_shift <= 15) {
    run_fast<descale_and_overlap_fast>(time_values, overlap_samples, output, scale_shift);
  } else {
    descale_and_overlap_operators(time_values, overlap_samples, output, scale_shift);
  }
}

void synthesize_frame(ConstFrameSpan coefficients, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                      Word16 scale_shift) {
  std::array<Word16, kFrameSize> time_values;
  dct4_synthesis(coefficients, time_values);
  descale_and_overlap(time_values, overlap_samples, output, scale_shift);
}

}  // namespace wbmlt
