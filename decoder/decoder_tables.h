// Constant tables that only the decoder uses.
#pragma once

#include <array>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

inline constexpr int kAmplitudeTableSize = 64;
inline constexpr int kAmplitudeTableOffset = 24;  // position = region_power_index + 24 (+ 2 * scale_shift)
inline constexpr int kMaxMagnitudes = 14;         // magnitudes 0..top_level, top_level <= 13

// Region amplitude for a table position k: floor(2^((k - 24) / 2) + 0.5) for
// k = 0..53, then 0. Regenerated from the formula in the decoder tests.
inline constexpr std::array<Word16, kAmplitudeTableSize> region_amplitude_table = {
    0,    0,    0,    0,     0,     0,     0,    0,     //  0.. 7
    0,    0,    0,    0,     0,     0,     0,    0,     //  8..15
    0,    0,    0,    0,     0,     0,     1,    1,     // 16..23
    1,    1,    2,    3,     4,     6,     8,    11,    // 24..31
    16,   23,   32,   45,    64,    91,    128,  181,   // 32..39
    256,  362,  512,  724,   1024,  1448,  2048, 2896,  // 40..47
    4096, 5793, 8192, 11585, 16384, 23170, 0,    0,     // 48..55
    0,    0,    0,    0,     0,     0,     0,    0,     // 56..63
};
static_assert(region_amplitude_table[21] == 0 && region_amplitude_table[22] == 1);
static_assert(region_amplitude_table[25] == 1 && region_amplitude_table[26] == 2);
static_assert(region_amplitude_table[27] == 3 && region_amplitude_table[30] == 8);
static_assert(region_amplitude_table[37] == 91 && region_amplitude_table[48] == 4096);
static_assert(region_amplitude_table[49] == 5793 && region_amplitude_table[52] == 16384);
static_assert(region_amplitude_table[53] == 23170 && region_amplitude_table[54] == 0);
static_assert(region_amplitude_table[63] == 0);

// Reconstruction level of each magnitude in Q12 (4096 = the region
// amplitude), [category][magnitude]; magnitudes above top_level are 0.
inline constexpr std::array<std::array<Word16, kMaxMagnitudes>, kNumCodedCategories> reconstruction_levels = {{
    {0, 1606, 3119, 4586, 6049, 7502, 8941, 10406, 11851, 13292, 14736, 16146, 17566, 19351},
    {0, 2229, 4341, 6401, 8471, 10531, 12583, 14588, 16673, 18924, 0, 0, 0, 0},
    {0, 3055, 5998, 8929, 11806, 14680, 17680, 0, 0, 0, 0, 0, 0, 0},
    {0, 4121, 8192, 12259, 16322, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 5413, 11071, 16315, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 6785, 14300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 8044, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};

// Every level up to top_level is set and rising, everything above it is 0.
consteval bool levels_fit_top_levels() {
  for (int c = 0; c < kNumCodedCategories; ++c) {
    if (reconstruction_levels[c][0] != 0) return false;
    for (int m = 1; m < kMaxMagnitudes; ++m) {
      const bool used = m <= top_level[c];
      if (used && reconstruction_levels[c][m] <= reconstruction_levels[c][m - 1]) return false;
      if (!used && reconstruction_levels[c][m] != 0) return false;
    }
  }
  return true;
}
static_assert(levels_fit_top_levels());
static_assert(reconstruction_levels[0][13] == 19351 && reconstruction_levels[6][1] == 8044);

// Noise level in Q15 of the region amplitude, by category; only 5, 6 and 7
// get noise.
inline constexpr std::array<Word16, kNumCategories> noise_fill_factors = {0, 0, 0, 0, 0, 5793, 8192, 23170};
consteval bool noise_only_in_noise_categories() {
  for (int c = 0; c < kNumCategories; ++c) {
    if ((noise_fill_factors[c] != 0) != (c >= kFirstZeroFillCategory)) return false;
  }
  return kFirstZeroFillCategory + 1 == kLastCodedCategory && kLastCodedCategory + 1 == kUncodedCategory;
}
static_assert(noise_only_in_noise_categories());
static_assert(noise_fill_factors[4] == 0 && noise_fill_factors[5] == 5793);
static_assert(noise_fill_factors[6] == 8192 && noise_fill_factors[7] == 23170);

}  // namespace wbmlt
