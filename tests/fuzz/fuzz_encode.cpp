// The whole encode frame path on arbitrary PCM: analysis transform and frame
// encoder, then the decoder's frame check on every coded frame, twice over
// to see that encoding and decoding are deterministic. The library encoder's
// flag for a frame the decoder will conceal must agree with the decoder's
// verdict on every frame. The tuned encoder codes the same input through the
// library: its frames are exactly the frame's words, never cut, always
// judged good, and the same from a fresh encoder.
//
// Input: one byte for the bit rate, then per frame one control byte choosing
// how its 320 samples are made (see make_frame) and the bytes that kind uses.
// Switching kinds from frame to frame makes jumps from silence to full scale.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "encoder/encode_frame.h"
#include "fuzz_input.h"
#include "mlt/analysis.h"
#include "support/frame_verdict.h"
#include "wbmlt/codec.h"

namespace wbmlt::fuzz {
namespace {

constexpr int kMaxFrames = 24;

using Frame = std::array<Word16, kFrameSize>;

void make_frame(FuzzInput& in, Frame& pcm) {
  const std::uint8_t control = in.byte();
  switch (control % 6) {
    case 0:  // raw samples
      in.bytes(pcm.data(), sizeof(pcm));
      break;
    case 1: {  // full-scale square wave, any period and phase
      const int period = 2 + in.byte();
      const int phase = in.byte();
      for (int i = 0; i < kFrameSize; ++i)
        pcm[static_cast<std::size_t>(i)] = ((i + phase) % period) < period / 2 ? 32767 : -32768;
      break;
    }
    case 2: {  // DC
      const Word16 dc = in.word();
      pcm.fill(dc);
      break;
    }
    case 3:  // alternating extremes
      for (int i = 0; i < kFrameSize; ++i)
        pcm[static_cast<std::size_t>(i)] = (i + control / 8) % 2 == 0 ? -32768 : 32767;
      break;
    case 4: {  // raw samples clipped to the extremes
      in.bytes(pcm.data(), sizeof(pcm));
      for (auto& s : pcm) s = s < 0 ? Word16{-32768} : Word16{32767};
      break;
    }
    default: {  // raw samples made quiet: a few low bits only
      in.bytes(pcm.data(), sizeof(pcm));
      const int shift = 8 + control / 6 % 8;
      for (auto& s : pcm) s = static_cast<Word16>(s >> shift);
      break;
    }
  }
}

}  // namespace

void encode_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int bit_rate = bit_rate_from(in.byte());
  const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
  const int words_per_frame = bits / 16;

  std::vector<Frame> input;
  while (in.remaining() > 0 && static_cast<int>(input.size()) < kMaxFrames) {
    input.emplace_back();
    make_frame(in, input.back());
  }

  // The core path, frame by frame; the coded words of every frame kept.
  std::vector<Word16> stream;
  std::vector<bool> good;
  Frame previous{};
  for (const Frame& f : input) {
    auto samples = std::make_unique<Word16[]>(kFrameSize);  // exact size
    std::copy(f.begin(), f.end(), samples.get());
    Frame coefficients{};
    const Word16 scale_shift =
        analyze_frame(std::span<const Word16, kFrameSize>(samples.get(), kFrameSize), previous, coefficients);
    WBMLT_FUZZ_CHECK(scale_shift >= -1 && scale_shift <= 9, scale_shift);
    WBMLT_FUZZ_CHECK(std::equal(previous.begin(), previous.end(), f.begin()));

    std::array<Word16, kMaxWordsPerFrame> words;
    words.fill(0x3C3C);
    encode_frame(bits, coefficients, scale_shift, words);
    // Exactly words_per_frame words: nothing written after them.
    for (int w = words_per_frame; w < kMaxWordsPerFrame; ++w) {
      WBMLT_FUZZ_CHECK(words[static_cast<std::size_t>(w)] == 0x3C3C, w);
    }
    const support::FrameVerdict v = support::judge_frame(words.data(), bits);
    // The one frame the check flags by design: cut at rate_control_index 15
    // inside a vector's sign bits, with a 0 among the sign bits it then
    // takes for fill.
    WBMLT_FUZZ_CHECK(v.good || (v.rate_control_index == 15 && v.cut_in_sign_bits), v.rate_control_index, v.bits_read);
    good.push_back(v.good);
    stream.insert(stream.end(), words.begin(), words.begin() + words_per_frame);
  }

  // A second run from a fresh state, through the library encoder, gives the
  // same words.
  Encoder encoder(bit_rate);
  std::array<std::int16_t, kMaxFrameWords> again{};
  for (std::size_t f = 0; f < input.size(); ++f) {
    const EncodedFrame coded = encoder.encode(input[f], again);
    WBMLT_FUZZ_CHECK(coded.decoder_conceals == !good[f], static_cast<long>(f));
    WBMLT_FUZZ_CHECK(std::equal(again.begin(), again.begin() + words_per_frame,
                                stream.begin() + static_cast<std::ptrdiff_t>(f) * words_per_frame),
                     static_cast<long>(f));
  }

  // The tuned encoder, twice from a fresh state: the same words, and every
  // frame whole and judged good.
  std::vector<std::int16_t> tuned;
  for (int run = 0; run < 2; ++run) {
    Encoder tuned_encoder(EncoderOptions{.bit_rate = bit_rate, .encoder = EncoderType::tuned});
    for (std::size_t f = 0; f < input.size(); ++f) {
      std::array<std::int16_t, kMaxFrameWords> words;
      words.fill(0x3C3C);
      const EncodedFrame coded = tuned_encoder.encode(input[f], words);
      WBMLT_FUZZ_CHECK(coded.words == words_per_frame && !coded.decoder_conceals, static_cast<long>(f));
      for (int w = words_per_frame; w < kMaxFrameWords; ++w) {
        WBMLT_FUZZ_CHECK(words[static_cast<std::size_t>(w)] == 0x3C3C, w);
      }
      const support::FrameFit fit = support::frame_fit(words.data(), bits);
      WBMLT_FUZZ_CHECK(fit.good && !fit.cut, static_cast<long>(f), fit.rate_control_index);
      for (int w = 0; w < words_per_frame; ++w) {
        const std::int16_t word = words[static_cast<std::size_t>(w)];
        if (run == 0) {
          tuned.push_back(word);
        } else {
          WBMLT_FUZZ_CHECK(tuned[f * static_cast<std::size_t>(words_per_frame) + static_cast<std::size_t>(w)] == word,
                           static_cast<long>(f), w);
        }
      }
    }
  }

  // Decoding the stream twice gives the same samples, all multiples of 4.
  std::vector<std::int16_t> first;
  for (int run = 0; run < 2; ++run) {
    Decoder decoder(bit_rate);
    std::array<std::int16_t, kSamplesPerFrame> samples{};
    for (std::size_t f = 0; f < input.size(); ++f) {
      const DecodedFrame decoded =
          decoder.decode(std::span<const std::int16_t>(stream).subspan(f * static_cast<std::size_t>(words_per_frame),
                                                                       static_cast<std::size_t>(words_per_frame)),
                         samples);
      WBMLT_FUZZ_CHECK(decoded.concealed == !good[f], static_cast<long>(f));
      for (std::size_t i = 0; i < samples.size(); ++i) {
        WBMLT_FUZZ_CHECK((samples[i] & 3) == 0, static_cast<long>(i), samples[i]);
        if (run == 0) {
          first.push_back(samples[i]);
        } else {
          WBMLT_FUZZ_CHECK(first[f * kSamplesPerFrame + i] == samples[i], static_cast<long>(f), static_cast<long>(i));
        }
      }
    }
  }
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::encode_run(data, size);
  return 0;
}
