// The decode program on real and damaged bitstreams, against the library's
// Decoder as the reference for what each frame must become.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/codec_params.h"
#include "programs/bitstream_format.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using support::read_words;
using support::run_program;
using support::ScratchDir;
using support::write_words;

using Pcm = std::vector<std::int16_t>;
using Words = std::vector<std::int16_t>;

// Checks the decode program, run as a child process, against the library's Decoder working on the
// same words. Samples are coded by encode_packed, turned into soft-bit blocks by softbit_file
// where the syntax asks for it, and passed through files by run_decode_on. The expected samples
// come from reference_decode, which takes the frames in order through a single Decoder and
// conceals those the test names. The comparisons are exact, so one different sample fails a test.
Words encode_packed(const Pcm& pcm, int bit_rate) {
  Encoder encoder(bit_rate);
  Words words;
  std::array<std::int16_t, kMaxFrameWords> frame{};
  for (std::size_t f = 0; f + kSamplesPerFrame <= pcm.size(); f += kSamplesPerFrame) {
    encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f, kSamplesPerFrame), frame);
    // The buffer has room for the largest frame, but only the words of this rate are kept, for
    // example 20 at 16000 bit/s.
    words.insert(words.end(), frame.begin(), frame.begin() + encoder.words_per_frame());
  }
  return words;
}

Words softbit_file(const Words& packed, int bit_rate) {
  const int bits = bits_per_frame(bit_rate);
  const auto wpf = static_cast<std::size_t>(bits / 16);
  Words out;
  // Two words precede the bits, the header and the length, and each bit takes a word: at 16000
  // bit/s a block is 320 + 2 = 322 words. The same block is refilled for each frame.
  Words block(static_cast<std::size_t>(bits + 2));
  for (std::size_t f = 0; f + wpf <= packed.size(); f += wpf) {
    softbit_from_frame(std::span(packed).subspan(f, wpf), static_cast<Word16>(bits), block);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// What the decoder must produce: frames listed in `lost` concealed, the others
// decoded.
Pcm reference_decode(const Words& packed, int bit_rate, const std::vector<int>& lost = {}) {
  Decoder decoder(bit_rate);
  const auto wpf = static_cast<std::size_t>(decoder.words_per_frame());
  Pcm out;
  std::array<std::int16_t, kSamplesPerFrame> samples{};
  for (std::size_t f = 0; f + wpf <= packed.size(); f += wpf) {
    // Dividing the word offset by the frame size gives the frame number: offset 40 with 20 words
    // per frame is frame 2.
    if (std::find(lost.begin(), lost.end(), static_cast<int>(f / wpf)) != lost.end()) {
      // The words of a lost frame are skipped, yet it still yields 320 samples, so later frames
      // keep their place in the output.
      decoder.conceal(samples);
    } else {
      decoder.decode(std::span(packed).subspan(f, wpf), samples);
    }
    out.insert(out.end(), samples.begin(), samples.end());
  }
  return out;
}

struct Decoded {
  int status;
  std::string out;
  Pcm pcm;
};

Decoded run_decode_on(const Words& file, int syntax, int bit_rate) {
  ScratchDir dir;
  write_words(dir / "in.bit", file);
  const auto r =
      run_program("decode", {std::to_string(syntax), dir / "in.bit", dir / "out.raw", std::to_string(bit_rate)});
  // The output is read into the result while dir is still in scope.
  return {r.exit_status, r.out, read_words(dir / "out.raw")};
}

std::string banner_line_end(int syntax, int bit_rate) {
  // The space added here and the one that begins each description make two in the printed line, as
  // in "syntax = 0  packed bitstream".
  return std::string("syntax = ") + std::to_string(syntax) + " " +
         (syntax == 0 ? " packed bitstream\n" : " soft-bit test bitstream\n") +
         "sample_rate = 16000    bit_rate = " + std::to_string(bit_rate) + "\n";
}

// Only the banner: no message for damaged frames or anything else.
void expect_only_banner(const std::string& out, int syntax, int bit_rate) {
  // Searching backwards from position 0 can match only there, which makes this a test of the
  // prefix.
  EXPECT_EQ(out.rfind("*************** WIDEBAND DECODER", 0), 0u);
  EXPECT_NE(out.find(banner_line_end(syntax, bit_rate)), std::string::npos);
  EXPECT_TRUE(out.ends_with(" bits\n\n\n")) << out;
  // A message added in the middle of the output would pass the three checks above; its line end
  // raises this count.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 9) << out;
}

TEST(DecodeProgram, MatchesTheLibraryDecoderInBothSyntaxesAtSeveralRates) {
  const Pcm speech = support::speech_sample();
  const Pcm pcm(speech.begin(), speech.begin() + 50 * kSamplesPerFrame);
  // The rates give frames of 20, 30, 40 and 26 words; 20800 bit/s is 416 bits per 20 ms frame.
  for (const int rate : {16000, 24000, 32000, 20800}) {
    SCOPED_TRACE(rate);
    const Words packed = encode_packed(pcm, rate);
    const Pcm want = reference_decode(packed, rate);
    ASSERT_EQ(want.size(), pcm.size());
    for (const int syntax : {0, 1}) {
      const auto got = run_decode_on(syntax == 0 ? packed : softbit_file(packed, rate), syntax, rate);
      EXPECT_EQ(got.status, 0);
      expect_only_banner(got.out, syntax, rate);
      EXPECT_EQ(got.pcm, want) << "syntax " << syntax;
    }
  }
}

TEST(DecodeProgram, TwoAndAHalfPackedFramesGive640Samples) {
  const Pcm speech = support::speech_sample();
  const Words packed = encode_packed({speech.begin(), speech.begin() + 3 * kSamplesPerFrame}, 16000);
  const Words cut(packed.begin(), packed.begin() + 50);  // frames of 20 words
  const auto got = run_decode_on(cut, 0, 16000);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.pcm.size(), 640u);
  // The 50 words hold two frames of 20 and half of a third; the expected samples come from the
  // first 40 words alone.
  EXPECT_EQ(got.pcm, reference_decode({packed.begin(), packed.begin() + 40}, 16000));
}

TEST(DecodeProgram, EveryOutputSampleIsAMultipleOfFour) {
  // Real frames at full scale and random frames, which are mostly concealed
  // or decode to arbitrary envelopes.
  Pcm loud(40 * kSamplesPerFrame);
  // A square wave between the two extremes of the sample range, seven samples high and seven low.
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 7) % 2 == 0 ? 32767 : -32768;
  // The fixed seed gives the same random frames in each run, so a failure can be repeated.
  std::mt19937 rng(9);
  for (const int rate : {16000, 32000}) {
    Words random(static_cast<std::size_t>(words_per_frame_at(rate) * 200));
    for (auto& w : random) w = static_cast<std::int16_t>(rng());
    for (const Words& packed : {encode_packed(loud, rate), random}) {
      const auto got = run_decode_on(packed, 0, rate);
      ASSERT_EQ(got.status, 0);
      ASSERT_EQ(got.pcm.size(), packed.size() / static_cast<std::size_t>(words_per_frame_at(rate)) * kSamplesPerFrame);
      EXPECT_EQ(got.pcm, reference_decode(packed, rate));
      // The test of the two low bits holds for negative samples too: -4 & 3 is 0, while -3 & 3 is
      // 1. ASSERT stops at the first bad sample instead of reporting thousands.
      for (const std::int16_t s : got.pcm) ASSERT_EQ(s & 3, 0);
    }
  }
}

// The third frame of five is marked damaged, by its header or by one bit
// word: the program writes five frames, the third concealed.
TEST(DecodeProgram, ADamagedSoftbitFrameIsConcealedWithoutAMessage) {
  const int rate = 16000;
  const int block = bits_per_frame(rate) + 2;
  const Pcm speech = support::speech_sample();
  const Words packed =
      encode_packed({speech.begin() + 20 * kSamplesPerFrame, speech.begin() + 25 * kSamplesPerFrame}, rate);
  const Pcm clean = reference_decode(packed, rate);
  const Pcm concealed = reference_decode(packed, rate, {2});
  ASSERT_NE(clean, concealed) << "the fixture must make concealment visible";
  struct Damage {
    const char* name;
    // Word 0 is the header, word 1 the length, and bit k is at word 2 + k.
    int word;  // within the third block
    std::int16_t value;
  };
  // The 0 in "bit word 0" is the value written; the word changed is that of bit 100. 0x0080 lies
  // between the two bit words 0x007F and 0x0081 and equals neither.
  for (const Damage d : {Damage{"header 0", 0, 0}, Damage{"header byte-swapped", 0, 0x216B},
                         Damage{"bit word 0", 2 + 100, 0}, Damage{"last bit word 0x0080", block - 1, 0x0080}}) {
    SCOPED_TRACE(d.name);
    // A fresh copy for each case keeps one damage from adding to the next.
    Words soft = softbit_file(packed, rate);
    // With blocks of 322 words the third begins at word 644, so the word of bit 100 is 644 + 102 =
    // 746.
    soft[static_cast<std::size_t>(2 * block + d.word)] = d.value;
    const auto got = run_decode_on(soft, 1, rate);
    EXPECT_EQ(got.status, 0);
    expect_only_banner(got.out, 1, rate);
    EXPECT_EQ(got.pcm, concealed);
  }
  // The length word is not checked: a wrong one changes nothing.
  Words soft = softbit_file(packed, rate);
  soft[2 * block + 1] = 0;
  EXPECT_EQ(run_decode_on(soft, 1, rate).pcm, clean);
}

TEST(DecodeProgram, APackedFileAtTheWrongBitRateDecodesWithoutAMessage) {
  const Pcm speech = support::speech_sample();
  const Words packed = encode_packed({speech.begin(), speech.begin() + 10 * kSamplesPerFrame}, 24000);  // 300 words
  for (const int wrong : {16000, 32000}) {
    SCOPED_TRACE(wrong);
    const auto got = run_decode_on(packed, 0, wrong);
    EXPECT_EQ(got.status, 0);
    expect_only_banner(got.out, 0, wrong);
    // At 32000 bit/s seven frames use 280 of the 300 words, and the last 20 are dropped as a
    // partial frame.
    const std::size_t frames = packed.size() / static_cast<std::size_t>(words_per_frame_at(wrong));  // 15 or 7
    EXPECT_EQ(got.pcm.size(), frames * kSamplesPerFrame);
    EXPECT_EQ(got.pcm, reference_decode(packed, wrong));
  }
}

// A soft-bit file read at another rate falls into blocks of the wrong size:
// a block that does not begin with the header, or holds a word other than the
// two bit words, is concealed; the run ends normally.
TEST(DecodeProgram, ASoftbitFileAtTheWrongBitRateIsReadInBlocksOfTheWrongSize) {
  const Pcm speech = support::speech_sample();
  const Words soft =
      softbit_file(encode_packed({speech.begin(), speech.begin() + 10 * kSamplesPerFrame}, 24000), 24000);
  const int rate = 16000;
  const std::size_t block = bits_per_frame(rate) + 2;
  Decoder decoder(rate);
  Pcm want;
  int concealed = 0;
  std::array<std::int16_t, kSamplesPerFrame> samples{};
  // Ten blocks of 482 words make 4820 words, read here as 14 blocks of 322 with 312 words left
  // over. Headers stand at multiples of 482, and among these 14 blocks only the first begins on
  // one.
  for (std::size_t b = 0; b + block <= soft.size(); b += block) {
    std::array<Word16, kMaxFrameWords> frame{};
    Word16 damaged = 0;
    frame_from_softbit(std::span(soft).subspan(b, block), std::span(frame).first(20), damaged);
    if (damaged != 0) {
      decoder.conceal(samples);
      ++concealed;
    } else {
      decoder.decode(std::span(frame).first(20), samples);
    }
    want.insert(want.end(), samples.begin(), samples.end());
  }
  // These two bounds make sure that the input exercises both paths, concealing and decoding.
  ASSERT_GT(concealed, 0);
  ASSERT_LT(concealed, static_cast<int>(soft.size() / block));  // the first block has a header
  const auto got = run_decode_on(soft, 1, rate);
  EXPECT_EQ(got.status, 0);
  expect_only_banner(got.out, 1, rate);
  EXPECT_EQ(got.pcm, want);
}

}  // namespace
}  // namespace wbmlt
