// The frame encoder: 320 MLT coefficients and their scale_shift in, one coded
// frame of number_of_bits_per_frame bits out. Keeps no state across frames.
#pragma once

#include <array>
#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/quantize.h"

namespace wbmlt {

// What one coded frame carries, symbol by symbol, for tools that gather
// statistics of the code tables. encode_frame fills it only when asked to.
struct FrameTrace {
  Word16 envelope_bits;
  std::array<Word16, kNumRegions> region_power_index;  // as coded, as the decoder rebuilds them
  std::array<Word16, kNumRegions> power_diff_index;    // regions 1..13; entry 0 is 0
  Word16 rate_control_index;
  std::array<Word16, kNumRegions> region_category;   // final categories
  std::array<Word16, kNumRegions> region_code_bits;  // 0 in category 7
  // Vector indices of the region's vectors_per_region[category] vectors, as
  // quantized (several may share one code word); unused in category 7.
  std::array<std::array<Word16, kMaxVectorsPerRegion>, kNumRegions> vector_index;
};

// Lowers scaled power indices of 41 and above to 39/40 and rescales the
// region's coefficients to match. The fast path scales in plain integers
// (the rounded halvings never saturate) and adds the operators' counts once.
void scale_loud_regions(std::span<Word16, kNumRegions> indices, FrameSpan coefficients, Path path = Path::fast);

// Writes the first number_of_bits_per_frame / 16 words of output. The
// coefficients are rescaled in place and are scratch afterwards. A non-null
// trace receives what the frame sent; the output does not depend on it.
// Returns the bits the frame's codes take (envelope, rate control field and
// region codes); above number_of_bits_per_frame they did not fit even at the
// coarsest rate control, and the packing cut them at the frame's end.
int encode_frame(Word16 number_of_bits_per_frame, FrameSpan coefficients, Word16 scale_shift,
                 std::span<Word16, kMaxWordsPerFrame> output, FrameTrace* trace = nullptr);

}  // namespace wbmlt
