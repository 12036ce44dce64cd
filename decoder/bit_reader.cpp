/*
 * Starts a frame's bit source with no word held, so that the first read_bit loads word 0.
 */
#include "decoder/bit_reader.h"

#include "basic_op/basic_op.h"

namespace wbmlt {

BitReader start_bit_reader(std::span<const Word16, kMaxWordsPerFrame> frame_words, Word16 number_of_bits_per_frame) {
  BitReader reader;
  reader.word_bits_left = 0;
  reader.held_word = 0;
  // Only a pointer is kept, so the frame's words must outlive the reader.
  reader.word_cursor = frame_words.data();
  reader.frame_bits_left = number_of_bits_per_frame;
  reader.last_bit = 0;
  move16();
  move16();
  move16();
  move16();
  return reader;
}

}  // namespace wbmlt
