// The decoder's bit source for one frame and its noise source for the run.
#pragma once

#include <array>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

struct BitReader {
  Word16 word_bits_left = 0;       // bits of held_word not yet delivered
  Word16 held_word = 0;
  const Word16* word_cursor = nullptr;  // next frame word to load
  Word16 frame_bits_left = 0;      // maintained by the readers, may end below 0
  Word16 last_bit = 0;
};

// A reader positioned at the first bit of frame_words.
BitReader start_bit_reader(std::span<const Word16, kMaxWordsPerFrame> frame_words,
                           Word16 number_of_bits_per_frame);

// Delivers the next bit in last_bit; frame_bits_left is not changed.
void read_bit(BitReader& reader);

struct NoiseGenerator {
  std::array<Word16, 4> state{1, 1, 1, 1};
};

Word16 next_noise_word(NoiseGenerator& noise);

}  // namespace wbmlt
