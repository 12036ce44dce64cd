/*
 * Converts a frame between packed 16-bit words and a soft-bit form that spends one word on each
 * bit behind a two-word header, and moves both forms through stdio. The soft-bit writer and reader
 * run the conversions on a stack buffer of kMaxSoftbitFrameWords, so a frame with its header must
 * fit in that. Writers return whether the whole frame went out; readers return how many complete
 * packed words arrived, so a short count marks the end of the input or a read error.
 */
#include "programs/bitstream_format.h"

#include <array>
#include <cassert>

#include "decoder/conceal.h"

namespace wbmlt {

void softbit_from_frame(std::span<const Word16> frame_words, Word16 number_of_bits_per_frame,
                        std::span<Word16> softbit) {
  const int words_per_frame = number_of_bits_per_frame / 16;
  assert(frame_words.size() >= static_cast<std::size_t>(words_per_frame));
  assert(softbit.size() >= static_cast<std::size_t>(number_of_bits_per_frame + 2));
  softbit[0] = kSoftbitSyncWord;
  softbit[1] = number_of_bits_per_frame;
  std::size_t k = 2;
  for (int w = 0; w < words_per_frame; ++w) {
    const auto word = static_cast<UWord16>(frame_words[static_cast<std::size_t>(w)]);
    for (int bit = 15; bit >= 0; --bit) {
      softbit[k++] = ((word >> bit) & 1) != 0 ? kSoftbitOne : kSoftbitZero;
    }
  }
}

// Without the sync word the frame is flagged and frame_words keeps its old contents. Otherwise the
// span's length sets the word count: 322 soft bits give (322 - 2) / 16 = 20 words.
void frame_from_softbit(std::span<const Word16> softbit, std::span<Word16> frame_words, Word16& frame_damage_flag) {
  if (softbit.empty() || softbit[0] != kSoftbitSyncWord) {
    frame_damage_flag = kFrameDamaged;
    return;
  }
  frame_damage_flag = 0;
  const std::size_t words_per_frame = softbit.size() >= 2 ? (softbit.size() - 2) / 16 : 0;
  assert(frame_words.size() >= words_per_frame);
  std::size_t k = 2;
  for (std::size_t w = 0; w < words_per_frame; ++w) {
    unsigned word = 0;
    for (int bit = 0; bit < 16; ++bit) {
      const Word16 v = softbit[k++];
      unsigned b = 0;
      if (v == kSoftbitOne) {
        b = 1;
      } else if (v != kSoftbitZero) {
        // The bit stays 0 and the loop goes on, so a damaged frame still fills its words.
        frame_damage_flag = kFrameDamaged;
      }
      // The first soft bit ends up as bit 15, matching the order softbit_from_frame writes.
      word = (word << 1) | b;
    }
    frame_words[w] = static_cast<Word16>(static_cast<UWord16>(word));
  }
}

bool write_packed_frame(std::span<const Word16> frame_words, std::FILE* out) {
  return std::fwrite(frame_words.data(), sizeof(Word16), frame_words.size(), out) == frame_words.size();
}

bool write_softbit_frame(std::span<const Word16> frame_words, Word16 number_of_bits_per_frame, Word16 words_per_frame,
                         std::FILE* out) {
  // Not initialised, so number_of_bits_per_frame must be 16 * words_per_frame for the conversion
  // to fill all n words.
  std::array<Word16, kMaxSoftbitFrameWords> softbit;
  const auto n = static_cast<std::size_t>(number_of_bits_per_frame) + 2;
  softbit_from_frame(frame_words.first(static_cast<std::size_t>(words_per_frame)), number_of_bits_per_frame,
                     std::span(softbit).first(n));
  return std::fwrite(softbit.data(), sizeof(Word16), n, out) == n;
}

Word16 read_packed_frame(std::span<Word16> frame_words, Word16 words_per_frame, std::FILE* in) {
  assert(frame_words.size() >= static_cast<std::size_t>(words_per_frame));
  return static_cast<Word16>(
      std::fread(frame_words.data(), sizeof(Word16), static_cast<std::size_t>(words_per_frame), in));
}

Word16 read_softbit_frame(std::span<Word16> frame_words, Word16& frame_damage_flag, Word16 words_per_frame,
                          std::FILE* in) {
  // Zeroed because all n words are parsed even after a short read.
  std::array<Word16, kMaxSoftbitFrameWords> softbit{};
  const auto n = static_cast<std::size_t>(16 * words_per_frame + 2);
  const std::size_t count = std::fread(softbit.data(), sizeof(Word16), n, in);
  // A block that is not whole is never decoded: its content does not matter.
  frame_from_softbit(std::span<const Word16>(softbit).first(n), frame_words, frame_damage_flag);
  // The header is not counted: 322 words read give 20, 321 give 19. The test keeps the unsigned
  // subtraction from wrapping.
  return count < 2 ? Word16{0} : static_cast<Word16>((count - 2) / 16);
}

}  // namespace wbmlt
