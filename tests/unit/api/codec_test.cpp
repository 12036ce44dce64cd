// The C++ library API: construction, buffers, fixed frames, the programs on
// top of it, concealment and reset.
#include "wbmlt/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt {
namespace {

using apitest::kFrame;

TEST(CodecApi, BitRatesAndFrameSizes) {
  struct Case {
    int bit_rate;
    bool valid;
    int words;
  };
  const Case cases[] = {
      {16000, true, 20}, {16800, true, 21}, {24000, true, 30},  {31200, true, 39}, {32000, true, 40},
      {0, false, 0},     {15200, false, 0}, {15999, false, 0},  {16001, false, 0}, {24400, false, 0},
      {32001, false, 0}, {32800, false, 0}, {-16000, false, 0}, {81536, false, 0},  // the programs' 16-bit truncation
                                                                                    // is theirs: the API takes the
                                                                                    // number as is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit_rate);
    EXPECT_EQ(is_valid_bit_rate(c.bit_rate), c.valid);
    if (c.valid) {
      const Encoder encoder(c.bit_rate);
      const Decoder decoder(c.bit_rate);
      EXPECT_EQ(encoder.bit_rate(), c.bit_rate);
      EXPECT_EQ(encoder.words_per_frame(), c.words);
      EXPECT_EQ(decoder.words_per_frame(), c.words);
    } else {
      EXPECT_THROW(Encoder{c.bit_rate}, std::invalid_argument);
      EXPECT_THROW(Decoder{c.bit_rate}, std::invalid_argument);
    }
  }
}

int peak(std::span<const std::int16_t> samples) {
  int m = 0;
  for (const std::int16_t s : samples) m = std::max(m, std::abs(static_cast<int>(s)));
  return m;
}

// A silent first frame has a fixed coded form at every rate: the envelope
// of an all-quiet frame, the region codes of its categories, then fill bits.
TEST(CodecApi, SilentFrameHasItsFixedCodeAndDecodesToSilence) {
  std::vector<std::int16_t> at_16000 = {0x0A8E, 0x30BD, 0x3F83, static_cast<std::int16_t>(0xFF00), 0, 0, 0,
                                        0,      0,      0x00FF};
  at_16000.resize(20, -1);  // ten words 0xFFFF
  std::vector<std::int16_t> at_32000 = {0x0A8E, 0x30BD, 0x3F83};
  at_32000.resize(40, -1);

  const std::array<std::int16_t, kFrame> silence{};
  for (const auto& [bit_rate, expected] : {std::pair{16000, at_16000}, std::pair{32000, at_32000}}) {
    SCOPED_TRACE(bit_rate);
    Encoder encoder(bit_rate);
    std::array<std::int16_t, kMaxFrameWords> words{};
    encoder.encode(silence, words);
    EXPECT_EQ(std::vector<std::int16_t>(words.begin(), words.begin() + encoder.words_per_frame()), expected);

    // Zero coefficients do not synthesize to exact zeros: the transform's
    // rounding offsets leave a few units.
    Decoder decoder(bit_rate);
    std::array<std::int16_t, kFrame> samples;
    samples.fill(1000);
    decoder.decode(expected, samples);
    EXPECT_LE(peak(samples), 8);
  }
}

// A buffer that is too short is refused before anything changes: nothing is
// written and the codec's state is as before. A longer one is written only in
// its first words_per_frame words.
TEST(CodecApi, FrameBufferLengths) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(4, 1);
  const std::vector<std::int16_t> stream = apitest::encode_all(24000, pcm);
  const std::vector<std::int16_t> decoded = apitest::decode_all(24000, stream);
  constexpr std::size_t kWords = 30;

  Encoder encoder(24000);
  Decoder decoder(24000);
  std::vector<std::int16_t> words(kMaxFrameWords + 2, 0x1234);
  std::array<std::int16_t, kFrame> samples;
  for (std::size_t f = 0; f < 4; ++f) {
    SCOPED_TRACE(f);
    EXPECT_THROW(encoder.encode(apitest::frame_of(pcm, f), std::span(words).first(kWords - 1)), std::length_error);
    EXPECT_TRUE(std::all_of(words.begin(), words.end(), [](std::int16_t w) { return w == 0x1234; }));
    encoder.encode(apitest::frame_of(pcm, f), words);
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + kWords, stream.begin() + f * kWords));
    EXPECT_TRUE(std::all_of(words.begin() + kWords, words.end(), [](std::int16_t w) { return w == 0x1234; }));
    std::fill(words.begin(), words.end(), 0x1234);

    samples.fill(0x2222);
    const std::span<const std::int16_t> frame(stream.data() + f * kWords, kWords);
    EXPECT_THROW(decoder.decode(frame.first(kWords - 1), samples), std::length_error);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s == 0x2222; }));
    // Words past the frame's own are not read.
    std::vector<std::int16_t> longer(frame.begin(), frame.end());
    longer.resize(kMaxFrameWords + 5, 0x5A5A);
    decoder.decode(longer, samples);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), decoded.begin() + f * kFrame));
  }
}

// Runs one of the built programs; true when it ended with status 0.
bool run_program(const std::string& name, const std::vector<std::string>& args) {
  return support::run_program(name, args).exit_status == 0;
}

// The soft-bit test bitstream of a packed stream: per frame the sync word,
// the length word and one word per bit.
std::vector<std::int16_t> softbit_stream(std::span<const std::int16_t> packed, int words_per_frame) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    if (i % static_cast<std::size_t>(words_per_frame) == 0) {
      out.push_back(0x6B21);
      out.push_back(static_cast<std::int16_t>(16 * words_per_frame));
    }
    for (int bit = 15; bit >= 0; --bit) {
      out.push_back(((static_cast<std::uint16_t>(packed[i]) >> bit) & 1) != 0 ? 0x0081 : 0x007F);
    }
  }
  return out;
}

// The encode program codes a file exactly as the API codes it frame by frame,
// dropping a trailing partial frame.
TEST(CodecApi, EncodeProgramWritesTheApiFrames) {
  std::vector<std::int16_t> pcm = support::speech_sample();
  const std::vector<std::int16_t> noise = apitest::synthetic_signal(20, 5);
  pcm.insert(pcm.end(), noise.begin(), noise.end());
  pcm.resize(pcm.size() + 123, 999);  // a partial frame at the end
  const support::ScratchDir dir;
  support::write_words(dir / "in.pcm", pcm);
  for (const int bit_rate : {16000, 24000, 32000}) {
    SCOPED_TRACE(bit_rate);
    const std::string bit_file = dir / "out.bit";
    ASSERT_TRUE(run_program("encode", {"0", dir / "in.pcm", bit_file, std::to_string(bit_rate)}));
    const std::vector<std::int16_t> from_program = support::read_words(bit_file);
    const std::vector<std::int16_t> from_api = apitest::encode_all(bit_rate, pcm);
    ASSERT_EQ(from_api.size(), (pcm.size() / kFrame) * static_cast<std::size_t>(words_per_frame_at(bit_rate)));
    EXPECT_EQ(apitest::first_different_frame(from_program, from_api, words_per_frame_at(bit_rate)), -1);
  }
}

// The decode program decodes packed and soft-bit files exactly as the API
// does; frames marked damaged in the soft-bit file are the API's concealed
// frames.
TEST(CodecApi, DecodeProgramWritesTheApiSamples) {
  const std::vector<std::int16_t> pcm = support::speech_sample();
  const support::ScratchDir dir;
  for (const int bit_rate : {16000, 32000}) {
    SCOPED_TRACE(bit_rate);
    const int words = words_per_frame_at(bit_rate);
    const std::vector<std::int16_t> packed = apitest::encode_all(bit_rate, pcm);
    const std::string rate = std::to_string(bit_rate);

    support::write_words(dir / "packed.bit", packed);
    ASSERT_TRUE(run_program("decode", {"0", dir / "packed.bit", dir / "packed.pcm", rate}));
    const std::vector<std::int16_t> clean = apitest::decode_all(bit_rate, packed);
    EXPECT_EQ(apitest::first_different_frame(support::read_words(dir / "packed.pcm"), clean, kFrame), -1);

    // Damage: a wrong sync word (frame 3), a bad bit word (frame 40) and a
    // run of wrong sync words (frames 100 to 103).
    std::vector<std::int16_t> soft = softbit_stream(packed, words);
    const auto frame_start = [&](std::size_t f) { return f * static_cast<std::size_t>(16 * words + 2); };
    soft[frame_start(3)] = 0;
    soft[frame_start(40) + 2 + 77] = 0x0080;
    for (std::size_t f = 100; f <= 103; ++f) soft[frame_start(f)] = 0x6B20;
    support::write_words(dir / "soft.bit", soft);
    ASSERT_TRUE(run_program("decode", {"1", dir / "soft.bit", dir / "soft.pcm", rate}));
    const std::vector<std::int16_t> concealed = apitest::decode_all(bit_rate, packed, {3, 40, 100, 101, 102, 103});
    EXPECT_EQ(apitest::first_different_frame(support::read_words(dir / "soft.pcm"), concealed, kFrame), -1);
    EXPECT_NE(concealed, clean);
  }
}

// A lost frame repeats the last good one; the next lost frame has no
// coefficients left and only the previous frame's overlap fades out; from
// the third lost frame in a row the decoder is where a new decoder is after
// one lost frame. A frame that arrives but is inconsistent is concealed the
// same way.
TEST(CodecApi, Concealment) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(12, 3);
  const std::vector<std::int16_t> stream = apitest::encode_all(24000, pcm);
  constexpr std::size_t kWords = 30;
  std::array<std::int16_t, kFrame> samples;

  // A new decoder's lost frames: zero coefficients, which leave only the
  // transform's rounding offsets.
  Decoder fresh(24000);
  std::array<std::int16_t, kFrame> fresh_first, fresh_second;
  fresh.conceal(fresh_first);
  fresh.conceal(fresh_second);
  EXPECT_LE(peak(fresh_first), 64);
  EXPECT_LE(peak(fresh_second), 64);

  Decoder decoder(24000);
  for (std::size_t f = 0; f < 8; ++f) {
    decoder.decode(std::span(stream).subspan(f * kWords, kWords), samples);
  }
  Decoder twin = decoder;
  decoder.conceal(samples);
  EXPECT_GT(peak(samples), 2000);
  const std::array<std::int16_t, kFrame> repeated = samples;

  // All-zero words fail the frame check: their left-over bits are not fill.
  const std::array<std::int16_t, kWords> garbage{};
  twin.decode(garbage, samples);
  EXPECT_EQ(samples, repeated);

  decoder.conceal(samples);
  decoder.conceal(samples);
  EXPECT_EQ(samples, fresh_second);
  decoder.conceal(samples);
  EXPECT_EQ(samples, fresh_second);

  // Decoding goes on after the loss.
  decoder.decode(std::span(stream).subspan(8 * kWords, kWords), samples);
  decoder.decode(std::span(stream).subspan(9 * kWords, kWords), samples);
  EXPECT_GT(peak(samples), 2000);
  EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t s) { return s % 4 == 0; }));
}

// After reset() an encoder or a decoder works as a new one.
TEST(CodecApi, ResetStartsAfresh) {
  const std::vector<std::int16_t> first = apitest::synthetic_signal(6, 7);
  const std::vector<std::int16_t> second = support::speech_sample();
  const std::span<const std::int16_t> second_part(second.data() + 100 * kFrame, 30 * kFrame);

  Encoder encoder(20000);
  apitest::encode_all(encoder, first);
  encoder.reset();
  const std::vector<std::int16_t> stream = apitest::encode_all(encoder, second_part);
  EXPECT_EQ(stream, apitest::encode_all(20000, second_part));

  Decoder decoder(20000);
  apitest::decode_all(decoder, apitest::encode_all(20000, first), {4});
  decoder.reset();
  EXPECT_EQ(apitest::decode_all(decoder, stream, {2, 3}), apitest::decode_all(20000, stream, {2, 3}));
}

}  // namespace
}  // namespace wbmlt
