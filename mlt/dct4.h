// The 320-point DCT-IV in its two rounding variants.
#pragma once

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// Adds the analysis input offsets to input in place (input is scratch
// afterwards) and writes the 320 MLT coefficients to output.
void dct4_analysis(FrameSpan input, FrameSpan output, Path path = Path::fast);

// Leaves input unchanged; writes 320 time-domain values to output.
void dct4_synthesis(ConstFrameSpan input, FrameSpan output, Path path = Path::fast);

// The same with other offset tables in place of the committed ones:
// tools/offset_search runs these on candidate tables while it chooses them.
void dct4_analysis_offsets(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets, Path path = Path::fast);
void dct4_synthesis_offsets(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                            ConstFrameSpan output_offsets, Path path = Path::fast);

}  // namespace wbmlt
