// The encoder's analysis transform: window, fold, block-scale, DCT-IV.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// Returns scale_shift (-1..9). Replaces previous_samples with new_samples.
Word16 analyze_frame(std::span<const Word16, kFrameSize> new_samples, std::span<Word16, kFrameSize> previous_samples,
                     std::span<Word16, kFrameSize> coefficients);

}  // namespace wbmlt
