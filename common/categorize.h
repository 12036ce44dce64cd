// Categorization: from the envelope and the bit budget to region categories
// and the rate-control order. The encoder and the decoder run it on the same
// inputs and must agree exactly.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// The fast path runs in plain integer arithmetic where it provably gives the
// operators' results (every index and the budget within bounds that no
// coded frame leaves) and adds their counts in bulk.
void plan_categories(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index,
                     std::span<Word16, kNumRegions> region_category,
                     std::span<Word16, kNumRateControlOrder> rate_control_order, Path path = Path::fast);

// Raises by one the category of each of the first rate_control_index regions
// of the order.
void apply_rate_control(Word16 rate_control_index, std::span<Word16, kNumRegions> region_category,
                        std::span<const Word16, kNumRateControlOrder> rate_control_order);

}  // namespace wbmlt
