// The transform's steps with the offset tables as arguments. The codec calls
// dct4.h, analysis.h and synthesis.h, which run these steps on the committed
// tables of mlt/dct4_tables.h; tools/offset_search runs them on candidate
// tables while it chooses those tables, and tests call them on their own.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

using FrameSpan = std::span<Word16, kFrameSize>;
using ConstFrameSpan = std::span<const Word16, kFrameSize>;

// How the DCT-IV runs: fast takes plain integer arithmetic wherever it
// provably gives the operators' results (and adds their counts in bulk);
// operators calls the basic operators for every step. Both give the same
// outputs, counts and Overflow; tests compare them.
enum class Dct4Path { fast, operators };

// dct4_analysis with input_offsets in place of analysis_input_offsets.
void dct4_analysis_offsets(FrameSpan input, FrameSpan output, ConstFrameSpan input_offsets,
                           Dct4Path path = Dct4Path::fast);

// dct4_synthesis with first_stage_offsets and output_offsets in place of
// synthesis_first_stage_offsets and synthesis_output_offsets.
void dct4_synthesis_offsets(ConstFrameSpan input, FrameSpan output, ConstFrameSpan first_stage_offsets,
                            ConstFrameSpan output_offsets, Dct4Path path = Dct4Path::fast);

// analyze_frame up to the DCT: windows and folds previous and new samples
// into folded, replaces previous_samples with new_samples, scales folded by
// the frame's shift and returns that shift (-1..9).
Word16 fold_and_scale(ConstFrameSpan new_samples, FrameSpan previous_samples, FrameSpan folded);

// synthesize_frame after the DCT: undoes scale_shift on time_values (which
// are scratch afterwards), overlap-adds them with overlap_samples into
// output and keeps their second half in overlap_samples.
void descale_and_overlap(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                         Word16 scale_shift);

}  // namespace wbmlt
