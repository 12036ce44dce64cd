// The 320-point DCT-IV in its two rounding variants.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// Adds the analysis input offsets to input in place (input is scratch
// afterwards) and writes the 320 MLT coefficients to output.
void dct4_analysis(std::span<Word16, kFrameSize> input, std::span<Word16, kFrameSize> output);

// Leaves input unchanged; writes 320 time-domain values to output.
void dct4_synthesis(std::span<const Word16, kFrameSize> input, std::span<Word16, kFrameSize> output);

}  // namespace wbmlt
