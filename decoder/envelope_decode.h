// Envelope decoding: region power indices, scale_shift and region amplitudes.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

void read_envelope(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
                   std::span<Word16, kNumRegions> region_power_index, Word16& scale_shift);

}  // namespace wbmlt
