#include "decoder/conceal.h"

#include "basic_op/basic_op.h"
#include "common/frame_layout.h"

namespace wbmlt {

void check_frame(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
                 std::span<const Word16, kNumRegions> region_power_index) {
  test();
  if (reader.frame_bits_left > 0) {
    // Every bit left over must be fill.
    for (int i = 0; i < reader.frame_bits_left; ++i) {
      read_bit(reader);
      test();
      if (reader.last_bit == 0) {
        frame_damage_flag = kFrameDamaged;
        move16();
      }
    }
  } else {
    // Only the coarsest rate control may run the region codes past the end.
    test();
    test();
    if (sub(rate_control_index, kMaxRateControlIndex) < 0 && reader.frame_bits_left < 0) {
      frame_damage_flag = static_cast<Word16>(frame_damage_flag | kRegionCodesOverran);
      logic16();
    }
  }
  for (int r = 0; r < kNumRegions; ++r) {
    const Word32 j = L_add(region_power_index[r], kRegion0PowerOffset);
    test();
    test();
    if (L_sub(j, kMaxRegionPowerIndex + kRegion0PowerOffset) > 0 ||
        L_add(j, -(kMinRegionPowerIndex + kRegion0PowerOffset)) < 0) {
      frame_damage_flag = static_cast<Word16>(frame_damage_flag | kPowerIndexOutOfRange);
      logic16();
    }
  }
}

void conceal_frame(Word16 frame_damage_flag, FrameSpan coefficients, Word16& scale_shift,
                   const ConcealmentHistory& history) {
  const FrameSpan saved_coefs = history.saved_coefs;
  Word16& saved_shift = history.saved_shift;
  test();
  if (frame_damage_flag != 0) {
    // The first bad frame repeats the last good one, later ones are silent.
    for (int i = 0; i < kCodedCoefs; ++i) {
      coefficients[i] = saved_coefs[i];
      saved_coefs[i] = 0;
      move16();
      move16();
    }
    scale_shift = saved_shift;
    saved_shift = 0;
    move16();
    move16();
  } else {
    for (int i = 0; i < kCodedCoefs; ++i) {
      saved_coefs[i] = coefficients[i];
      move16();
    }
    saved_shift = scale_shift;
    move16();
  }
  for (int i = kCodedCoefs; i < kFrameSize; ++i) {
    coefficients[i] = 0;
    move16();
  }
}

}  // namespace wbmlt
