// Quantization and coding of one region in one category (0..6).
#pragma once

#include <array>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// A region's code can reach 180 bits: six 32-bit words per region, so that
// no region ever spills into another's words.
inline constexpr int kStoreWordsPerRegion = 6;
using RegionCodeStore = std::array<UWord32, kNumRegions * kStoreWordsPerRegion>;

// Writes the region's bit string left-aligned into ceil(bits / 32) words of
// store and returns its length in bits.
Word16 quantize_region(Word16 category, Word16 power_index,
                       std::span<const Word16, kCoefsPerRegion> coefficients,
                       std::span<UWord32, kStoreWordsPerRegion> store);

}  // namespace wbmlt
