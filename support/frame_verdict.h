// What the decoder's frame check says about one coded frame, seen from the
// outside: decode_frame runs on fresh state with a concealment history whose
// scale_shift no real frame can have, so a frame judged bad shows as that
// value. The reader's position afterwards tells whether the region codes were
// cut inside a vector's sign bits: then one bit of the frame stays unread.
#pragma once

#include <array>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "common/frame_layout.h"
#include "decoder/bit_reader.h"
#include "decoder/decode_frame.h"
#include "decoder/envelope_decode.h"
#include "decoder/noise.h"

namespace wbmlt::support {

struct FrameVerdict {
  bool good = false;
  Word16 rate_control_index = 0;
  bool cut_in_sign_bits = false;
  int bits_read = 0;
};

// The reader of a frame held in words[0 .. number_of_bits_per_frame / 16).
inline BitReader reader_on(const Word16* words, Word16 number_of_bits_per_frame) {
  BitReader reader;
  reader.word_cursor = words;
  reader.frame_bits_left = number_of_bits_per_frame;
  return reader;
}

inline int bits_read(const BitReader& reader, const Word16* words) {
  return 16 * static_cast<int>(reader.word_cursor - words) - reader.word_bits_left;
}

inline FrameVerdict judge_frame(const Word16* words, Word16 number_of_bits_per_frame) {
  FrameVerdict v;
  {
    BitReader peek = reader_on(words, number_of_bits_per_frame);
    std::array<Word16, kNumRegions> amplitude{};
    std::array<Word16, kNumRegions> index{};
    Word16 shift = 0;
    read_envelope(peek, amplitude, index, shift);
    v.rate_control_index = read_rate_control_index(peek);
  }
  constexpr Word16 kNoFrameHasThisShift = 100;
  BitReader reader = reader_on(words, number_of_bits_per_frame);
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> coefficients{};
  std::array<Word16, kFrameSize> saved_coefs{};
  Word16 saved_shift = kNoFrameHasThisShift;
  Word16 scale_shift = 0;
  decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, 0);
  v.good = scale_shift != kNoFrameHasThisShift;
  v.bits_read = bits_read(reader, words);
  v.cut_in_sign_bits = v.bits_read == number_of_bits_per_frame - 1;
  return v;
}

}  // namespace wbmlt::support
