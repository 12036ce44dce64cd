#include "mlt/dct4.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "mlt/dct4_tables.h"

// Every step below exists twice, side by side: x_operators on the basic
// operators (the definition) and x_fast in plain integer arithmetic (the
// default). The fast path is used only where it provably yields the
// operators' results bit for bit:
//
// - Butterflies: the halving sums and differences never saturate; the
//   saturating ones are an exact clamp. Plain code gives their values; the
//   flag the operators leave is set once, from the last operation.
// - Core blocks: while every partial sum stays within a range where no
//   L_mac or round can saturate, 32-bit multiply-accumulate gives exactly
//   the operators' sums and leaves Overflow alone, as the non-saturating
//   operators do. A block whose peak is below a bound derived from the
//   matrix (see core_limit) needs no check; in a louder one every partial
//   sum is checked, and one whose sums leave the range takes the operators.
// - Rotation stages: when the largest input magnitude is below a bound
//   derived from the table (see rotation_limit), no L_mult, L_mac, L_shl or
//   round can saturate, so 32-bit multiply-accumulate gives exactly the
//   operators' sums and leaves Overflow alone. Otherwise the operators run.
// - Output offsets and limiting: a sum of two 16-bit values, clamped.
//
// The operators' counts do not depend on the data, except for the moves of
// the output limiting (one per limited value), so the fast path adds the
// same counts in bulk.

namespace wbmlt {
namespace {

constexpr int kNumStages = 5;  // butterfly stages, and rotation stages
constexpr int kCoreSize = 10;  // the direct transform on each of the 32 blocks
constexpr int kNumPairs = kFrameSize / 2;

using CoreMatrix = std::array<std::array<Word16, kCoreSize>, kCoreSize>;
using WorkBuffer = std::array<Word16, kFrameSize>;

// Largest magnitude among the kFrameSize values.
inline int peak_of(const Word16* v) {
  Word16 high = 0;
  Word16 low = 0;
  for (int i = 0; i < kFrameSize; ++i) {
    high = v[i] > high ? v[i] : high;
    low = v[i] < low ? v[i] : low;
  }
  return high > -low ? high : -low;
}

// Whether every one of the kCoreSize values has a magnitude below limit.
inline bool below(const Word16* v, int limit) {
  unsigned outside = 0;
  const auto span = static_cast<unsigned>(2 * (limit - 1));
  for (int i = 0; i < kCoreSize; ++i) outside |= static_cast<unsigned>(v[i] + (limit - 1)) > span;
  return outside == 0;
}

// ---- Bounds of the exact fast paths ----

constexpr int magnitude(int v) { return v < 0 ? -v : v; }
//
// Core block, output k: acc runs through the partial sums of 2 x[i] M[i][k]
// (L_mult doubles exactly unless both factors are -32768, and no matrix entry
// is). While every partial sum p of x[i] M[i][k] lies in [-2^30, 2^30 -
// 2^14), no L_mac saturates and neither does the addition of 0x8000 in
// round, so round(acc) = (p + 0x4000) >> 15 (floor) and Overflow stays as it
// was. A block with a partial sum outside takes the operators.
constexpr bool has_no_min16(const CoreMatrix& m) {
  for (const auto& row : m)
    for (Word16 e : row)
      if (e == kMin16) return false;
  return true;
}
static_assert(has_no_min16(analysis_core_matrix) && has_no_min16(synthesis_core_matrix));
// Every partial sum lies within P C, with P the block's largest |x[i]| and C
// the largest column sum of |M[i][k]|: a block whose P is below core_limit
// needs no check of its sums.
constexpr int column_bound(const CoreMatrix& m) {
  int best = 0;
  for (int k = 0; k < kCoreSize; ++k) {
    int sum = 0;
    for (int i = 0; i < kCoreSize; ++i) sum += magnitude(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
    best = sum > best ? sum : best;
  }
  return best;
}
// 2 P C <= kMax32 - 0x8000 below this peak.
constexpr int core_limit(const CoreMatrix& m) {
  return static_cast<int>((std::int64_t{kMax32} - 0x8000) / (2 * std::int64_t{column_bound(m)}) + 1);
}
static_assert(core_limit(analysis_core_matrix) == 15674);
static_assert(core_limit(synthesis_core_matrix) == 5574);
constexpr std::int32_t kCoreLowest = -(1 << 30);           // the lowest exact partial sum
constexpr std::int32_t kCoreHigh = (1 << 30) - (1 << 14);  // partial sums stay below this

// Rotation stage: each output is round(acc) (analysis) or round(L_shl(acc,
// 1)) (synthesis) of acc = 2 c a + 2 s b over one table pair (c, s), the
// first product alone being a partial sum. With P the stage's largest input
// magnitude and R the table's largest |c| + |s|, |acc| <= 2 P R. If
// g 2 P R <= kMax32 - 0x8000 (g = 1 for analysis, 2 for synthesis), neither
// L_mac nor L_shl nor round saturates (negate of a table entry is exact: no
// entry is -32768), and the plain sum is exact.
constexpr int pair_bound(std::span<const Word16> t) {
  int best = 0;
  for (std::size_t i = 0; i + 1 < t.size(); i += 2) {
    const int sum = magnitude(t[i]) + magnitude(t[i + 1]);
    best = sum > best ? sum : best;
  }
  return best;
}
constexpr bool has_no_min16(std::span<const Word16> t) {
  for (Word16 e : t)
    if (e == kMin16) return false;
  return true;
}
template <bool kSynthesis>
constexpr int rotation_limit(std::span<const Word16> t) {
  const std::int64_t gain = 2 * std::int64_t{pair_bound(t)} * (kSynthesis ? 2 : 1);
  return static_cast<int>((std::int64_t{kMax32} - 0x8000) / gain + 1);
}
constexpr bool rotation_tables_ok(const RotationTables& tables) {
  for (const auto& t : tables)
    if (!has_no_min16(t)) return false;
  return true;
}
static_assert(rotation_tables_ok(analysis_rotation_tables) && rotation_tables_ok(synthesis_rotation_tables));
static_assert(rotation_limit<true>(synthesis_rotation_320) == 20602);
static_assert(rotation_limit<false>(analysis_rotation_320) == 25454);

// A rotation table laid out for the fast loop: output p of a block's front
// half is front_lo[p] lo[p] + front_hi[p] hi[p], output n - 1 - p of its back
// half is back_lo[p] lo[p] + back_hi[p] hi[p] (p = 0 .. n/2 - 1). Even and odd
// pairs differ in their signs (steps 1, 2 against 3, 4 of the stage).
struct FastRotation {
  std::array<Word16, kNumPairs> front_lo{}, front_hi{}, back_lo{}, back_hi{};
  int limit_analysis = 0;
  int limit_synthesis = 0;
};
constexpr FastRotation fast_rotation(std::span<const Word16> t) {
  FastRotation r;
  for (std::size_t p = 0; p < t.size() / 2; ++p) {
    const Word16 c = t[2 * p];
    const Word16 s = t[2 * p + 1];
    const bool even = p % 2 == 0;
    r.front_lo[p] = c;
    r.front_hi[p] = even ? static_cast<Word16>(-s) : s;
    r.back_lo[p] = s;
    r.back_hi[p] = even ? c : static_cast<Word16>(-c);
  }
  r.limit_analysis = rotation_limit<false>(t);
  r.limit_synthesis = rotation_limit<true>(t);
  return r;
}
using FastRotations = std::array<FastRotation, kNumStages>;
constexpr FastRotations fast_rotations(const RotationTables& tables) {
  FastRotations r{};
  for (std::size_t s = 0; s < tables.size(); ++s) r[s] = fast_rotation(tables[s]);
  return r;
}
constexpr FastRotations analysis_fast_rotations = fast_rotations(analysis_rotation_tables);
constexpr FastRotations synthesis_fast_rotations = fast_rotations(synthesis_rotation_tables);

// ---- Butterflies ----

// One butterfly stage on blocks of length len: the source is read in order
// as 160 pairs; block j takes len/2 consecutive pairs and puts their sums
// upwards from its start and their differences downwards from its end.
// sum_diff(p, a, b, sum, difference) computes pair p.
template <typename SumDiff>
inline void butterfly_stage_operators(const Word16* src, Word16* dst, int len, SumDiff sum_diff) {
  int p = 0;
  for (int j = 0; j < kFrameSize; j += len) {
    Word16* front = dst + j;
    Word16* back = dst + j + len - 1;
    for (int m = 0; m < len / 2; ++m, ++p) {
      sum_diff(p, src[2 * p], src[2 * p + 1], front[m], back[-m]);
    }
  }
}

// butterfly_stage_operators in a form that vectorizes: a fixed block
// length, and the differences collected in order and then stored downwards.
template <int kLen, typename SumDiff>
inline void butterfly_stage_fast(const Word16* __restrict src, Word16* __restrict dst, SumDiff sum_diff) {
  constexpr int kHalf = kLen / 2;
  for (int j = 0; j < kFrameSize; j += kLen) {
    const Word16* pairs = src + j;
    Word16* front = dst + j;
    std::array<Word16, kHalf> back;
    for (int m = 0; m < kHalf; ++m) {
      sum_diff(j / 2 + m, pairs[2 * m], pairs[2 * m + 1], front[m], back[static_cast<std::size_t>(m)]);
    }
    for (int m = 0; m < kHalf; ++m) front[kLen - 1 - m] = back[static_cast<std::size_t>(m)];
  }
}
// Calls f(std::integral_constant<int, s>{}) for the stages s = 0, 1, .. 4 in
// order, unrolled, so that every stage's block length is a constant.
template <typename F>
inline void for_each_stage(F f) {
  [&]<int... s>(std::integer_sequence<int, s...>) { (f(std::integral_constant<int, s>{}), ...); }
  (std::make_integer_sequence<int, kNumStages>{});
}

// Block length of butterfly stage s: 320, 160, 80, 40, 20.
template <int s>
inline constexpr int kButterflyLength = kFrameSize >> s;

// The five butterfly stages, from input through the work buffers to u;
// stage(s, src, dst) runs stage s.
template <typename Stage>
inline void butterfly_stages(const Word16* input, WorkBuffer& u, WorkBuffer& v, Stage stage) {
  const Word16* src = input;
  for_each_stage([&](auto s) {
    Word16* dst = s % 2 == 0 ? u.data() : v.data();
    stage(s, src, dst);
    src = dst;
  });
}

// Halving sums and differences: floor((a + b) / 2), floor((a - b) / 2),
// which never leave the 16-bit range.
inline void halve_operators(int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
  sum = extract_l(L_shr(L_add(a, b), 1));
  difference = extract_l(L_shr(L_sub(a, b), 1));
}
inline void halve_fast(int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
  sum = static_cast<Word16>((a + b) >> 1);
  difference = static_cast<Word16>((a - b) >> 1);
}
inline void count_halving_stage() {
  count(Op::L_add, kNumPairs);
  count(Op::L_sub, kNumPairs);
  count(Op::L_shr, 2 * kNumPairs);
  count(Op::extract_l, 2 * kNumPairs);
}

// Saturating sum and difference of the later synthesis stages. The
// difference adds negate(b), which differs from -b for b = -32768.
inline void saturate_operators(int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
  sum = add(a, b);
  difference = add(a, negate(b));
}
inline int negated(Word16 b) { return b == kMin16 ? kMax16 : -b; }
inline void saturate_fast(int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
  sum = clamp16(a + b);
  difference = clamp16(a + negated(b));
}
// A saturating stage on the fast path. Each add sets Overflow to whether it
// saturated, so the stage leaves the flag of its last add: the difference of
// the last pair. The caller counts its adds and negates.
template <int kLen>
inline void saturating_stage_fast(const Word16* src, Word16* dst) {
  butterfly_stage_fast<kLen>(src, dst, saturate_fast);
  const int last = src[kFrameSize - 2] + negated(src[kFrameSize - 1]);
  Overflow = last != clamp16(last);
}

// ---- Core ----

inline void core_block_operators(const Word16* src, Word16* dst, const CoreMatrix& matrix) {
  for (int k = 0; k < kCoreSize; ++k) {
    Word32 acc = 0;
    move32();
    for (int i = 0; i < kCoreSize; ++i)
      acc = L_mac(acc, src[i], matrix[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]);
    dst[k] = round(acc);
  }
}

// A row of 16 32-bit lanes (the compiler's vector type, which it maps to
// the registers of its target), and a core matrix with its rows padded to
// 16 entries, so that a row of accumulators fills whole vector registers.
constexpr int kPaddedRow = 16;
using Lanes = UWord32 __attribute__((vector_size(kPaddedRow * sizeof(UWord32))));
using SignedLanes = std::int32_t __attribute__((vector_size(kPaddedRow * sizeof(std::int32_t))));
struct PaddedMatrix {
  alignas(64) std::array<std::array<UWord32, kPaddedRow>, kCoreSize> rows{};
};
constexpr PaddedMatrix padded(const CoreMatrix& m) {
  PaddedMatrix p{};
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t k = 0; k < m[i].size(); ++k) p.rows[i][k] = static_cast<UWord32>(std::int32_t{m[i][k]});
  return p;
}
constexpr PaddedMatrix analysis_padded_core = padded(analysis_core_matrix);
constexpr PaddedMatrix synthesis_padded_core = padded(synthesis_core_matrix);

// Returns false, leaving dst alone, when a partial sum leaves the exact
// range. The sums are taken modulo 2^32 (a product of a 16-bit value and a
// matrix entry is exact): one step adds less than 2^30 in magnitude, so a
// sum is checked before it could wrap.
// kChecked: whether the block's peak may reach core_limit, so that its sums
// are checked.
// The check keeps the highest and lowest partial sum of each lane: until a
// sum leaves the range none has wrapped, so the extremes show whether one
// did.
template <bool kChecked>
inline bool core_block_fast(const Word16* __restrict src, Word16* __restrict dst, const PaddedMatrix& m) {
  Lanes acc{};
  SignedLanes highest{};
  SignedLanes lowest{};
  for (std::size_t i = 0; i < kCoreSize; ++i) {
    Lanes row;
    std::memcpy(&row, m.rows[i].data(), sizeof row);
    acc += static_cast<UWord32>(std::int32_t{src[i]}) * row;
    if constexpr (kChecked) {
      const SignedLanes sum = __builtin_convertvector(acc, SignedLanes);
      highest = sum > highest ? sum : highest;
      lowest = sum < lowest ? sum : lowest;
    }
  }
  if constexpr (kChecked) {
    const SignedLanes outside = (highest >= kCoreHigh) | (lowest < kCoreLowest);
    UWord32 any = 0;
    for (int k = 0; k < kPaddedRow; ++k) any |= static_cast<UWord32>(outside[k]);
    if (any != 0) return false;
  }
  const SignedLanes out = (__builtin_convertvector(acc, SignedLanes) + 0x4000) >> 15;
  for (int k = 0; k < kCoreSize; ++k) dst[k] = static_cast<Word16>(out[k]);
  return true;
}

// The 10-point DCT-IV of each of the 32 blocks.
inline void core_transform_operators(const Word16* src, Word16* dst, const CoreMatrix& matrix) {
  for (int q = 0; q < kFrameSize; q += kCoreSize) core_block_operators(src + q, dst + q, matrix);
}
inline void core_transform_fast(const Word16* src, Word16* dst, const CoreMatrix& matrix) {
  const int limit = core_limit(matrix);
  const PaddedMatrix& padded = matrix == analysis_core_matrix ? analysis_padded_core : synthesis_padded_core;
  UWord32 fast_blocks = 0;
  for (int q = 0; q < kFrameSize; q += kCoreSize) {
    if (below(src + q, limit) ? core_block_fast<false>(src + q, dst + q, padded)
                              : core_block_fast<true>(src + q, dst + q, padded)) {
      ++fast_blocks;
    } else {
      core_block_operators(src + q, dst + q, matrix);
    }
  }
  count(Op::move32, kCoreSize * fast_blocks);
  count(Op::L_mac, kCoreSize * kCoreSize * fast_blocks);
  count(Op::round, kCoreSize * fast_blocks);
}

// ---- Rotations ----

// One rotation stage on blocks of length n: the two halves of every block
// are rotated against each other pair by pair, the results filling the block
// from both ends. The analysis side rounds each result, the synthesis side
// doubles it first.
template <bool kSynthesis>
inline void rotation_stage_operators(const Word16* src, Word16* dst, int n, const Word16* table) {
  const auto finish = [](Word32 acc) {
    if constexpr (kSynthesis) {
      return round(L_shl(acc, 1));
    } else {
      return round(acc);
    }
  };
  for (int j = 0; j < kFrameSize; j += n) {
    const Word16* lo = src + j;
    const Word16* hi = src + j + n / 2;
    Word16* out = dst + j;
    for (int m = 0; m < n / 4; ++m) {
      const Word16 a0 = lo[2 * m];
      const Word16 a1 = lo[2 * m + 1];
      const Word16 b0 = hi[2 * m];
      const Word16 b1 = hi[2 * m + 1];
      const Word16 c0 = table[4 * m];
      const Word16 s0 = table[4 * m + 1];
      const Word16 c1 = table[4 * m + 2];
      const Word16 s1 = table[4 * m + 3];
      out[2 * m] = finish(L_mac(L_mac(0, c0, a0), negate(s0), b0));
      out[n - 1 - 2 * m] = finish(L_mac(L_mac(0, s0, a0), c0, b0));
      out[2 * m + 1] = finish(L_mac(L_mac(0, c1, a1), s1, b1));
      out[n - 2 - 2 * m] = finish(L_mac(L_mac(0, s1, a1), negate(c1), b1));
    }
  }
}

template <bool kSynthesis, int kN>
inline void rotation_stage_fast(const Word16* __restrict src, Word16* __restrict dst, const FastRotation& r) {
  constexpr int kHalf = kN / 2;
  constexpr int kScale = kSynthesis ? 4 : 2;  // L_mult's doubling, and L_shl's
  for (int j = 0; j < kFrameSize; j += kN) {
    const Word16* lo = src + j;
    const Word16* hi = src + j + kHalf;
    Word16* out = dst + j;
    std::array<Word16, kHalf> back;
    for (int p = 0; p < kHalf; ++p) {
      const auto i = static_cast<std::size_t>(p);
      const std::int32_t f = r.front_lo[i] * lo[p] + r.front_hi[i] * hi[p];
      const std::int32_t b = r.back_lo[i] * lo[p] + r.back_hi[i] * hi[p];
      out[p] = static_cast<Word16>((kScale * f + 0x8000) >> 16);
      back[i] = static_cast<Word16>((kScale * b + 0x8000) >> 16);
    }
    for (int p = 0; p < kHalf; ++p) out[kN - 1 - p] = back[static_cast<std::size_t>(p)];
  }
  count(Op::L_mac, 2 * kFrameSize);
  count(Op::negate, kNumPairs);
  count(Op::round, kFrameSize);
  if constexpr (kSynthesis) count(Op::L_shl, kFrameSize);
}

// Block length of rotation stage s: 20, 40, 80, 160, 320, each with a table
// of as many entries.
template <int s>
inline constexpr int kRotationLength = 2 * kCoreSize << s;
static_assert(kRotationLength<kNumStages - 1> == kFrameSize);
static_assert(analysis_rotation_tables[0].size() == kRotationLength<0> &&
              synthesis_rotation_tables[kNumStages - 1].size() == kRotationLength<kNumStages - 1>);

// The core on the butterflies' result in u, then the five rotation stages
// through the work buffers to output; rotate(s, src, dst) runs stage s.
template <typename Core, typename Rotate>
inline void core_and_rotations(WorkBuffer& u, WorkBuffer& v, Word16* output, Core core, Rotate rotate) {
  core(u.data(), v.data());
  Word16* src = v.data();
  Word16* dst = u.data();
  for_each_stage([&](auto s) {
    if constexpr (s == kNumStages - 1) dst = output;
    rotate(s, src, dst);
    std::swap(src, dst);
  });
}

template <bool kSynthesis>
inline void core_and_rotations_operators(WorkBuffer& u, WorkBuffer& v, Word16* output, const CoreMatrix& matrix,
                                         const RotationTables& tables) {
  core_and_rotations(
      u, v, output, [&](const Word16* src, Word16* dst) { core_transform_operators(src, dst, matrix); },
      [&](auto s, const Word16* src, Word16* dst) {
        rotation_stage_operators<kSynthesis>(src, dst, kRotationLength<s>, tables[s].data());
      });
}

// A rotation stage whose input peak reaches the table's bound takes the
// operators.
template <bool kSynthesis>
inline void core_and_rotations_fast(WorkBuffer& u, WorkBuffer& v, Word16* output, const CoreMatrix& matrix,
                                    const RotationTables& tables, const FastRotations& fast) {
  core_and_rotations(
      u, v, output, [&](const Word16* src, Word16* dst) { core_transform_fast(src, dst, matrix); },
      [&](auto s, const Word16* src, Word16* dst) {
        const int limit = kSynthesis ? fast[s].limit_synthesis : fast[s].limit_analysis;
        if (peak_of(src) < limit) {
          rotation_stage_fast<kSynthesis, kRotationLength<s>>(src, dst, fast[s]);
        } else {
          rotation_stage_operators<kSynthesis>(src, dst, kRotationLength<s>, tables[s].data());
        }
      });
}

// ---- Analysis ----

void dct4_analysis_operators(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets) {
  for (int i = 0; i < kFrameSize; ++i) input[i] = add(input[i], input_offsets[i]);
  WorkBuffer u;
  WorkBuffer v;
  butterfly_stages(input.data(), u, v, [](auto s, const Word16* src, Word16* dst) {
    butterfly_stage_operators(src, dst, kButterflyLength<s>, halve_operators);
  });
  core_and_rotations_operators<false>(u, v, output.data(), analysis_core_matrix, analysis_rotation_tables);
}

void dct4_analysis_fast(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets) {
  // Each add sets Overflow to whether it saturated: the last one counts.
  const int last = input[kFrameSize - 1] + input_offsets[kFrameSize - 1];
  for (int i = 0; i < kFrameSize; ++i) input[i] = clamp16(input[i] + input_offsets[i]);
  Overflow = last != clamp16(last);
  count(Op::add, kFrameSize);
  WorkBuffer u;
  WorkBuffer v;
  butterfly_stages(input.data(), u, v, [](auto s, const Word16* src, Word16* dst) {
    butterfly_stage_fast<kButterflyLength<s>>(src, dst, halve_fast);
    count_halving_stage();
  });
  core_and_rotations_fast<false>(u, v, output.data(), analysis_core_matrix, analysis_rotation_tables,
                                 analysis_fast_rotations);
}

// ---- Synthesis ----

// The first stage: halving sum and difference after adding 0 or 1 (the
// first-stage offsets of the pair) to the pair's first value. The difference
// is taken in 32 bits, so a second value of -32768 gives an exact result.
// The later stages saturate.
void synthesis_butterflies_operators(const Word16* input, WorkBuffer& u, WorkBuffer& v,
                                     ConstFrameSpan first_stage_offsets) {
  const auto halve_offset = [first_stage_offsets](int p, Word16 a, Word16 b, Word16& sum, Word16& difference) {
    sum = extract_l(L_shr(L_add(add(a, first_stage_offsets[2 * p]), b), 1));
    difference = extract_l(L_shr(L_sub(add(a, first_stage_offsets[2 * p + 1]), b), 1));
  };
  butterfly_stages(input, u, v, [&](auto s, const Word16* src, Word16* dst) {
    if constexpr (s == 0) {
      butterfly_stage_operators(src, dst, kButterflyLength<s>, halve_offset);
    } else {
      butterfly_stage_operators(src, dst, kButterflyLength<s>, saturate_operators);
    }
  });
}

void synthesis_butterflies_fast(const Word16* input, WorkBuffer& u, WorkBuffer& v, ConstFrameSpan first_stage_offsets) {
  const auto halve_offset = [first_stage_offsets](int p, Word16 a, Word16 b, Word16& sum, Word16& difference) {
    sum = static_cast<Word16>((clamp16(a + first_stage_offsets[2 * p]) + b) >> 1);
    difference = static_cast<Word16>((clamp16(a + first_stage_offsets[2 * p + 1]) - b) >> 1);
  };
  butterfly_stages(input, u, v, [&](auto s, const Word16* src, Word16* dst) {
    if constexpr (s == 0) {
      butterfly_stage_fast<kButterflyLength<s>>(src, dst, halve_offset);
      // The last add of the stage is the first value of the last pair plus
      // its difference offset.
      const int last = src[kFrameSize - 2] + first_stage_offsets[kFrameSize - 1];
      Overflow = last != clamp16(last);
      count_halving_stage();
    } else {
      saturating_stage_fast<kButterflyLength<s>>(src, dst);
    }
  });
  // The offsets' adds of the first stage, the sums and differences of the
  // others.
  constexpr UWord32 kSaturatingStages = kNumStages - 1;
  count(Op::add, 2 * kNumPairs + kSaturatingStages * 2 * kNumPairs);
  count(Op::negate, kSaturatingStages * kNumPairs);
}

// Output offsets, limited to the 16-bit range.
void add_output_offsets_operators(FrameSpan output, ConstFrameSpan output_offsets) {
  for (int i = 0; i < kFrameSize; ++i) {
    Word32 acc = L_add(output[i], output_offsets[i]);
    test();
    if (L_sub(acc, kMax16) > 0) {
      acc = kMax16;
      move32();
    }
    test();
    if (L_add(acc, 32768) < 0) {
      acc = kMin16;
      move32();
    }
    output[i] = extract_l(acc);
  }
}

void add_output_offsets_fast(FrameSpan output, ConstFrameSpan output_offsets) {
  UWord32 limited = 0;
  for (int i = 0; i < kFrameSize; ++i) {
    const int acc = output[i] + output_offsets[i];
    limited += static_cast<UWord32>(acc > kMax16) + static_cast<UWord32>(acc < kMin16);
    output[i] = clamp16(acc);
  }
  count(Op::L_add, 2 * kFrameSize);
  count(Op::L_sub, kFrameSize);
  count(Op::test, 2 * kFrameSize);
  count(Op::extract_l, kFrameSize);
  count(Op::move32, limited);
}

void dct4_synthesis_operators(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                              ConstFrameSpan output_offsets) {
  WorkBuffer u;
  WorkBuffer v;
  synthesis_butterflies_operators(input.data(), u, v, first_stage_offsets);
  core_and_rotations_operators<true>(u, v, output.data(), synthesis_core_matrix, synthesis_rotation_tables);
  add_output_offsets_operators(output, output_offsets);
}

void dct4_synthesis_fast(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                         ConstFrameSpan output_offsets) {
  WorkBuffer u;
  WorkBuffer v;
  synthesis_butterflies_fast(input.data(), u, v, first_stage_offsets);
  core_and_rotations_fast<true>(u, v, output.data(), synthesis_core_matrix, synthesis_rotation_tables,
                                synthesis_fast_rotations);
  add_output_offsets_fast(output, output_offsets);
}

}  // namespace

void dct4_analysis_offsets(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets, Path path) {
  if (path == Path::fast) {
    run_fast<dct4_analysis_fast>(input, output, input_offsets);
  } else {
    dct4_analysis_operators(input, output, input_offsets);
  }
}

void dct4_synthesis_offsets(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                            ConstFrameSpan output_offsets, Path path) {
  if (path == Path::fast) {
    run_fast<dct4_synthesis_fast>(input, output, first_stage_offsets, output_offsets);
  } else {
    dct4_synthesis_operators(input, output, first_stage_offsets, output_offsets);
  }
}

void dct4_analysis(FrameSpan input, FrameSpan output, Path path) {
  dct4_analysis_offsets(input, output, analysis_input_offsets, path);
}

void dct4_synthesis(ConstFrameSpan input, FrameSpan output, Path path) {
  dct4_synthesis_offsets(input, output, synthesis_first_stage_offsets, synthesis_output_offsets, path);
}

}  // namespace wbmlt
