// The frame encoder: 320 MLT coefficients and their scale_shift in, one coded
// frame of number_of_bits_per_frame bits out. Keeps no state across frames.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// Lowers scaled power indices of 41 and above to 39/40 and rescales the
// region's coefficients to match.
void scale_loud_regions(std::span<Word16, kNumRegions> indices,
                        std::span<Word16, kFrameSize> coefficients);

// Writes the first number_of_bits_per_frame / 16 words of output. The
// coefficients are rescaled in place and are scratch afterwards.
void encode_frame(Word16 number_of_bits_per_frame, std::span<Word16, kFrameSize> coefficients,
                  Word16 scale_shift, std::span<Word16, kMaxWordsPerFrame> output);

}  // namespace wbmlt
