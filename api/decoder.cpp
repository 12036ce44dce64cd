/*
 * Turns one coded frame, or the lack of one, into a frame of output samples. decode and conceal
 * both go through run, which reads and updates the overlap samples, saved coefficients and noise
 * state. Each frame, received or lost, must therefore pass once and in stream order.
 */
#include <algorithm>
#include <stdexcept>

#include "api/checked_bit_rate.h"
#include "basic_op/basic_op.h"
#include "decoder/decode_frame.h"
#include "mlt/synthesis.h"
#include "wbmlt/codec.h"

namespace wbmlt {

Decoder::Decoder(int bit_rate) : bit_rate_(checked_bit_rate(bit_rate)) {}

void Decoder::set_bit_rate(int bit_rate) { bit_rate_ = checked_bit_rate(bit_rate); }

bool Decoder::run(const std::int16_t* frame_words, std::int16_t damage_flag,
                  std::span<std::int16_t, kSamplesPerFrame> samples) noexcept {
  std::array<Word16, kMaxWordsPerFrame> words{};
  // conceal passes null: the words stay zero, and kFrameDamaged tells decode_frame about the loss.
  if (frame_words != nullptr) std::copy_n(frame_words, words_per_frame(), words.begin());
  BitReader reader = start_bit_reader(words, static_cast<Word16>(bits_per_frame(bit_rate_)));
  NoiseGenerator noise{noise_state_};
  std::array<Word16, kFrameSize> coefficients;
  Word16 scale_shift = 0;
  const Word16 flag = decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs_, saved_shift_}, damage_flag);
  noise_state_ = noise.state;
  synthesize_frame(coefficients, overlap_samples_, samples, scale_shift);
  // The two lowest bits of every output sample are cleared.
  for (auto& s : samples) {
    // For example, 7 becomes 4 and -1 becomes -4.
    s = static_cast<Word16>(s & 0xFFFC);
    logic16();
  }
  return flag != 0;
}

DecodedFrame Decoder::decode(std::span<const std::int16_t> frame_words,
                             std::span<std::int16_t, kSamplesPerFrame> samples) {
  if (frame_words.size() < static_cast<std::size_t>(words_per_frame())) {
    throw std::length_error("frame buffer shorter than one coded frame");
  }
  return {.concealed = run(frame_words.data(), 0, samples)};
}

void Decoder::conceal(std::span<std::int16_t, kSamplesPerFrame> samples) noexcept {
  run(nullptr, kFrameDamaged, samples);
}

// Restores the history only; bit_rate_ stays as set.
void Decoder::reset() noexcept {
  overlap_samples_.fill(0);
  saved_coefs_.fill(0);
  saved_shift_ = 0;
  noise_state_ = {1, 1, 1, 1};
}

}  // namespace wbmlt
