#include "decoder/bit_reader.h"

#include "basic_op/basic_op.h"

namespace wbmlt {

BitReader start_bit_reader(std::span<const Word16, kMaxWordsPerFrame> frame_words, Word16 number_of_bits_per_frame) {
  BitReader reader;
  reader.word_bits_left = 0;
  reader.held_word = 0;
  reader.word_cursor = frame_words.data();
  reader.frame_bits_left = number_of_bits_per_frame;
  reader.last_bit = 0;
  move16();
  move16();
  move16();
  move16();
  return reader;
}

Word16 next_noise_word(NoiseGenerator& noise) {
  auto& s = noise.state;
  // The newest and the oldest word, wrapped to 16 bits; a negative sum is
  // moved one step towards zero.
  Word16 t = extract_l(L_add(s[0], s[3]));
  test();
  if (t < 0) {
    t = add(t, 1);
  }
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = t;
  move16();
  move16();
  move16();
  move16();
  return t;
}

}  // namespace wbmlt
