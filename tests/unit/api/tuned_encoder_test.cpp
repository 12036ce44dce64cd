// The tuned encoder through the library: chosen by an option of the C++ and
// C APIs (the reference encoder stays the default), its frames decode without
// concealment, copies code on alike, and it codes better than the reference.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "api_test_support.h"
#include "support/files.h"
#include "tools/nmr_meter.h"
#include "tools/snr_meter.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

namespace wbmlt {
namespace {

using apitest::kFrame;

Encoder tuned(int bit_rate) { return Encoder(EncoderOptions{.bit_rate = bit_rate, .encoder = EncoderType::tuned}); }

TEST(TunedEncoderApi, TheReferenceEncoderStaysTheDefault) {
  EXPECT_EQ(Encoder(24000).type(), EncoderType::reference);
  EXPECT_EQ(Encoder(EncoderOptions{}).type(), EncoderType::reference);
  EXPECT_EQ(tuned(24000).type(), EncoderType::tuned);
  EXPECT_THROW(Encoder(EncoderOptions{.bit_rate = 24000, .encoder = static_cast<EncoderType>(7)}),
               std::invalid_argument);

  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(20, 3);
  Encoder by_options(EncoderOptions{.bit_rate = 24000});
  EXPECT_EQ(apitest::encode_all(by_options, pcm), apitest::encode_all(24000, pcm));
  Encoder other = tuned(24000);
  EXPECT_NE(apitest::encode_all(other, pcm), apitest::encode_all(24000, pcm));
}

// No frame is ever concealed, also on input that makes the reference encoder
// cut frames (the synthetic signal's full-scale bursts), and the encoder
// says so.
TEST(TunedEncoderApi, ItsFramesDecodeWithoutConcealment) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(200, 5);
  for (int rate : {16000, 24000, 32000}) {
    Encoder encoder = tuned(rate);
    Decoder decoder(rate);
    std::array<std::int16_t, kMaxFrameWords> words{};
    std::array<std::int16_t, kFrame> samples{};
    for (std::size_t f = 0; f < 200; ++f) {
      const EncodedFrame e = encoder.encode(apitest::frame_of(pcm, f), words);
      ASSERT_EQ(e.words, rate / 800);
      ASSERT_FALSE(e.decoder_conceals) << rate << " bit/s, frame " << f;
      ASSERT_FALSE(decoder.decode(words, samples).concealed) << rate << " bit/s, frame " << f;
    }
  }
}

// A copy made mid-stream (or assigned, or moved) codes the rest of the
// stream exactly as the original does; a bit-rate change works as in the
// reference encoder.
TEST(TunedEncoderApi, CopiesCodeOnAlike) {
  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(30, 8);
  Encoder original = tuned(24000);
  std::array<std::int16_t, kMaxFrameWords> a{};
  std::array<std::int16_t, kMaxFrameWords> b{};
  for (std::size_t f = 0; f < 10; ++f) original.encode(apitest::frame_of(pcm, f), a);
  Encoder copy(original);
  Encoder assigned(16000);
  assigned = original;
  Encoder moved_from(original);
  Encoder moved(std::move(moved_from));
  EXPECT_EQ(copy.type(), EncoderType::tuned);
  for (std::size_t f = 10; f < 30; ++f) {
    if (f == 20) {
      for (Encoder* e : {&original, &copy, &assigned, &moved}) e->set_bit_rate(32000);
    }
    original.encode(apitest::frame_of(pcm, f), a);
    for (Encoder* e : {&copy, &assigned, &moved}) {
      e->encode(apitest::frame_of(pcm, f), b);
      ASSERT_EQ(a, b) << "frame " << f;
    }
  }
  // A reference encoder assigned from a tuned one becomes tuned, and back.
  Encoder reference(24000);
  reference = original;
  EXPECT_EQ(reference.type(), EncoderType::tuned);
  reference = Encoder(24000);
  EXPECT_EQ(reference.type(), EncoderType::reference);
}

TEST(TunedEncoderApi, CApiOption) {
  wbmlt_encoder_options options;
  wbmlt_encoder_options_init(&options);
  EXPECT_EQ(options.encoder, WBMLT_ENCODER_REFERENCE);
  options.encoder = WBMLT_ENCODER_TUNED;
  options.bit_rate = 16000;
  wbmlt_encoder* c_tuned = nullptr;
  ASSERT_EQ(wbmlt_encoder_create_with_options(&options, &c_tuned), WBMLT_OK);

  // A record of the first version (without the encoder field) makes the
  // reference encoder; an unknown encoder is refused.
  wbmlt_encoder_options first = options;
  first.struct_size = offsetof(wbmlt_encoder_options, bit_rate) + sizeof(int);
  first.encoder = 99;
  wbmlt_encoder* c_reference = nullptr;
  ASSERT_EQ(wbmlt_encoder_create_with_options(&first, &c_reference), WBMLT_OK);
  options.encoder = 2;
  wbmlt_encoder* refused = reinterpret_cast<wbmlt_encoder*>(&options);
  EXPECT_EQ(wbmlt_encoder_create_with_options(&options, &refused), WBMLT_ERROR_BAD_OPTIONS);
  EXPECT_EQ(refused, nullptr);

  const std::vector<std::int16_t> pcm = apitest::synthetic_signal(20, 9);
  Encoder cpp_tuned = tuned(16000);
  Encoder cpp_reference(16000);
  std::array<std::int16_t, kMaxFrameWords> c_words{};
  std::array<std::int16_t, kMaxFrameWords> cpp_words{};
  for (std::size_t f = 0; f < 20; ++f) {
    int conceals = -1;
    ASSERT_EQ(
        wbmlt_encode_checked(c_tuned, apitest::frame_of(pcm, f).data(), c_words.data(), c_words.size(), &conceals), 20);
    EXPECT_EQ(conceals, 0);
    cpp_tuned.encode(apitest::frame_of(pcm, f), cpp_words);
    ASSERT_EQ(c_words, cpp_words) << "frame " << f;
    ASSERT_EQ(wbmlt_encode(c_reference, apitest::frame_of(pcm, f).data(), c_words.data(), c_words.size()), 20);
    cpp_reference.encode(apitest::frame_of(pcm, f), cpp_words);
    ASSERT_EQ(c_words, cpp_words) << "frame " << f;
  }
  wbmlt_encoder_destroy(c_tuned);
  wbmlt_encoder_destroy(c_reference);
}

// On recorded speech it has a lower NMR than the reference encoder by more
// than 1 dB, and no segmental SNR more than 0.5 dB lower (both through the
// same decoder, measured as docs/ENCODER.md describes).
TEST(TunedEncoderApi, CodesRecordedSpeechBetterThanTheReference) {
  const std::vector<std::int16_t> speech = support::speech_sample();
  std::vector<std::int16_t> padded = speech;
  padded.resize(speech.size() + kFrame, 0);
  for (int rate : {16000, 32000}) {
    std::array<tools::SnrMeter, 2> snr;
    std::array<tools::NmrMeter, 2> nmr;
    for (EncoderType type : {EncoderType::reference, EncoderType::tuned}) {
      Encoder encoder(EncoderOptions{.bit_rate = rate, .encoder = type});
      Decoder decoder(rate);
      std::vector<std::int16_t> decoded;
      std::array<std::int16_t, kMaxFrameWords> words{};
      std::array<std::int16_t, kFrame> out{};
      for (std::size_t f = 0; f < padded.size() / kFrame; ++f) {
        encoder.encode(apitest::frame_of(padded, f), words);
        decoder.decode(words, out);
        decoded.insert(decoded.end(), out.begin(), out.end());
      }
      const auto k = static_cast<std::size_t>(type == EncoderType::tuned);
      const auto aligned = std::span<const std::int16_t>(decoded).subspan(kFrame, speech.size());
      snr[k].add(speech, aligned);
      nmr[k].add(speech, aligned);
    }
    EXPECT_LT(nmr[1].nmr(), nmr[0].nmr() - 1.0) << rate << " bit/s";
    EXPECT_GT(snr[1].segmental_snr(), snr[0].segmental_snr() - 0.5) << rate << " bit/s";
  }
}

}  // namespace
}  // namespace wbmlt
