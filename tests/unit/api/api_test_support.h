// Inputs and whole-stream helpers shared by the library API tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "support/random.h"
#include "wbmlt/codec.h"

namespace wbmlt::apitest {

inline constexpr std::size_t kFrame = kSamplesPerFrame;

// frames * 320 samples of a loud, busy test signal made with integers only:
// a triangle wave whose period drifts with seed, plus pseudo-random noise,
// under a slow amplitude envelope that reaches full scale.
inline std::vector<std::int16_t> synthetic_signal(int frames, unsigned seed) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * kFrame);
  support::Lcg noise{12345u + seed * 7919u};
  const int period = 23 + static_cast<int>(seed % 40);
  for (std::size_t n = 0; n < pcm.size(); ++n) {
    const std::uint32_t random_bits = noise.next();
    const int phase = static_cast<int>(n % static_cast<std::size_t>(period));
    const int triangle = (phase < period / 2 ? phase : period - phase) * 4 * 32767 / period - 32767;
    const int random = static_cast<int>(random_bits >> 17) - 16384;
    const int envelope = static_cast<int>((n / 97 + seed) % 64);  // 0..63
    int v = (triangle * envelope / 64) / 2 + random * (64 - envelope) / 128;
    if (n % 4000 < 40) v = (n % 2 == 0) ? 32767 : -32768;  // short full-scale bursts
    pcm[n] = static_cast<std::int16_t>(v);
  }
  return pcm;
}

inline std::span<const std::int16_t, kFrame> frame_of(std::span<const std::int16_t> pcm, std::size_t f) {
  return std::span<const std::int16_t, kFrame>(pcm.data() + f * kFrame, kFrame);
}

// Codes every whole frame of pcm; words_per_frame words per frame.
inline std::vector<std::int16_t> encode_all(Encoder& encoder, std::span<const std::int16_t> pcm) {
  const auto words = static_cast<std::size_t>(encoder.words_per_frame());
  const std::size_t frames = pcm.size() / kFrame;
  std::vector<std::int16_t> stream(frames * words);
  for (std::size_t f = 0; f < frames; ++f) {
    encoder.encode(frame_of(pcm, f), std::span<std::int16_t>(stream).subspan(f * words, words));
  }
  return stream;
}

inline std::vector<std::int16_t> encode_all(int bit_rate, std::span<const std::int16_t> pcm) {
  Encoder encoder(bit_rate);
  return encode_all(encoder, pcm);
}

// Decodes every frame of stream; frames listed in lost are concealed instead.
inline std::vector<std::int16_t> decode_all(Decoder& decoder, std::span<const std::int16_t> stream,
                                            const std::vector<std::size_t>& lost = {}) {
  const auto words = static_cast<std::size_t>(decoder.words_per_frame());
  const std::size_t frames = stream.size() / words;
  std::vector<std::int16_t> pcm(frames * kFrame);
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<std::int16_t, kFrame> out(pcm.data() + f * kFrame, kFrame);
    bool is_lost = false;
    for (const std::size_t l : lost) is_lost = is_lost || l == f;
    if (is_lost) {
      decoder.conceal(out);
    } else {
      decoder.decode(stream.subspan(f * words, words), out);
    }
  }
  return pcm;
}

inline std::vector<std::int16_t> decode_all(int bit_rate, std::span<const std::int16_t> stream,
                                            const std::vector<std::size_t>& lost = {}) {
  Decoder decoder(bit_rate);
  return decode_all(decoder, stream, lost);
}

// Index of the first frame (of frame_size values) where a and b differ, or
// -1 when they are equal (a length difference counts at the shorter end).
inline long first_different_frame(std::span<const std::int16_t> a, std::span<const std::int16_t> b,
                                  std::size_t frame_size) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i / frame_size);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(n / frame_size);
}

}  // namespace wbmlt::apitest
