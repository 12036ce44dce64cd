// The frame decoder: one coded frame in, 320 MLT coefficients and their
// scale_shift out, good or concealed.
#pragma once

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"
#include "decoder/conceal.h"
#include "decoder/noise.h"

namespace wbmlt {

// Reads the rate_control_index field that follows the envelope; what the
// frame has left then is the region_bit_budget.
Word16 read_rate_control_index(BitReader& reader);

// Writes all 320 coefficients and their scale_shift. A frame with
// frame_damage_flag != 0 arrived damaged: no bit is read and no noise word
// drawn, the result comes from the history alone. Returns the
// frame_damage_flag the frame was concealed under: 0 for a frame kept as
// decoded, else the flag it arrived with or the bits the frame check set.
Word16 decode_frame(BitReader& reader, NoiseGenerator& noise, FrameSpan coefficients, Word16& scale_shift,
                    const ConcealmentHistory& history, Word16 frame_damage_flag);

}  // namespace wbmlt
