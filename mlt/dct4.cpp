#include "mlt/dct4.h"

#include <array>
#include <cstddef>
#include <utility>

#include "basic_op/basic_op.h"
#include "mlt/dct4_tables.h"
#include "mlt/transform_steps.h"

namespace wbmlt {
namespace {

constexpr int kNumStages = 5;   // butterfly stages, and rotation stages
constexpr int kCoreSize = 10;   // the direct transform on each of the 32 blocks

using CoreMatrix = std::array<std::array<Word16, kCoreSize>, kCoreSize>;
using WorkBuffer = std::array<Word16, kFrameSize>;

// One butterfly stage on blocks of length len: the source is read in order
// as 160 pairs; block j takes len/2 consecutive pairs and puts their sums
// upwards from its start and their differences downwards from its end.
// sum_diff(p, a, b, sum, difference) computes pair p.
template <typename SumDiff>
inline void butterfly_stage(const Word16* src, Word16* dst, int len, SumDiff sum_diff) {
  int p = 0;
  for (int j = 0; j < kFrameSize; j += len) {
    Word16* front = dst + j;
    Word16* back = dst + j + len - 1;
    for (int m = 0; m < len / 2; ++m, ++p) {
      sum_diff(p, src[2 * p], src[2 * p + 1], front[m], back[-m]);
    }
  }
}

// The 10-point DCT-IV of each of the 32 blocks.
inline void core_transform(const Word16* src, Word16* dst, const CoreMatrix& matrix) {
  for (int q = 0; q < kFrameSize; q += kCoreSize) {
    for (int k = 0; k < kCoreSize; ++k) {
      Word32 acc = 0;
      move32();
      for (int i = 0; i < kCoreSize; ++i) acc = L_mac(acc, src[q + i], matrix[i][k]);
      dst[q + k] = round(acc);
    }
  }
}

// One rotation stage on blocks of length n: the two halves of every block
// are rotated against each other pair by pair, the results filling the block
// from both ends. The analysis side rounds each result, the synthesis side
// doubles it first.
template <bool kSynthesis>
inline void rotation_stage(const Word16* src, Word16* dst, int n, const Word16* table) {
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

// Core and rotation stages, from the butterflies' result in u to output;
// v is the second work buffer.
template <bool kSynthesis>
inline void core_and_rotations(WorkBuffer& u, WorkBuffer& v, Word16* output, const CoreMatrix& matrix,
                               const RotationTables& tables) {
  core_transform(u.data(), v.data(), matrix);
  Word16* src = v.data();
  Word16* dst = u.data();
  for (int s = 0; s < kNumStages; ++s) {
    const int n = static_cast<int>(tables[static_cast<std::size_t>(s)].size());
    if (s == kNumStages - 1) dst = output;
    rotation_stage<kSynthesis>(src, dst, n, tables[static_cast<std::size_t>(s)].data());
    std::swap(src, dst);
  }
}

}  // namespace

void dct4_analysis_offsets(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets) {
  for (int i = 0; i < kFrameSize; ++i) input[i] = add(input[i], input_offsets[i]);

  // Halving sums and differences: floor((a + b) / 2), floor((a - b) / 2),
  // which never leave the 16-bit range.
  const auto halve = [](int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
    sum = extract_l(L_shr(L_add(a, b), 1));
    difference = extract_l(L_shr(L_sub(a, b), 1));
  };
  WorkBuffer u;
  WorkBuffer v;
  butterfly_stage(input.data(), u.data(), kFrameSize, halve);
  butterfly_stage(u.data(), v.data(), kFrameSize >> 1, halve);
  butterfly_stage(v.data(), u.data(), kFrameSize >> 2, halve);
  butterfly_stage(u.data(), v.data(), kFrameSize >> 3, halve);
  butterfly_stage(v.data(), u.data(), kFrameSize >> 4, halve);

  core_and_rotations<false>(u, v, output.data(), analysis_core_matrix, analysis_rotation_tables);
}

void dct4_synthesis_offsets(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                            ConstFrameSpan output_offsets) {
  // First stage: halving sum and difference after adding 0 or 1 to the
  // pair's first value. The difference is taken in 32 bits, so a second
  // value of -32768 gives an exact result.
  const auto halve_offset = [first_stage_offsets](int p, Word16 a, Word16 b, Word16& sum,
                                                  Word16& difference) {
    sum = extract_l(L_shr(L_add(add(a, first_stage_offsets[2 * p]), b), 1));
    difference = extract_l(L_shr(L_sub(add(a, first_stage_offsets[2 * p + 1]), b), 1));
  };
  // Later stages: plain saturating sum and difference.
  const auto saturate_sum = [](int, Word16 a, Word16 b, Word16& sum, Word16& difference) {
    sum = add(a, b);
    difference = add(a, negate(b));
  };
  WorkBuffer u;
  WorkBuffer v;
  butterfly_stage(input.data(), u.data(), kFrameSize, halve_offset);
  butterfly_stage(u.data(), v.data(), kFrameSize >> 1, saturate_sum);
  butterfly_stage(v.data(), u.data(), kFrameSize >> 2, saturate_sum);
  butterfly_stage(u.data(), v.data(), kFrameSize >> 3, saturate_sum);
  butterfly_stage(v.data(), u.data(), kFrameSize >> 4, saturate_sum);

  core_and_rotations<true>(u, v, output.data(), synthesis_core_matrix, synthesis_rotation_tables);

  // Output offsets, limited to the 16-bit range.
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

void dct4_analysis(std::span<Word16, kFrameSize> input, std::span<Word16, kFrameSize> output) {
  dct4_analysis_offsets(input, output, analysis_input_offsets);
}

void dct4_synthesis(std::span<const Word16, kFrameSize> input, std::span<Word16, kFrameSize> output) {
  dct4_synthesis_offsets(input, output, synthesis_first_stage_offsets, synthesis_output_offsets);
}

}  // namespace wbmlt
