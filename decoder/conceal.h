// Frame check and concealment.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

// frame_damage_flag is 0 for a good frame; any other value conceals it. A
// frame that arrives damaged, or whose left-over bits are not all fill, gets
// kFrameDamaged; the frame check adds the other two bits.
inline constexpr Word16 kFrameDamaged = 1;
inline constexpr Word16 kRegionCodesOverran = 2;  // past the frame's end, below the coarsest rate control
inline constexpr Word16 kPowerIndexOutOfRange = 4;

// What concealment keeps across frames, in the caller's storage: the
// coefficients 0..279 of the last good frame and its scale_shift, or zeros
// after a bad frame.
struct ConcealmentHistory {
  std::span<Word16, kFrameSize> saved_coefs;
  Word16& saved_shift;
};

// Reads the bits left over and adds to frame_damage_flag what makes the frame
// inconsistent.
void check_frame(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
                 std::span<const Word16, kNumRegions> region_power_index, Path path = Path::fast);

// A good frame (flag 0) becomes the history; a bad one takes the history's
// coefficients and scale_shift and empties it. Coefficients 280..319 become 0.
void conceal_frame(Word16 frame_damage_flag, FrameSpan coefficients, Word16& scale_shift,
                   const ConcealmentHistory& history);

}  // namespace wbmlt
