// The decoder's synthesis transform: DCT-IV, undo the block scaling,
// windowed overlap-add with the half kept from the previous frame.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

void synthesize_frame(std::span<const Word16, kFrameSize> coefficients, std::span<Word16, kHalfFrame> overlap_samples,
                      std::span<Word16, kFrameSize> output, Word16 scale_shift);

}  // namespace wbmlt
