// What the decoder's frame check says about one coded frame, seen from the
// outside, from one walk through the steps decode_frame takes on a frame that
// arrived whole (envelope, rate control, categories, region codes, the
// check), without the concealment that follows: how the region codes meet
// the frame's end, and the verdict. A frame cut inside a vector's sign bits
// leaves one bit of the frame unread.
#pragma once

#include <algorithm>
#include <array>
#include <span>

#include "basic_op/types.h"
#include "common/categorize.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"
#include "decoder/coefficients.h"
#include "decoder/conceal.h"
#include "decoder/decode_frame.h"
#include "decoder/envelope_decode.h"
#include "decoder/noise.h"
#include "support/bits.h"

namespace wbmlt::support {

// The frame held in words[0 .. number_of_bits_per_frame / 16) as the
// decoder holds one: in a buffer of the largest frame's size, the rest zero.
inline FrameWords frame_buffer(const Word16* words, Word16 number_of_bits_per_frame) {
  FrameWords frame{};
  std::copy_n(words, number_of_bits_per_frame / kBitsPerWord, frame.begin());
  return frame;
}

// How the region codes of a frame meet its end, as the decoder reads them:
// whether they run past it (the frame was cut), and how many bits they leave
// over (the fill). good is the frame check's verdict.
struct FrameFit {
  bool good = false;
  bool cut = false;
  int fill_bits = 0;
  Word16 rate_control_index = 0;
  int bits_read = 0;  // by the reader, the check's look at the fill included
};

inline FrameFit frame_fit(const Word16* words, Word16 number_of_bits_per_frame) {
  const FrameWords frame = frame_buffer(words, number_of_bits_per_frame);
  FrameFit fit;
  BitReader reader = start_bit_reader(frame, number_of_bits_per_frame);
  NoiseGenerator noise;
  std::array<Word16, kNumRegions> amplitude{};
  std::array<Word16, kNumRegions> power_index{};
  Word16 scale_shift = 0;
  read_envelope(reader, amplitude, power_index, scale_shift);
  fit.rate_control_index = read_rate_control_index(reader);
  std::array<Word16, kNumRegions> category{};
  std::array<Word16, kNumRateControlOrder> order{};
  plan_categories(reader.frame_bits_left, power_index, category, order);
  apply_rate_control(fit.rate_control_index, category, order);
  std::array<Word16, kFrameSize> coefficients{};
  read_region_coefficients(reader, noise, amplitude, category, coefficients);
  // Running out leaves frame_bits_left below 0.
  fit.cut = reader.frame_bits_left < 0;
  fit.fill_bits = fit.cut ? 0 : reader.frame_bits_left;
  Word16 flag = 0;
  check_frame(reader, flag, fit.rate_control_index, power_index);
  fit.good = flag == 0;
  fit.bits_read = bits_consumed(reader, frame);
  return fit;
}

// The verdict as the soak and the fuzz targets count it.
struct FrameVerdict {
  bool good = false;
  Word16 rate_control_index = 0;
  bool cut_in_sign_bits = false;
  int bits_read = 0;
};

inline FrameVerdict judge_frame(const Word16* words, Word16 number_of_bits_per_frame) {
  const FrameFit fit = frame_fit(words, number_of_bits_per_frame);
  return {.good = fit.good,
          .rate_control_index = fit.rate_control_index,
          .cut_in_sign_bits = fit.bits_read == number_of_bits_per_frame - 1,
          .bits_read = fit.bits_read};
}

}  // namespace wbmlt::support
