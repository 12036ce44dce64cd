/*
 * Decodes a frame in bitstream order: envelope, rate control index, then coefficients under the
 * categories planned from the first two. The stages share one reader, so their order is fixed. The
 * damage flag finally decides whether the result becomes the history or is replaced by it.
 */
#include "decoder/decode_frame.h"

#include <array>

#include "basic_op/basic_op.h"
#include "common/categorize.h"
#include "common/frame_layout.h"
#include "decoder/coefficients.h"
#include "decoder/conceal.h"
#include "decoder/envelope_decode.h"

namespace wbmlt {

Word16 read_rate_control_index(BitReader& reader) {
  Word16 rate_control_index = 0;
  move16();
  for (int i = 0; i < kRateControlFieldBits; ++i) {
    read_bit(reader);
    rate_control_index = shl(rate_control_index, 1);
    // The first bit read ends up most significant: 1, 0, 1 gives 1, 2, 5.
    rate_control_index = add(rate_control_index, reader.last_bit);
  }
  reader.frame_bits_left = sub(reader.frame_bits_left, kRateControlFieldBits);
  return rate_control_index;
}

Word16 decode_frame(BitReader& reader, NoiseGenerator& noise, FrameSpan coefficients, Word16& scale_shift,
                    const ConcealmentHistory& history, Word16 frame_damage_flag) {
  test();
  if (frame_damage_flag == 0) {
    std::array<Word16, kNumRegions> region_power_index;
    std::array<Word16, kNumRegions> region_amplitude;
    read_envelope(reader, region_amplitude, region_power_index, scale_shift);

    const Word16 rate_control_index = read_rate_control_index(reader);

    std::array<Word16, kNumRegions> region_category;
    std::array<Word16, kNumRateControlOrder> rate_control_order;
    // The bits left are the budget here, so the rate control field must already be subtracted.
    plan_categories(reader.frame_bits_left, region_power_index, region_category, rate_control_order);
    apply_rate_control(rate_control_index, region_category, rate_control_order);

    read_region_coefficients(reader, noise, region_amplitude, region_category, coefficients);
    // This can still set the flag after coefficients and scale_shift are written; conceal_frame
    // then overwrites both.
    check_frame(reader, frame_damage_flag, rate_control_index, region_power_index);
  }
  conceal_frame(frame_damage_flag, coefficients, scale_shift, history);
  return frame_damage_flag;
}

}  // namespace wbmlt
