// Rate control search: picks rate_control_index by coding the regions.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/quantize.h"

namespace wbmlt {

void choose_rate_control(Word16 region_bit_budget, std::span<const Word16, kFrameSize> coefficients,
                         std::span<const Word16, kNumRegions> indices, std::span<Word16, kNumRegions> region_category,
                         std::span<const Word16, kNumRateControlOrder> rate_control_order, Word16& rate_control_index,
                         std::span<Word16, kNumRegions> region_code_bits, RegionCodeStore& region_code_store);

}  // namespace wbmlt
