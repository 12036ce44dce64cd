// The decoder's bit source for one frame.
#pragma once

#include <span>

#include "basic_op/basic_op.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

struct BitReader {
  Word16 word_bits_left = 0;  // bits of held_word not yet delivered
  Word16 held_word = 0;
  const Word16* word_cursor = nullptr;  // next frame word to load
  Word16 frame_bits_left = 0;           // maintained by the readers, may end below 0
  Word16 last_bit = 0;
  bool operator==(const BitReader&) const = default;
};

// A reader positioned at the first bit of frame_words.
BitReader start_bit_reader(std::span<const Word16, kMaxWordsPerFrame> frame_words, Word16 number_of_bits_per_frame);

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

// read_bits (below) without its counts and Overflow: adds to loads the frame words
// it loaded (0 or 1), for a fast path that counts them in bulk.
inline UWord16 take_bits(BitReader& reader, int n, UWord32& loads) {
  const int held = reader.word_bits_left;
  const auto word = static_cast<UWord16>(reader.held_word);
  unsigned value;
  if (n <= held) {
    value = (word >> (held - n)) & ((1u << n) - 1u);
    reader.word_bits_left = static_cast<Word16>(held - n);
  } else {
    // The rest of the held word, then the top of the next one.
    const int from_next = n - held;
    const auto next = static_cast<UWord16>(*reader.word_cursor);
    ++reader.word_cursor;
    ++loads;
    reader.held_word = static_cast<Word16>(next);
    reader.word_bits_left = static_cast<Word16>(16 - from_next);
    value = ((word & ((1u << held) - 1u)) << from_next) | (static_cast<unsigned>(next) >> (16 - from_next));
  }
  reader.last_bit = static_cast<Word16>(value & 1u);
  return static_cast<UWord16>(value);
}

// The next n bits (1 to 16) as one number, the first bit the highest;
// leaves the reader and the counts exactly as n read_bit calls do (last_bit
// the last of them). frame_bits_left is not changed. The frame must hold the
// n bits.
inline UWord16 read_bits(BitReader& reader, int n) {
  UWord32 loads = 0;
  const UWord16 value = take_bits(reader, n, loads);
  // Each read_bit's sub left Overflow at 0.
  Overflow = 0;
  const auto bits = static_cast<UWord32>(n);
  count(Op::test, bits);
  count(Op::sub, bits);
  count(Op::shr, bits);
  count(Op::logic16, bits);
  count(Op::move16, 2 * loads);
  return value;
}

// The next 16 bits of the frame, the first one highest, without consuming
// them or counting anything. The frame must hold at least 16 more bits.
inline UWord16 peek_16_bits(const BitReader& reader) {
  const int held = reader.word_bits_left;
  const unsigned rest = static_cast<UWord16>(reader.held_word) & ((1u << held) - 1u);
  if (held == 16) return static_cast<UWord16>(rest);
  const unsigned next = static_cast<UWord16>(*reader.word_cursor);
  return static_cast<UWord16>((rest << (16 - held)) | (next >> held));
}

}  // namespace wbmlt
