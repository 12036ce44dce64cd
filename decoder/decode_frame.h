// The frame decoder: one coded frame in, 320 MLT coefficients and their
// scale_shift out, good or concealed.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

// frame_damage_flag != 0: the frame arrived damaged; no bit is read and no
// noise word drawn, the result comes from concealment alone. Returns the
// frame_damage_flag the frame was concealed under: 0 for a frame kept as
// decoded, else the flag it arrived with or the bits the frame check set.
Word16 decode_frame(BitReader& reader, NoiseGenerator& noise, std::span<Word16, kFrameSize> coefficients,
                    Word16& scale_shift, Word16& saved_shift, std::span<Word16, kFrameSize> saved_coefs,
                    Word16 frame_damage_flag);

}  // namespace wbmlt
