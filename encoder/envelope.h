// Region powers and envelope coding.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

inline constexpr int kNumEnvelopeFields = kNumRegions + 1;  // entry 14: rate control, set by packing

// Fills entries 0..13 of the two envelope arrays and the 14 indices (as the
// decoder will reconstruct them); returns the envelope bits (39..190).
Word16 measure_envelope(std::span<const Word16, kFrameSize> coefficients, Word16 scale_shift,
                        std::span<Word16, kNumEnvelopeFields> envelope_code_lengths,
                        std::span<Word16, kNumEnvelopeFields> envelope_code_words,
                        std::span<Word16, kNumRegions> region_power_index);

}  // namespace wbmlt
