// Envelope decoding: region power indices, scale_shift and region amplitudes.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

// Reads region 0's power field and the 13 power_diff_code words from the
// frame's start, and gives the power indices, scale_shift and amplitudes.
void read_envelope(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
                   std::span<Word16, kNumRegions> region_power_index, Word16& scale_shift, Path path = Path::fast);

// The frame's scale_shift (9 down to -1) and the region amplitudes in the
// scaled coefficient domain, from the region power indices as read_envelope
// rebuilds them. An index outside -15..24 (only a damaged frame has one)
// reads a clamped table position.
Word16 decoded_amplitudes(std::span<const Word16, kNumRegions> region_power_index,
                          std::span<Word16, kNumRegions> region_amplitude);

}  // namespace wbmlt
