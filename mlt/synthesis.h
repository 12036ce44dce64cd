// The decoder's synthesis transform: DCT-IV, undo the block scaling,
// windowed overlap-add with the half kept from the previous frame.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

void synthesize_frame(ConstFrameSpan coefficients, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                      Word16 scale_shift);

// synthesize_frame after the DCT: undoes scale_shift on time_values (which
// are scratch afterwards), overlap-adds them with overlap_samples into
// output and keeps their second half in overlap_samples. The fast path does
// it in plain arithmetic for the shifts -1 to 15 (the codec's are -1 to 9).
void descale_and_overlap(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                         Word16 scale_shift, Path path = Path::fast);

}  // namespace wbmlt
