// The tuned encoder: every frame follows the layout so that the decoder
// reads it as sent (judged good, never cut, exactly the frame's words), its
// output depends on the frame's input alone, and it falls back to a frame
// that fits when nothing else does. How well it codes is tested through the
// library (tests/unit/api/tuned_encoder_test.cpp).
#include "encoder/tuned_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/categorize.h"
#include "common/code_tables.h"
#include "common/codec_params.h"
#include "common/frame_layout.h"
#include "encoder/encode_frame.h"
#include "encoder/envelope.h"
#include "mlt/analysis.h"
#include "support/files.h"
#include "support/frame_verdict.h"
#include "support/random.h"
#include "support/signals.h"

namespace wbmlt {
namespace {

constexpr Word16 kUntouched = 0x5A5A;
constexpr std::array<int, 4> kRates = {16000, 20800, 24000, 32000};

// Codes pcm (whole frames) with the tuned encoder, frame by frame as the
// library's Encoder does; returns the words of every frame and checks that
// nothing is written past them.
std::vector<Word16> encode_tuned(const std::vector<std::int16_t>& pcm, int bit_rate, TunedScratch& scratch,
                                 const TunedChoices& choices = {}, std::vector<int>* code_bits = nullptr) {
  const auto bits = static_cast<Word16>(bit_rate / 50);
  const int words = bits / 16;
  std::vector<Word16> stream;
  std::array<Word16, kFrameSize> previous{};
  for (std::size_t start = 0; start + kFrameSize <= pcm.size(); start += kFrameSize) {
    std::array<Word16, 2 * kFrameSize> window;
    std::copy(previous.begin(), previous.end(), window.begin());
    std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(start), kFrameSize, window.begin() + kFrameSize);
    std::array<Word16, kFrameSize> coefficients;
    const Word16 scale_shift =
        analyze_frame(ConstFrameSpan(window.data() + kFrameSize, kFrameSize), previous, coefficients);
    std::array<Word16, kMaxWordsPerFrame> out;
    out.fill(kUntouched);
    const int used = encode_frame_tuned(bits, window, coefficients, scale_shift, out, scratch, choices);
    if (code_bits != nullptr) code_bits->push_back(used);
    for (int w = words; w < kMaxWordsPerFrame; ++w) EXPECT_EQ(out[w], kUntouched);
    stream.insert(stream.end(), out.begin(), out.begin() + words);
  }
  return stream;
}

// Every frame of a stream read back by the decoder: judged good, its region
// codes within the frame, and the code bits the encoder reported equal to
// what the decoder read before the fill.
void expect_every_frame_fits(const std::vector<Word16>& stream, int bit_rate, const std::vector<int>& code_bits,
                             const std::string& what) {
  const int bits = bit_rate / 50;
  const std::size_t words = static_cast<std::size_t>(bits / 16);
  for (std::size_t f = 0; f * words < stream.size(); ++f) {
    const support::FrameFit fit = support::frame_fit(stream.data() + f * words, static_cast<Word16>(bits));
    ASSERT_TRUE(fit.good) << what << ", frame " << f;
    ASSERT_FALSE(fit.cut) << what << ", frame " << f;
    ASSERT_EQ(code_bits[f], bits - fit.fill_bits) << what << ", frame " << f;
  }
}

// Frames a real recording never has: full scale, square waves, DC steps,
// clipped noise, silence after a full-scale burst, a lone impulse.
std::vector<std::int16_t> extreme_input() {
  std::vector<std::int16_t> pcm;
  auto append = [&](const std::vector<std::int16_t>& part) { pcm.insert(pcm.end(), part.begin(), part.end()); };
  for (std::string_view name : {"alternating", "dc_max", "silence", "dc_min", "noise_full", "square_400hz", "impulse",
                                "sine_1khz_full", "noise_quiet", "sine_7khz"}) {
    append(support::make_signal(name, 3 * kFrameSize));
  }
  support::Lcg lcg{7};
  std::vector<std::int16_t> clipped(4 * kFrameSize);
  for (auto& s : clipped) s = (lcg.next() >> 31) != 0 ? std::int16_t{32767} : std::int16_t{-32768};
  append(clipped);
  return pcm;
}

TEST(TunedEncoder, EveryFrameIsReadAsSentAndNeverCut) {
  const TunedScratchPtr scratch = make_tuned_scratch();
  std::vector<std::int16_t> speech = support::speech_sample();
  speech.resize(100 * kFrameSize);
  for (int rate : kRates) {
    for (const auto& [name, pcm] :
         {std::pair{"speech", speech}, std::pair{"speech-like", support::make_signal("speech_like", 60 * kFrameSize)},
          std::pair{"sweep", support::make_signal("sweep", 40 * kFrameSize)}, std::pair{"extremes", extreme_input()}}) {
      std::vector<int> code_bits;
      const std::vector<Word16> stream = encode_tuned(pcm, rate, *scratch, {}, &code_bits);
      expect_every_frame_fits(stream, rate, code_bits, std::string(name) + " at " + std::to_string(rate));
    }
  }
}

// Each choice can be turned off; the frames stay good either way.
TEST(TunedEncoder, EveryVariantKeepsTheFramesGood) {
  const TunedScratchPtr scratch = make_tuned_scratch();
  const std::vector<std::int16_t> pcm = support::make_signal("speech_like", 40 * kFrameSize);
  TunedChoices plain;
  plain.masking.perceptual = false;
  TunedChoices whole_window;
  whole_window.masking.temporal = false;
  TunedChoices reference_rci;
  reference_rci.rate_control_search = false;
  TunedChoices measured_envelope;
  measured_envelope.nudge_passes = 0;
  TunedChoices no_plain_error;
  no_plain_error.masking.plain_weight_q8 = 0;
  TunedChoices one_index;
  one_index.nudge_index_reach = 0;
  // Every index for every nudge, over two passes: the plan cache runs full,
  // and the search stops with what it has.
  TunedChoices every_index;
  every_index.nudge_index_reach = 15;
  every_index.nudge_passes = 2;
  for (const auto& [name, choices] :
       {std::pair{"plain", plain}, std::pair{"whole window", whole_window}, std::pair{"reference rci", reference_rci},
        std::pair{"measured envelope", measured_envelope}, std::pair{"no plain error", no_plain_error},
        std::pair{"one index", one_index}, std::pair{"every index", every_index}}) {
    for (int rate : {16000, 32000}) {
      std::vector<int> code_bits;
      const std::vector<Word16> stream = encode_tuned(pcm, rate, *scratch, choices, &code_bits);
      expect_every_frame_fits(stream, rate, code_bits, std::string(name) + " at " + std::to_string(rate));
    }
  }
}

// With its own search off, the tuned encoder sends the rate_control_index
// that the reference encoder's search finds.
TEST(TunedEncoder, WithoutItsSearchItKeepsTheReferenceRateControl) {
  const TunedScratchPtr scratch = make_tuned_scratch();
  const std::vector<std::int16_t> pcm = support::make_signal("speech_like", 30 * kFrameSize);
  TunedChoices choices;
  choices.rate_control_search = false;
  choices.nudge_passes = 0;
  const int rate = 24000;
  const std::size_t words = static_cast<std::size_t>(rate / 800);
  const std::vector<Word16> tuned = encode_tuned(pcm, rate, *scratch, choices);
  std::array<Word16, kFrameSize> previous{};
  for (std::size_t f = 0; f * kFrameSize < pcm.size(); ++f) {
    std::array<Word16, kFrameSize> coefficients;
    const Word16 shift = analyze_frame(ConstFrameSpan(pcm.data() + f * kFrameSize, kFrameSize), previous, coefficients);
    std::array<Word16, kMaxWordsPerFrame> reference;
    encode_frame(static_cast<Word16>(rate / 50), coefficients, shift, reference);
    EXPECT_EQ(support::frame_fit(tuned.data() + f * words, rate / 50).rate_control_index,
              support::frame_fit(reference.data(), rate / 50).rate_control_index)
        << "frame " << f;
  }
}

// The output depends on the frame alone: a scratch that coded something else
// before gives the same words as a fresh one.
TEST(TunedEncoder, OutputDependsOnTheInputAlone) {
  const std::vector<std::int16_t> pcm = support::make_signal("speech_like", 30 * kFrameSize);
  const TunedScratchPtr fresh = make_tuned_scratch();
  const std::vector<Word16> first = encode_tuned(pcm, 24000, *fresh);
  const TunedScratchPtr used = make_tuned_scratch();
  encode_tuned(support::make_signal("noise_full", 10 * kFrameSize), 32000, *used);
  EXPECT_EQ(encode_tuned(pcm, 24000, *used), first);
}

// Golden output: a checksum of every word the tuned encoder writes for the
// speech-like signal, at three rates. Any change of a single bit shows here;
// a change of the encoder's choices must update it (and docs/ENCODER.md).
TEST(TunedEncoder, GoldenOutput) {
  const TunedScratchPtr scratch = make_tuned_scratch();
  const std::vector<std::int16_t> pcm = support::make_signal("speech_like", 100 * kFrameSize);
  std::vector<std::uint32_t> sums;
  for (int rate : {16000, 24000, 32000}) {
    std::uint32_t h = 2166136261u;  // FNV-1a over the words' bytes, high byte first
    for (Word16 w : encode_tuned(pcm, rate, *scratch)) {
      for (int b : {8, 0}) h = (h ^ ((static_cast<UWord16>(w) >> b) & 0xFFu)) * 16777619u;
    }
    sums.push_back(h);
  }
  EXPECT_EQ(sums, (std::vector<std::uint32_t>{2387077888u, 2521302509u, 3694296841u}));
}

// When no categorization of the measured envelope fits (only an envelope of
// loud regions with long code words at the lowest rate can do that), the
// encoder sends the envelope of silence with all-zero vectors. That fits
// every frame: at every bit rate and rate_control_index the region codes of
// all-zero vectors stay within the budget.
TEST(TunedEncoder, TheSilentFallbackFitsEveryRate) {
  for (int rate = kMinBitRate; rate <= kMaxBitRate; rate += kBitRateStep) {
    std::array<Word16, kNumRegions> index;
    index.fill(kMinRegionPowerIndex);
    index[0] = 1 - kRegion0PowerOffset;
    EnvelopeCode envelope;
    const Word16 envelope_bits = code_envelope(index, envelope);
    const int budget = bits_per_frame(rate) - envelope_bits - kRateControlFieldBits;
    std::array<Word16, kNumRegions> category;
    std::array<Word16, kNumRateControlOrder> order;
    plan_categories(static_cast<Word16>(budget), index, category, order);
    for (int rci = 0; rci < kNumRateControlPossibilities; ++rci) {
      int bits = 0;
      for (int r = 0; r < kNumRegions; ++r) {
        if (category[r] < kUncodedCategory)
          bits += vectors_per_region[category[r]] * vector_code_lengths[category[r]][0];
      }
      EXPECT_LE(bits, budget) << rate << " bit/s, rate_control_index " << rci;
      if (rci < kNumRateControlOrder) ++category[order[rci]];
    }
  }
}

}  // namespace
}  // namespace wbmlt
