// Rate control search: picks rate_control_index by coding the regions.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/quantize.h"

namespace wbmlt {

// indices are the scaled power indices. region_category comes in as
// plan_categories left it and goes out final; codes receives every region's
// code under its final category. Returns the rate_control_index (0..15).
// The fast path steps in plain integers (bit totals of a frame stay far
// from the 16-bit limits) and adds the counts of its steps and of all its
// quantizer calls once.
Word16 choose_rate_control(Word16 region_bit_budget, ConstFrameSpan coefficients,
                           std::span<const Word16, kNumRegions> indices, std::span<Word16, kNumRegions> region_category,
                           std::span<const Word16, kNumRateControlOrder> rate_control_order, RegionCodes& codes,
                           Path path = Path::fast);

}  // namespace wbmlt
