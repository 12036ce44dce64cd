// Every constant table of the transform, in one place:
//   mlt/transform_tables.h  the tables that follow from a formula (cores,
//                           rotations, windows), printed by tools/make_mlt_tables;
//   mlt/offset_tables.h     the three offset tables, chosen once by the seeded
//                           search of tools/offset_search and fixed since.
// Encoders and decoders must use these exact values for bit-exact output.
#pragma once

#include <array>
#include <span>

#include "basic_op/basic_op.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "mlt/offset_tables.h"
#include "mlt/transform_tables.h"

namespace wbmlt {

// The five rotation tables of each variant, in stage order (N = 20 first).
inline constexpr int kNumRotationStages = 5;
using RotationTables = std::array<std::span<const Word16>, kNumRotationStages>;
inline constexpr RotationTables analysis_rotation_tables = {
    analysis_rotation_20, analysis_rotation_40, analysis_rotation_80, analysis_rotation_160, analysis_rotation_320};
inline constexpr RotationTables synthesis_rotation_tables = {synthesis_rotation_20, synthesis_rotation_40,
                                                             synthesis_rotation_80, synthesis_rotation_160,
                                                             synthesis_rotation_320};

// Quick checks that the printed tables are the intended ones; the tests
// recompute every entry.
static_assert(analysis_core_matrix[0][0] == 10453 && analysis_core_matrix[0][9] == 823);
static_assert(synthesis_core_matrix[0][0] == 29400 && synthesis_core_matrix[0][9] == 2314);
static_assert(analysis_rotation_20[0] == 29805 && analysis_rotation_20[3] == -3506);
static_assert(analysis_rotation_320[0] == 29828 && analysis_rotation_320[3] == -220);
static_assert(synthesis_rotation_20[0] == 18413 && synthesis_rotation_20[3] == -2166);
static_assert(synthesis_rotation_320[0] == 18427 && synthesis_rotation_320[3] == -136);
static_assert(analysis_window[0] == 44 && analysis_window[319] == 18317);
static_assert(synthesis_window[0] == 44 && synthesis_window[319] == 18095);

// window[last - m] for m = 0..159: half a window read backwards, as a table
// in forward order, so that the fast paths' loops over it vectorise.
constexpr std::array<Word16, kHalfFrame> reversed_half(const std::array<Word16, kFrameSize>& window, int last) {
  std::array<Word16, kHalfFrame> r{};
  for (int m = 0; m < kHalfFrame; ++m) r[static_cast<std::size_t>(m)] = window[static_cast<std::size_t>(last - m)];
  return r;
}

// No entry is -32768, so that a window pair w1 x1 + w2 x2 of 16-bit values
// is exact in 32 bits.
constexpr bool pairs_fit_32_bits(const std::array<Word16, kFrameSize>& window) {
  for (Word16 w : window)
    if (w == kMin16) return false;
  return true;
}

}  // namespace wbmlt
