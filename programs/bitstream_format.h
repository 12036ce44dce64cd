// The two bitstream file formats. Both carry coded frames back to back with
// nothing before the first or after the last; all words are 16-bit values in
// the machine's byte order (little-endian on every platform we target).
//
// Syntax 0, packed bitstream: each frame is its words_per_frame words.
// Syntax 1, soft-bit test bitstream: each frame is number_of_bits_per_frame + 2
// words: the sync word 0x6B21, the length word (number_of_bits_per_frame),
// then one word per frame bit in transmission order: 0x007F for 0, 0x0081 for 1.
// A wrong sync word or a bit word of any other value marks the frame damaged.
#pragma once

#include <cstdio>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

inline constexpr Word16 kSoftbitSyncWord = 0x6B21;
inline constexpr Word16 kSoftbitZero = 0x007F;
inline constexpr Word16 kSoftbitOne = 0x0081;
inline constexpr int kMaxSoftbitFrameWords = kMaxBitsPerFrame + 2;

enum class Syntax : Word16 { packed = 0, softbit = 1 };

// Words of one frame in the file.
[[nodiscard]] constexpr int file_words_per_frame(Syntax syntax, int number_of_bits_per_frame) {
  return syntax == Syntax::packed ? number_of_bits_per_frame / 16 : number_of_bits_per_frame + 2;
}

// Buffer level. softbit holds number_of_bits_per_frame + 2 words.
void softbit_from_frame(std::span<const Word16> frame_words, Word16 number_of_bits_per_frame,
                        std::span<Word16> softbit);
// Sets frame_damage_flag to 1 for a wrong sync word (frame_words then left as
// they were) or a bit word that is neither 0x007F nor 0x0081, else to 0. The
// length word is not checked.
void frame_from_softbit(std::span<const Word16> softbit, std::span<Word16> frame_words, Word16& frame_damage_flag);

// File level. The writers return false when the write failed.
bool write_packed_frame(std::span<const Word16> frame_words, std::FILE* out);
bool write_softbit_frame(std::span<const Word16> frame_words, Word16 number_of_bits_per_frame, Word16 words_per_frame,
                         std::FILE* out);

// The readers return the number of frame words delivered; a frame is whole
// only when that equals words_per_frame. The caller tells the end of the file
// from a read error with std::ferror.
Word16 read_packed_frame(std::span<Word16> frame_words, Word16 words_per_frame, std::FILE* in);
Word16 read_softbit_frame(std::span<Word16> frame_words, Word16& frame_damage_flag, Word16 words_per_frame,
                          std::FILE* in);

}  // namespace wbmlt
