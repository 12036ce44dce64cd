// Frame check and concealment.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

void check_frame(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
                 std::span<const Word16, kNumRegions> region_power_index);

void conceal_frame(Word16 frame_damage_flag, std::span<Word16, kFrameSize> coefficients,
                   std::span<Word16, kFrameSize> saved_coefs, Word16& scale_shift, Word16& saved_shift);

}  // namespace wbmlt
