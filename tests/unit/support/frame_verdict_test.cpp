// The frame verdict of the soak, the fuzz targets and the encoder report
// walks a frame through the decoder's steps on its own: it must judge every
// frame as decode_frame does, read as many of its bits, and read it once.
#include "support/frame_verdict.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "basic_op/op_counters.h"
#include "support/files.h"
#include "support/random.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

struct Judged {
  bool good;
  int bits_read;
  Word32 operations;
};

// What decode_frame makes of the frame on a fresh decoder's state.
Judged decoded(const Word16* words, Word16 bits) {
  const support::FrameWords frame = support::frame_buffer(words, bits);
  tally_clear();
  BitReader reader = start_bit_reader(frame, bits);
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> coefficients{};
  std::array<Word16, kFrameSize> saved_coefs{};
  Word16 saved_shift = 0;
  Word16 scale_shift = 0;
  const Word16 flag = decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, 0);
  return {flag == 0, support::bits_consumed(reader, frame), tally_total()};
}

Judged judged(const Word16* words, Word16 bits) {
  tally_clear();
  const support::FrameVerdict v = support::judge_frame(words, bits);
  const Word32 operations = tally_total();
  const support::FrameFit fit = support::frame_fit(words, bits);
  EXPECT_EQ(fit.good, v.good);
  EXPECT_EQ(fit.rate_control_index, v.rate_control_index);
  EXPECT_EQ(v.cut_in_sign_bits, v.bits_read == bits - 1);
  return {v.good, v.bits_read, operations};
}

// The speech sample coded at several rates (frames judged good, a few bad
// ones where the encoder's frame is cut), and words drawn at random (mostly
// judged bad, cut or not).
TEST(FrameVerdict, JudgesEveryFrameAsTheDecoderDoesInOneWalk) {
  const std::vector<std::int16_t> speech = support::speech_sample();
  support::Lcg random{20270101};
  int good = 0;
  int bad = 0;
  for (const int rate : {16000, 24000, 32000}) {
    const auto bits = static_cast<Word16>(rate / 50);
    std::vector<std::vector<Word16>> frames;
    Encoder encoder(rate);
    for (std::size_t at = 0; at + kSamplesPerFrame <= speech.size(); at += kSamplesPerFrame) {
      std::vector<Word16> words(kMaxFrameWords);
      encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(speech.data() + at, kSamplesPerFrame), words);
      frames.push_back(words);
    }
    for (int n = 0; n < 200; ++n) {
      std::vector<Word16> words(kMaxFrameWords);
      for (Word16& w : words) w = static_cast<Word16>(random.next() >> 16);
      frames.push_back(words);
    }
    for (std::size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f) + " at " + std::to_string(rate));
      const Judged by_decoder = decoded(frames[f].data(), bits);
      const Judged by_verdict = judged(frames[f].data(), bits);
      EXPECT_EQ(by_verdict.good, by_decoder.good);
      EXPECT_EQ(by_verdict.bits_read, by_decoder.bits_read);
      // One walk costs less than decoding, which adds the concealment's
      // bookkeeping; reading the envelope twice costs more.
      if (kCountOps) {
        EXPECT_LT(by_verdict.operations, by_decoder.operations);
      }
      (by_decoder.good ? good : bad) += 1;
    }
  }
  EXPECT_GT(good, 0);
  EXPECT_GT(bad, 0);
}

}  // namespace
}  // namespace wbmlt
