// The decoder's bit source for one frame and its noise source for the run.
#pragma once

#include <array>
#include <span>

#include "basic_op/basic_op.h"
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

// Delivers the next bit in last_bit; frame_bits_left is not changed. Each
// word is delivered from bit 15 down, word 0 first. Inline: it runs once per
// bit of every frame.
inline void read_bit(BitReader& reader) {
  test();
  if (reader.word_bits_left == 0) {
    reader.held_word = *reader.word_cursor;
    ++reader.word_cursor;
    reader.word_bits_left = 16;
    move16();
    move16();
  }
  reader.word_bits_left = sub(reader.word_bits_left, 1);
  reader.last_bit = static_cast<Word16>(shr(reader.held_word, reader.word_bits_left) & 1);
  logic16();
}

struct NoiseGenerator {
  std::array<Word16, 4> state{1, 1, 1, 1};
};

Word16 next_noise_word(NoiseGenerator& noise);

}  // namespace wbmlt
