#include "decoder/bit_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/noise.h"
#include "support/bits.h"

namespace wbmlt {
namespace {

TEST(BitReader, DeliversEachWordFromBit15DownAndWordsInOrder) {
  support::FrameWords words{};
  words[0] = static_cast<Word16>(0xA5C3);  // negative as a Word16
  words[1] = 0x0F18;
  BitReader reader = start_bit_reader(words, 320);
  EXPECT_EQ(reader.word_cursor, words.data());

  std::string bits;
  for (int i = 0; i < 32; ++i) {
    read_bit(reader);
    bits += static_cast<char>('0' + reader.last_bit);
    // The next word is loaded only when the held one is used up.
    EXPECT_EQ(reader.word_cursor, words.data() + (i < 16 ? 1 : 2)) << "bit " << i;
  }
  EXPECT_EQ(bits,
            "1010010111000011"
            "0000111100011000");
  EXPECT_EQ(reader.frame_bits_left, 320);  // the readers, not read_bit, count the bits
  EXPECT_EQ(reader.word_bits_left, 0);
}

TEST(NoiseGenerator, RunsTheSequenceFromTheAllOneStart) {
  NoiseGenerator noise;
  std::vector<Word16> got;
  for (int i = 0; i < 32; ++i) got.push_back(next_noise_word(noise));

  const std::vector<Word16> first16 = {2, 3, 4, 5, 7, 10, 14, 19, 26, 36, 50, 69, 95, 131, 181, 250};
  EXPECT_EQ(std::vector<Word16>(got.begin(), got.begin() + 16), first16);
  for (int i = 0; i < 31; ++i) EXPECT_GT(got[i], 0) << "word " << i + 1;
  // 31422 + 11949 = 43371 wraps to -22165; a negative sum moves up by one.
  EXPECT_EQ(got[30], 31422);
  EXPECT_EQ(got[27], 11949);
  EXPECT_EQ(got[31], -22164);
  EXPECT_EQ(noise.state[0], -22164);
  EXPECT_EQ(noise.state[3], got[28]);
}

}  // namespace
}  // namespace wbmlt
