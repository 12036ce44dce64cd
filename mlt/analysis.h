// The encoder's analysis transform: window, fold, block-scale, DCT-IV.
#pragma once

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// Returns scale_shift (-1..9). Replaces previous_samples with new_samples.
Word16 analyze_frame(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan coefficients);

// analyze_frame up to the DCT: windows and folds previous and new samples
// into folded, replaces previous_samples with new_samples, scales folded by
// the frame's shift and returns that shift (-1..9). The fast path windows,
// finds the largest magnitude and scales in plain arithmetic.
Word16 fold_and_scale(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan folded, Path path = Path::fast);

}  // namespace wbmlt
