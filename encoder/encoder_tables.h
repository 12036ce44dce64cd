// Tables that only the encoder uses: the quantizer's step sizes, dead-zone
// rounding offsets and the reciprocal RMS of each scaled power index.
#pragma once

#include <array>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// 8192 / step size (Q13), by category; category 7 is never quantized.
inline constexpr std::array<Word16, kNumCategories> step_reciprocal = {23167, 16384, 11585, 8192,
                                                                       5793,  4096,  2896,  2896};

// Added before truncation (Q15): 0.30, 0.33, 0.36, 0.39, 0.42, 0.45, 0.5, 0.5
// times 32768, rounded to nearest.
inline constexpr std::array<Word16, kNumCategories> rounding_offset = {9830,  10813, 11796, 12780,
                                                                       13763, 14746, 16384, 16384};

inline constexpr int kNumPowerIndices = 64;

// Entry i = min(32767, floor(2^((54 - i) / 2) + 1/2)), indexed by the scaled
// power index; only 19..40 occur.
inline constexpr std::array<Word16, kNumPowerIndices> rms_reciprocal = {
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,  //  0..7
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,  //  8..15
    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,  // 16..23
    32767, 23170, 16384, 11585, 8192,  5793,  4096,  2896,   // 24..31
    2048,  1448,  1024,  724,   512,   362,   256,   181,    // 32..39
    128,   91,    64,    45,    32,    23,    16,    11,     // 40..47
    8,     6,     4,     3,     2,     1,     1,     1,      // 48..55
    1,     0,     0,     0,     0,     0,     0,     0};     // 56..63

static_assert(rms_reciprocal[24] == 32767 && rms_reciprocal[25] == 23170);
static_assert(rms_reciprocal[26] == 16384 && rms_reciprocal[27] == 11585);
static_assert(rms_reciprocal[30] == 4096 && rms_reciprocal[40] == 128);
static_assert(rms_reciprocal[53] == 1 && rms_reciprocal[56] == 1 && rms_reciprocal[57] == 0);
static_assert(step_reciprocal[0] == 23167 && step_reciprocal[6] == 2896);
static_assert(rounding_offset[0] == 9830 && rounding_offset[6] == 16384);

// Scaled power indices that a region can reach after the loud-region
// rescaling: 19 for silence up to 40.
inline constexpr Word16 kMinScaledPowerIndex = 19;
inline constexpr Word16 kMaxScaledPowerIndex = 40;

}  // namespace wbmlt
