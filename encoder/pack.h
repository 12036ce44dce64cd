// Frame packing: envelope fields, rate control and region codes into words.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/envelope.h"
#include "encoder/quantize.h"

namespace wbmlt {

// Writes exactly number_of_bits_per_frame / 16 words of output.
void pack_frame_bits(const RegionCodeStore& region_code_store, std::span<const Word16, kNumRegions> region_code_bits,
                     std::span<Word16, kNumEnvelopeFields> envelope_code_lengths,
                     std::span<Word16, kNumEnvelopeFields> envelope_code_words,
                     std::span<Word16, kMaxWordsPerFrame> output, Word16 rate_control_index,
                     Word16 number_of_bits_per_frame);

}  // namespace wbmlt
