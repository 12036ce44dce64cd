// Layout of one coded frame: field widths and offsets, in transmission order
// (most significant bit first, word 0 first).
//   1. region 0 power:        5 bits, region_power_index[0] + 7
//   2. power differences:     13 power_diff_code words, regions 1..13
//   3. rate_control_index:    4 bits
//   4. region codes:          per region of category < 7, per vector its
//                             vector_code word followed by its sign bits
//   5. fill:                  1 bits to the end of the frame
#pragma once

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

inline constexpr Word16 kRegion0PowerBits = 5;
inline constexpr Word16 kRegion0PowerOffset = 7;  // field 1 = index + 7
inline constexpr Word16 kPowerDiffOffset = 12;    // symbol = difference + 12
inline constexpr Word16 kMinPowerDiff = -12;
inline constexpr Word16 kMaxPowerDiff = 11;
inline constexpr Word16 kRateControlFieldBits = 4;
static_assert(1 << kRateControlFieldBits == kNumRateControlPossibilities);
inline constexpr Word16 kMinRegionPowerIndex = -15;  // what a good frame may carry
inline constexpr Word16 kMaxRegionPowerIndex = 24;
inline constexpr int kMinEnvelopeBits = 39;
inline constexpr int kMaxEnvelopeBits = 190;

}  // namespace wbmlt
