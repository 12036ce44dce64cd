// What callers of the frame codec get besides the frames: the decoder's
// concealed flag, the encoder's own check of its frames, bit-rate changes
// between frames, frames as bytes in a fixed order, options and the version.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "common/codec_params.h"
#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "mlt/analysis.h"
#include "mlt/synthesis.h"
#include "support/files.h"
#include "support/signals.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

namespace wbmlt {
namespace {

using apitest::kFrame;
using Frame = std::array<std::int16_t, kFrame>;
using Words = std::array<std::int16_t, kMaxFrameWords>;

// Signals on which the reference encoder makes frames that its decoder
// conceals (frames cut at their end inside a vector's sign bits), with
// ordinary audio around them.
std::vector<std::int16_t> signal_with_flagged_frames() {
  std::vector<std::int16_t> pcm = support::make_signal("impulses", 200 * kSamplesPerFrame);
  const std::vector<std::int16_t> speech = support::speech_sample();
  pcm.insert(pcm.end(), speech.begin(), speech.begin() + 100 * kSamplesPerFrame);
  for (int i = 0; i < 3 * kSamplesPerFrame; ++i) pcm.push_back(i % 2 == 0 ? -32768 : 32767);
  return pcm;
}

// The encoder's flag says, frame by frame, what the decoder then does: a
// decoder that has decoded the same stream so far conceals exactly the
// frames the encoder flagged, and its concealed flag says so. Decoding a
// flagged frame gives the samples of conceal().
TEST(FrameFlags, EncoderFlagIsTheDecoderVerdict) {
  const std::vector<std::int16_t> pcm = signal_with_flagged_frames();
  int flagged = 0;
  int frames = 0;
  for (const int bit_rate : {16000, 20000, 24000, 29600, 32000}) {
    SCOPED_TRACE(bit_rate);
    Encoder encoder(bit_rate);
    Decoder decoder(bit_rate);
    Words words;
    Frame samples;
    Frame concealment;
    for (std::size_t f = 0; f + kFrame <= pcm.size(); f += kFrame, ++frames) {
      const EncodedFrame coded = encoder.encode(apitest::frame_of(pcm, f / kFrame), words);
      EXPECT_EQ(coded.words, bit_rate / 800);
      Decoder concealing = decoder;
      concealing.conceal(concealment);
      const DecodedFrame decoded = decoder.decode(words, samples);
      ASSERT_EQ(decoded.concealed, coded.decoder_conceals) << "frame " << f / kFrame;
      if (decoded.concealed) {
        ++flagged;
        EXPECT_EQ(samples, concealment) << "frame " << f / kFrame;
      }
    }
  }
  // The signals do make such frames, and not many.
  EXPECT_GT(flagged, 5);
  EXPECT_LT(flagged, frames / 50);
}

// The concealed flag only reports: a stream with frames that fail the frame
// check decodes to the same samples through the flagged call, the C calls
// and the plain frame loop of the decoder core.
TEST(FrameFlags, ConcealedFlagChangesNoSample) {
  const std::vector<std::int16_t> speech = support::speech_sample();
  std::vector<std::int16_t> stream = apitest::encode_all(24000, speech);
  // Damage: the last bit of frames 10 to 13 cleared (a fill bit in these
  // frames), and garbage in frames 50 and 51.
  constexpr std::size_t kWords = 30;
  for (std::size_t f = 10; f < 14; ++f) stream[f * kWords + kWords - 1] &= static_cast<std::int16_t>(0xFFFE);
  for (std::size_t i = 50 * kWords; i < 52 * kWords; ++i) stream[i] = static_cast<std::int16_t>(i * 7919);

  Decoder decoder(24000);
  wbmlt_decoder* c_decoder = nullptr;
  ASSERT_EQ(wbmlt_decoder_create(24000, &c_decoder), WBMLT_OK);
  std::array<Word16, kFrameSize> saved_coefs{};
  std::array<Word16, kFrameSize / 2> overlap{};
  Word16 saved_shift = 0;
  NoiseGenerator noise;
  std::vector<std::size_t> concealed;
  for (std::size_t f = 0; f < stream.size() / kWords; ++f) {
    const std::span<const std::int16_t> frame(stream.data() + f * kWords, kWords);
    Frame samples;
    const DecodedFrame d = decoder.decode(frame, samples);
    if (d.concealed) concealed.push_back(f);

    Frame c_samples;
    int c_concealed = -1;
    ASSERT_EQ(wbmlt_decode_checked(c_decoder, frame.data(), kWords, c_samples.data(), &c_concealed), 320);
    EXPECT_EQ(c_concealed, d.concealed ? 1 : 0);
    EXPECT_EQ(c_samples, samples);

    std::array<Word16, kMaxWordsPerFrame> words{};
    std::copy(frame.begin(), frame.end(), words.begin());
    BitReader reader = start_bit_reader(words, 480);
    std::array<Word16, kFrameSize> coefficients;
    Word16 scale_shift = 0;
    decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, 0);
    Frame core;
    synthesize_frame(coefficients, overlap, core, scale_shift);
    for (auto& s : core) s = static_cast<std::int16_t>(s & 0xFFFC);
    ASSERT_EQ(core, samples) << "frame " << f;
  }
  wbmlt_decoder_destroy(c_decoder);
  EXPECT_EQ(concealed, (std::vector<std::size_t>{10, 11, 12, 13, 50, 51}));
}

// Per-frame bit rates, one for each frame, that visit every rate and jump
// between the extremes.
std::vector<int> rate_schedule(std::size_t frames) {
  std::vector<int> rates;
  for (std::size_t f = 0; f < frames; ++f) {
    rates.push_back(f % 7 == 3 ? (f % 2 == 0 ? 16000 : 32000) : 16000 + 800 * static_cast<int>((f * 5) % 21));
  }
  return rates;
}

// Neither side's state depends on the rate, so switching an open encoder's
// rate gives, frame by frame, what an encoder that ran at that frame's rate
// all along gives; and an open decoder fed those frames decodes like the
// decoder core's frame loop run with each frame's rate.
TEST(RateChange, SwitchingEqualsAReferenceLoopAtThePerFrameRates) {
  std::vector<std::int16_t> pcm = support::speech_sample();
  const std::vector<std::int16_t> loud = apitest::synthetic_signal(60, 3);
  pcm.insert(pcm.end(), loud.begin(), loud.end());
  const std::size_t frames = pcm.size() / kFrame;
  const std::vector<int> rates = rate_schedule(frames);

  // Reference: one encoder per rate, each coding every frame.
  std::vector<Encoder> fixed;
  for (int r = 16000; r <= 32000; r += 800) fixed.emplace_back(r);
  std::vector<std::int16_t> reference;
  for (std::size_t f = 0; f < frames; ++f) {
    for (Encoder& e : fixed) {
      Words words;
      e.encode(apitest::frame_of(pcm, f), words);
      if (e.bit_rate() == rates[f])
        reference.insert(reference.end(), words.begin(), words.begin() + e.words_per_frame());
    }
  }

  Encoder encoder(24000);
  std::vector<std::int16_t> switched;
  for (std::size_t f = 0; f < frames; ++f) {
    encoder.set_bit_rate(rates[f]);
    Words words;
    const EncodedFrame coded = encoder.encode(apitest::frame_of(pcm, f), words);
    switched.insert(switched.end(), words.begin(), words.begin() + coded.words);
  }
  ASSERT_EQ(switched, reference);

  // Reference decoder: the core's frame loop, the state shared across frames
  // whatever their rate.
  std::array<Word16, kFrameSize> saved_coefs{};
  std::array<Word16, kFrameSize / 2> overlap{};
  Word16 saved_shift = 0;
  NoiseGenerator noise;
  std::vector<std::int16_t> expected;
  Decoder decoder(32000);
  std::vector<std::int16_t> decoded;
  std::size_t at = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto n = static_cast<std::size_t>(words_per_frame_at(rates[f]));
    std::array<Word16, kMaxWordsPerFrame> words{};
    std::copy_n(switched.begin() + static_cast<std::ptrdiff_t>(at), n, words.begin());
    BitReader reader = start_bit_reader(words, static_cast<Word16>(bits_per_frame(rates[f])));
    std::array<Word16, kFrameSize> coefficients;
    Word16 scale_shift = 0;
    decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, 0);
    Frame out;
    synthesize_frame(coefficients, overlap, out, scale_shift);
    for (auto& s : out) expected.push_back(static_cast<std::int16_t>(s & 0xFFFC));

    decoder.set_bit_rate(rates[f]);
    decoder.decode(std::span<const std::int16_t>(switched).subspan(at, n), out);
    decoded.insert(decoded.end(), out.begin(), out.end());
    at += n;
  }
  EXPECT_EQ(apitest::first_different_frame(decoded, expected, kFrame), -1);
}

TEST(RateChange, ABadRateIsRefusedAndTheRateKept) {
  Encoder encoder(24000);
  Decoder decoder(24000);
  for (const int bad : {0, 15200, 24400, 32800}) {
    EXPECT_THROW(encoder.set_bit_rate(bad), std::invalid_argument);
    EXPECT_THROW(decoder.set_bit_rate(bad), std::invalid_argument);
  }
  EXPECT_EQ(encoder.bit_rate(), 24000);
  EXPECT_EQ(decoder.bit_rate(), 24000);
  encoder.set_bit_rate(16800);
  decoder.set_bit_rate(31200);
  EXPECT_EQ(encoder.words_per_frame(), 21);
  EXPECT_EQ(decoder.words_per_frame(), 39);
  // A reset keeps the rate.
  encoder.reset();
  EXPECT_EQ(encoder.bit_rate(), 16800);
}

// The fixed order: the frame's first bit is the most significant bit of
// byte 0, on any machine.
TEST(FrameBytes, FirstBitInTheTopBitOfByteZero) {
  const std::vector<std::int16_t> words = {0x0A8E, static_cast<std::int16_t>(0xFF00), 0x0001, -1};
  std::vector<std::uint8_t> bytes(9, 0xEE);
  EXPECT_EQ(frame_to_bytes(words, bytes), 8u);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x0A, 0x8E, 0xFF, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xEE}));
  std::vector<std::int16_t> back(4);
  EXPECT_EQ(frame_from_bytes(std::span(bytes).first(8), back), 4u);
  EXPECT_EQ(back, words);

  // A whole coded frame survives the trip, at the C API too.
  Encoder encoder(32000);
  Words frame;
  encoder.encode(apitest::frame_of(support::speech_sample(), 40), frame);
  std::array<std::uint8_t, kMaxFrameBytes> c_bytes{};
  ASSERT_EQ(wbmlt_frame_to_bytes(frame.data(), 40, c_bytes.data(), c_bytes.size()), 80);
  EXPECT_EQ(c_bytes[0], static_cast<std::uint16_t>(frame[0]) >> 8);
  EXPECT_EQ(c_bytes[79], static_cast<std::uint16_t>(frame[39]) & 0xFF);
  Words c_back{};
  ASSERT_EQ(wbmlt_frame_from_bytes(c_bytes.data(), 80, c_back.data(), c_back.size()), 40);
  EXPECT_EQ(c_back, frame);
}

TEST(FrameBytes, ShortBuffersAndOddCounts) {
  const std::vector<std::int16_t> words(20, 0x1234);
  std::vector<std::uint8_t> bytes(39, 0xEE);
  EXPECT_THROW(frame_to_bytes(words, bytes), std::length_error);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
  std::vector<std::int16_t> out(19, 7);
  EXPECT_THROW(frame_from_bytes(std::vector<std::uint8_t>(40), out), std::length_error);
  EXPECT_THROW(frame_from_bytes(std::vector<std::uint8_t>(39), std::span(out)), std::invalid_argument);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t w) { return w == 7; }));

  EXPECT_EQ(wbmlt_frame_to_bytes(words.data(), 20, bytes.data(), 39), WBMLT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(wbmlt_frame_from_bytes(bytes.data(), 39, out.data(), out.size()), WBMLT_ERROR_ODD_BYTE_COUNT);
  EXPECT_EQ(wbmlt_frame_from_bytes(bytes.data(), 38, out.data(), 18), WBMLT_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(wbmlt_frame_to_bytes(nullptr, 20, bytes.data(), 39), WBMLT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(wbmlt_frame_to_bytes(nullptr, 0, nullptr, 0), 0);
}

TEST(Version, OneVersionEverywhere) {
  const std::string from_macros = std::to_string(WBMLT_VERSION_MAJOR) + "." + std::to_string(WBMLT_VERSION_MINOR) +
                                  "." + std::to_string(WBMLT_VERSION_PATCH);
  EXPECT_EQ(from_macros, WBMLT_VERSION_STRING);
  EXPECT_EQ(std::string(wbmlt_version()), WBMLT_VERSION_STRING);
  EXPECT_EQ(version(), WBMLT_VERSION_STRING);
}

TEST(EncoderOptions, TheRecordAndItsSize) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(3, 4);
  Encoder plain(20000);
  Encoder with_options(EncoderOptions{.bit_rate = 20000});
  EXPECT_EQ(EncoderOptions{}.bit_rate, 24000);
  EXPECT_THROW(Encoder{EncoderOptions{.bit_rate = 20001}}, std::invalid_argument);

  wbmlt_encoder_options options;
  options.struct_size = 0;
  options.bit_rate = 0;
  wbmlt_encoder_options_init(&options);
  EXPECT_EQ(options.struct_size, sizeof(wbmlt_encoder_options));
  EXPECT_EQ(options.bit_rate, 24000);
  options.bit_rate = 20000;
  wbmlt_encoder* c_encoder = nullptr;
  ASSERT_EQ(wbmlt_encoder_create_with_options(&options, &c_encoder), WBMLT_OK);
  EXPECT_EQ(wbmlt_encoder_bit_rate(c_encoder), 20000);
  for (std::size_t f = 0; f < 3; ++f) {
    Words a, b, c;
    plain.encode(apitest::frame_of(pcm, f), a);
    with_options.encode(apitest::frame_of(pcm, f), b);
    int flag = -1;
    ASSERT_EQ(wbmlt_encode_checked(c_encoder, apitest::frame_of(pcm, f).data(), c.data(), c.size(), &flag), 25);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 25, b.begin()));
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 25, c.begin()));
  }
  wbmlt_encoder_destroy(c_encoder);

  // A record the library cannot read: of an unknown, larger size (fields
  // only a later version knows) or smaller than the first version's.
  wbmlt_encoder* refused = nullptr;
  for (const std::size_t size : {sizeof(options) + 8, sizeof(std::size_t), std::size_t{0}}) {
    options.struct_size = size;
    refused = reinterpret_cast<wbmlt_encoder*>(&options);  // must become NULL
    EXPECT_EQ(wbmlt_encoder_create_with_options(&options, &refused), WBMLT_ERROR_BAD_OPTIONS);
    EXPECT_EQ(refused, nullptr);
  }
  wbmlt_encoder_options_init(&options);
  options.bit_rate = 123;
  EXPECT_EQ(wbmlt_encoder_create_with_options(&options, &refused), WBMLT_ERROR_BAD_BIT_RATE);
  EXPECT_EQ(wbmlt_encoder_create_with_options(nullptr, &refused), WBMLT_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(wbmlt_encoder_create_with_options(&options, nullptr), WBMLT_ERROR_NULL_ARGUMENT);
}

}  // namespace
}  // namespace wbmlt
