#include "decoder/conceal.h"

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/frame_layout.h"

namespace wbmlt {

namespace {

// Only the coarsest rate control may run the region codes past the end (on
// the operators in both paths: it runs once a frame).
void check_overrun(const BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index) {
  test();
  test();
  if (sub(rate_control_index, kMaxRateControlIndex) < 0 && reader.frame_bits_left < 0) {
    frame_damage_flag = static_cast<Word16>(frame_damage_flag | kRegionCodesOverran);
    logic16();
  }
}

void check_frame_operators(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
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
    check_overrun(reader, frame_damage_flag, rate_control_index);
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

// The same with the left-over bits taken up to 16 at a time and their 0
// bits counted, and the range test in plain arithmetic (an index and its
// offsets fit easily in 32 bits, so no L_add or L_sub saturates). Each bit
// costs what read_bit and the fill test cost, each 0 bit a move, each frame
// word loaded two moves; every read_bit's sub leaves Overflow at 0.
void check_frame_fast(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
                      std::span<const Word16, kNumRegions> region_power_index) {
  test();
  if (reader.frame_bits_left > 0) {
    const auto bits = static_cast<UWord32>(reader.frame_bits_left);
    UWord32 loads = 0;
    UWord32 zeros = 0;
    for (UWord32 taken = 0; taken < bits;) {
      const int n = bits - taken < 16 ? static_cast<int>(bits - taken) : 16;
      const unsigned value = take_bits(reader, n, loads);
      zeros += static_cast<UWord32>(n - __builtin_popcount(value));
      taken += static_cast<UWord32>(n);
    }
    if (zeros != 0) frame_damage_flag = kFrameDamaged;
    Overflow = 0;
    count(Op::test, 2 * bits);
    count(Op::sub, bits);
    count(Op::shr, bits);
    count(Op::logic16, bits);
    count(Op::move16, 2 * loads + zeros);
  } else {
    check_overrun(reader, frame_damage_flag, rate_control_index);
  }
  // Per region an L_add, two tests and an L_sub; the second L_add only for
  // an index not above the range.
  UWord32 not_above = 0;
  UWord32 outside = 0;
  for (int r = 0; r < kNumRegions; ++r) {
    const int j = region_power_index[static_cast<std::size_t>(r)] + kRegion0PowerOffset;
    const bool above = j - (kMaxRegionPowerIndex + kRegion0PowerOffset) > 0;
    const bool below = j - (kMinRegionPowerIndex + kRegion0PowerOffset) < 0;
    not_above += !above;
    outside += above || below;
  }
  if (outside != 0) frame_damage_flag = static_cast<Word16>(frame_damage_flag | kPowerIndexOutOfRange);
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  count(Op::L_add, kRegions + not_above);
  count(Op::L_sub, kRegions);
  count(Op::test, 2 * kRegions);
  count(Op::logic16, outside);
}

}  // namespace

void check_frame(BitReader& reader, Word16& frame_damage_flag, Word16 rate_control_index,
                 std::span<const Word16, kNumRegions> region_power_index, Path path) {
  if (path == Path::fast) {
    run_fast<check_frame_fast>(reader, frame_damage_flag, rate_control_index, region_power_index);
  } else {
    check_frame_operators(reader, frame_damage_flag, rate_control_index, region_power_index);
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
