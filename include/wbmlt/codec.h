// wbmlt: a bit-exact fixed-point wideband audio codec.
// 16000 samples/s mono, frames of 320 samples (20 ms), 16000 to 32000 bit/s
// in steps of 800; a coded frame is bit_rate / 800 16-bit words.
//
// Encoder and Decoder own every piece of state that lives across frames and
// work one frame at a time; nothing is allocated per frame. Instances are
// independent and may run in different threads at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace wbmlt {

inline constexpr int kSamplesPerFrame = 320;
inline constexpr int kMaxFrameWords = 40;

// True for 16000..32000 in steps of 800.
[[nodiscard]] constexpr bool is_valid_bit_rate(int bit_rate) noexcept {
  return bit_rate >= 16000 && bit_rate <= 32000 && bit_rate % 800 == 0;
}

class Encoder {
 public:
  // Throws std::invalid_argument for a bit rate that is not valid.
  explicit Encoder(int bit_rate);

  [[nodiscard]] int bit_rate() const noexcept { return bit_rate_; }
  [[nodiscard]] int words_per_frame() const noexcept { return bit_rate_ / 800; }

  // Codes 320 samples into the first words_per_frame() words of frame_words
  // (first bit in the most significant bit of word 0).
  // Throws std::length_error if frame_words is shorter than words_per_frame().
  void encode(std::span<const std::int16_t, kSamplesPerFrame> samples, std::span<std::int16_t> frame_words);

  // Back to the state of a new encoder.
  void reset() noexcept;

 private:
  int bit_rate_;
  std::array<std::int16_t, kSamplesPerFrame> previous_samples_{};
};

class Decoder {
 public:
  // Throws std::invalid_argument for a bit rate that is not valid.
  explicit Decoder(int bit_rate);

  [[nodiscard]] int bit_rate() const noexcept { return bit_rate_; }
  [[nodiscard]] int words_per_frame() const noexcept { return bit_rate_ / 800; }

  // Decodes one received frame of words_per_frame() words into 320 samples,
  // each a multiple of 4. A frame found inconsistent is concealed.
  // Throws std::length_error if frame_words is shorter than words_per_frame().
  void decode(std::span<const std::int16_t> frame_words, std::span<std::int16_t, kSamplesPerFrame> samples);

  // Produces the 320 samples of a frame that was lost or arrived damaged:
  // the first one repeats the last good frame; after it the output fades to
  // a near silence (the transform's rounding leaves a few units).
  void conceal(std::span<std::int16_t, kSamplesPerFrame> samples) noexcept;

  // Back to the state of a new decoder.
  void reset() noexcept;

 private:
  void run(const std::int16_t* frame_words, std::int16_t damage_flag,
           std::span<std::int16_t, kSamplesPerFrame> samples) noexcept;

  int bit_rate_;
  std::array<std::int16_t, kSamplesPerFrame / 2> overlap_samples_{};
  std::array<std::int16_t, kSamplesPerFrame> saved_coefs_{};
  std::int16_t saved_shift_ = 0;
  std::array<std::int16_t, 4> noise_state_{1, 1, 1, 1};
};

}  // namespace wbmlt
