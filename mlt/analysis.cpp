#include "mlt/analysis.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "mlt/block_shift.h"
#include "mlt/dct4.h"
#include "mlt/dct4_tables.h"

namespace wbmlt {
namespace {

// Folded magnitudes of at least this need no scaling up.
constexpr Word16 kUnscaledMax = 14000;
// Below this the maximum is raised by one before the shift is looked up.
constexpr Word16 kRaisedBelow = 438;
// e = t * 9587 / 2^19, about t / 54.7, is 0 up to t = 54 (the full shift of
// 9); above that each doubling of e takes one shift less (norm_s(e) - 6).
constexpr Word16 kShiftScale = 9587;
constexpr Word16 kShiftScaleBits = 20;
constexpr Word16 kMaxShift = 9;
// The shift drops by one when the mean magnitude exceeds about 0.4 times
// the maximum: sum / 2^7 > max over 320 values.
constexpr Word16 kDensityBits = 7;

// The shift that brings the largest folded magnitude max near the top of the
// 16-bit range without reaching it (at most 27998 after scaling).
Word16 shift_for_maximum(Word16 max) {
  test();
  if (sub(max, kUnscaledMax) >= 0) return 0;
  Word16 t = max;
  move16();
  test();
  if (sub(max, kRaisedBelow) < 0) t = add(max, 1);
  const Word16 e = extract_l(L_shr(L_mult(t, kShiftScale), kShiftScaleBits));
  const Word16 n = norm_s(e);
  test();
  if (n == 0) return kMaxShift;
  return sub(n, 6);
}

Word16 fold_and_scale_operators(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan folded) {
  const auto& w = analysis_window;
  const auto& prev = previous_samples;

  // The previous frame under the rising half of the 640-point window, folded
  // about its middle.
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[159 - m], prev[159 - m]);
    acc = L_mac(acc, w[160 + m], prev[160 + m]);
    folded[m] = round(acc);
  }
  // The new frame under the falling half (the same values reversed), folded
  // with the opposite sign.
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[319 - m], new_samples[m]);
    acc = L_mac(acc, negate(w[m]), new_samples[319 - m]);
    folded[160 + m] = round(acc);
  }
  for (int i = 0; i < kFrameSize; ++i) {
    previous_samples[i] = new_samples[i];
    move16();
  }

  // Largest and summed magnitude.
  Word16 max = 0;
  move16();
  Word32 sum = 0;
  move32();
  for (int i = 0; i < kFrameSize; ++i) {
    const Word16 a = abs_s(folded[i]);
    test();
    if (sub(a, max) > 0) {
      max = a;
      move16();
    }
    sum = L_add(sum, a);
  }

  // Dense frames take one shift less.
  Word16 scale_shift = shift_for_maximum(max);
  sum = L_shr(sum, kDensityBits);
  test();
  if (Word32{max} < sum) scale_shift = sub(scale_shift, 1);

  // Scale by 2^scale_shift; a shift of -1 halves, rounding down.
  shift_frame<shl, shr>(folded, scale_shift);
  return scale_shift;
}

// The window entries are never -32768, so that a window pair s = w1 x1 + w2
// x2 of 16-bit samples is exact in 32 bits and round(L_mac(L_mac(0, w1, x1),
// w2, x2)) is round(clamp(2 s)), the 16-bit clamp of (s + 2^14) >> 15.
static_assert(pairs_fit_32_bits(analysis_window));
constexpr Word16 fold_value(int s) { return clamp16((s + (1 << 14)) >> 15); }

// w[159 - m] and w[319 - m] for m = 0..159.
constexpr std::array<Word16, kHalfFrame> kRisingWindowReversed = reversed_half(analysis_window, 159);
constexpr std::array<Word16, kHalfFrame> kFallingWindowReversed = reversed_half(analysis_window, 319);

// How often the largest magnitude grows in scan order from 0: how many
// values exceed 0 and every value before them. kLanes (8 or 16) at a time:
// the largest of the values up to each lane by doubling steps, raised to
// the largest of the blocks before; a value grows the largest where it
// exceeds the largest up to the lane before (the blocks before, for lane
// 0). Nothing branches on the data. Eight lanes are one 128-bit vector,
// which every instruction set shifts in one step (magnitudes are not
// negative, so the 0 shifted in changes nothing); sixteen are two halves of
// a 256-bit vector with AVX2, whose doubling steps stay within a half (a
// lane below the step takes the half's first, which changes no largest
// value) before the lower half's largest raises the upper. The helpers take
// and give lanes by reference, so that no vector crosses a call.
using MagnitudeLanes8 = std::int16_t __attribute__((vector_size(16)));
using MagnitudeLanes16 = std::int16_t __attribute__((vector_size(32)));

template <int kLanes>
struct MagnitudeBlock {
  using Lanes = std::conditional_t<kLanes == 8, MagnitudeLanes8, MagnitudeLanes16>;
  static_assert(kLanes == 8 || kLanes == 16);
  static constexpr int kHalf = kLanes > 8 ? kLanes / 2 : kLanes;
  static constexpr auto kIndices = std::make_integer_sequence<int, kLanes>{};

  static void raise_to(Lanes& v, const Lanes& other) { v = v > other ? v : other; }

  // Lane i becomes the largest of lanes i - kStep .. i of its half.
  template <int kStep, int... I>
  static void raise_by_shifted(Lanes& v, std::integer_sequence<int, I...>) {
    Lanes shifted;
    if constexpr (kHalf == kLanes) {
      shifted = __builtin_shufflevector(v, Lanes{}, (I < kStep ? kLanes : I - kStep)...);
    } else {
      shifted = __builtin_shufflevector(v, v, (I % kHalf < kStep ? I - I % kHalf : I - kStep)...);
    }
    raise_to(v, shifted);
  }

  // The upper half raised to the last lane of the lower half.
  template <int... I>
  static void raise_upper_half(Lanes& v, std::integer_sequence<int, I...>) {
    const Lanes lower_last = __builtin_shufflevector(v, v, (I < kHalf ? I : kHalf - 1)...);
    raise_to(v, lower_last);
  }

  // Every lane the last lane of v.
  template <int... I>
  static void last_lane(Lanes& out, const Lanes& v, std::integer_sequence<int, I...>) {
    out = __builtin_shufflevector(v, v, (I * 0 + kLanes - 1)...);
  }

  // Lane i the lane i - 1 of v, lane 0 that of previous, which holds one
  // value in every lane, no larger than any lane of v (so that on eight
  // lanes a shift that brings in 0 and a raise to previous give the same).
  template <int... I>
  static void lane_before(Lanes& out, const Lanes& previous, const Lanes& v, std::integer_sequence<int, I...>) {
    if constexpr (kHalf == kLanes) {
      out = __builtin_shufflevector(v, Lanes{}, (I == 0 ? kLanes : I - 1)...);
      raise_to(out, previous);
    } else {
      out = __builtin_shufflevector(previous, v, (I + kLanes - 1)...);
    }
  }

  static UWord32 new_largest_count(const std::array<Word16, kFrameSize>& magnitudes) {
    static_assert(kFrameSize % kLanes == 0);
    Lanes grew{};
    Lanes so_far{};  // the largest of the blocks before, in every lane
    for (std::size_t b = 0; b < kFrameSize / kLanes; ++b) {
      Lanes m;
      std::memcpy(&m, magnitudes.data() + b * kLanes, sizeof m);
      Lanes v = m;
      raise_by_shifted<1>(v, kIndices);
      raise_by_shifted<2>(v, kIndices);
      raise_by_shifted<4>(v, kIndices);
      if constexpr (kHalf < kLanes) raise_upper_half(v, kIndices);
      Lanes block_largest;
      last_lane(block_largest, v, kIndices);
      raise_to(v, so_far);
      Lanes before;
      lane_before(before, so_far, v, kIndices);
      grew -= m > before;
      raise_to(so_far, block_largest);
    }
    UWord32 total = 0;
    for (int i = 0; i < kLanes; ++i) total += static_cast<UWord16>(grew[i]);
    return total;
  }
};
static_assert(MagnitudeBlock<8>::kHalf == 8 && MagnitudeBlock<16>::kHalf == 8);

// Sixteen lanes where the fast paths run on AVX2, eight elsewhere; both
// give the same count.
UWord32 new_largest_count(const std::array<Word16, kFrameSize>& magnitudes) {
#if WBMLT_HAVE_AVX2
  if (simd_target() == SimdTarget::avx2) return MagnitudeBlock<16>::new_largest_count(magnitudes);
#endif
  return MagnitudeBlock<8>::new_largest_count(magnitudes);
}

// The same in plain arithmetic: the window pairs, the largest and summed
// magnitudes (and how often the largest grew, one move each), the shift from
// them by the operators, and the scaling, which saturates where shl does.
// Every sub of the magnitude loop leaves Overflow at 0, and the 32-bit
// saturations of the window pairs are forgotten by then.
Word16 fold_and_scale_fast(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan folded) {
  const auto& w = analysis_window;
  const Word16* const prev = previous_samples.data();
  const Word16* const next = new_samples.data();
  // Every value in forward order, so that the loops vectorize: the halves
  // read backwards reversed first, the window's from the constant tables.
  std::array<Word16, kHalfFrame> prev_reversed;
  std::array<Word16, kHalfFrame> next_reversed;
  for (int m = 0; m < kHalfFrame; ++m) {
    prev_reversed[static_cast<std::size_t>(m)] = prev[159 - m];
    next_reversed[static_cast<std::size_t>(m)] = next[319 - m];
  }
  for (std::size_t m = 0; m < kHalfFrame; ++m) {
    folded[m] = fold_value(kRisingWindowReversed[m] * prev_reversed[m] + w[160 + m] * prev[160 + m]);
  }
  for (std::size_t m = 0; m < kHalfFrame; ++m) {
    folded[160 + m] = fold_value(kFallingWindowReversed[m] * next[m] - w[m] * next_reversed[m]);
  }
  for (int i = 0; i < kFrameSize; ++i) previous_samples[i] = new_samples[i];
  // The magnitudes, their largest and their sum; then, for the counts, how
  // often the largest grew in scan order.
  // (In 16-bit lanes: the negation of a negative value as an unsigned
  // 16-bit number is its magnitude, 32768 for -32768, which the unsigned
  // minimum with 32767 saturates as abs_s does.)
  alignas(32) std::array<Word16, kFrameSize> magnitudes;
  Word16 largest = 0;
  Word32 sum = 0;
  for (std::size_t i = 0; i < kFrameSize; ++i) {
    const auto u = static_cast<UWord16>(folded[i]);
    const UWord16 magnitude = folded[i] < 0 ? static_cast<UWord16>(0u - u) : u;
    const auto a = static_cast<Word16>(magnitude < UWord16{kMax16} ? magnitude : UWord16{kMax16});
    magnitudes[i] = a;
    largest = a > largest ? a : largest;
    sum += a;
  }
  PathCount records;
  // (A plain if: the counting-off build drops it, and the function stays in use.)
  if (kCountOps) records += new_largest_count(magnitudes);
  count(Op::L_mac, 2 * kFrameSize);
  count(Op::round, kFrameSize);
  count(Op::negate, kHalfFrame);
  count(Op::move16, kFrameSize + 1 + records);
  count(Op::move32, 1);
  count(Op::abs_s, kFrameSize);
  count(Op::test, kFrameSize);
  count(Op::sub, kFrameSize);
  count(Op::L_add, kFrameSize);
  Overflow = 0;

  const Word16 max = largest;
  Word16 scale_shift = shift_for_maximum(max);
  sum = L_shr(sum, kDensityBits);
  test();
  if (Word32{max} < sum) scale_shift = sub(scale_shift, 1);

  // The operators test the shift's sign and negate a negative one.
  count(Op::test, scale_shift > 0 ? 1 : 2);
  if (scale_shift > 0) {
    const int factor = 1 << scale_shift;
    UWord32 saturated = 0;
    for (int i = 0; i < kFrameSize; ++i) {
      const int v = folded[i] * factor;
      const Word16 limited = clamp16(v);
      saturated |= static_cast<UWord32>(v != limited);
      folded[i] = limited;
    }
    if (saturated != 0) Overflow = 1;
    count(Op::shl, kFrameSize);
  } else if (scale_shift < 0) {
    // The shift is -1 at the lowest: halving, rounding down.
    for (int i = 0; i < kFrameSize; ++i) folded[i] = static_cast<Word16>(folded[i] >> 1);
    count(Op::negate, 1);
    count(Op::shr, kFrameSize);
  }
  return scale_shift;
}
static_assert(kMaxShift < 15, "the scaling stays within 32-bit products");

}  // namespace

Word16 fold_and_scale(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan folded, Path path) {
  return path == Path::fast ? run_fast<fold_and_scale_fast>(new_samples, previous_samples, folded)
                            : fold_and_scale_operators(new_samples, previous_samples, folded);
}

Word16 analyze_frame(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan coefficients) {
  std::array<Word16, kFrameSize> folded;
  const Word16 scale_shift = fold_and_scale(new_samples, previous_samples, folded);
  dct4_analysis(folded, coefficients);
  return scale_shift;
}

}  // namespace wbmlt
