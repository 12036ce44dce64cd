// wbmlt: a bit-exact fixed-point wideband audio codec, C++ API.
// 16000 samples/s mono, frames of 320 samples (20 ms), 16000 to 32000 bit/s
// in steps of 800; a coded frame is bit_rate / 800 16-bit words, its first
// bit in the most significant bit of word 0.
//
// Encoder and Decoder own every piece of state that lives across frames and
// work one frame at a time; nothing is allocated per frame. Instances are
// independent and may run in different threads at the same time. Neither
// side's state depends on the bit rate, so the rate may change between any
// two frames. For a stream of any number of samples see wbmlt/stream.h; for
// the .wbm file, wbmlt/wbm.h; for C, wbmlt/wbmlt.h.
#pragma once

#if !defined(__cplusplus) || (__cplusplus < 202002L && (!defined(_MSVC_LANG) || _MSVC_LANG < 202002L))
// clang-format off
#error "wbmlt/codec.h needs C++20 (compile with -std=c++20); C and older C++ standards use the C API: #include <wbmlt/wbmlt.h>"
// clang-format on
#else

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "wbmlt/version.h"

namespace wbmlt {

inline constexpr int kSamplesPerFrame = 320;
inline constexpr int kMaxFrameWords = 40;
inline constexpr int kMaxFrameBytes = 2 * kMaxFrameWords;

// The version of the library that is running ("0.2.0"); WBMLT_VERSION_STRING
// is the version of the headers.
WBMLT_EXPORT std::string_view version() noexcept;

// True for 16000..32000 in steps of 800.
[[nodiscard]] constexpr bool is_valid_bit_rate(int bit_rate) noexcept {
  return bit_rate >= 16000 && bit_rate <= 32000 && bit_rate % 800 == 0;
}

// Words in one coded frame at a valid bit rate (20 to 40).
[[nodiscard]] constexpr int words_per_frame_at(int bit_rate) noexcept { return bit_rate / 800; }

// Which encoder codes the frames. Both write frames that every decoder reads
// the same way; they differ in what they choose to send.
enum class EncoderType {
  // The encoder of the encode program, bit for bit.
  reference,
  // Chooses the envelope, the rate control and every vector by the error of
  // the frame as the decoder rebuilds it, weighted by a masking model: lower
  // noise-to-mask ratio at the same bit rate (docs/ENCODER.md), and no frame
  // is ever cut at its end, so none is concealed. About a thirtieth of the
  // reference encoder's speed (more than 100 times real time on one core)
  // and about 220 KB of working memory, allocated with the encoder.
  tuned,
};

// How an Encoder is set up. New fields get defaults that keep the behaviour
// of older versions, so code that sets the fields it knows keeps working.
struct EncoderOptions {
  int bit_rate = 24000;
  EncoderType encoder = EncoderType::reference;
};

// The tuned encoder's working memory (internal).
struct TunedScratch;

// What encode tells about the frame it coded.
struct EncodedFrame {
  int words = 0;  // words written: words_per_frame() of the rate it was coded at
  // The decoder's frame check will judge this frame bad, so decoding it gives
  // the concealment of a lost frame. The frame is still the encoder's
  // faithful output (other decoders and stored files rely on it); callers
  // may count such frames, log them or code the audio at another rate.
  bool decoder_conceals = false;
};

// What decode tells about the frame it decoded.
struct DecodedFrame {
  // The samples are a concealment: the frame failed the frame check.
  bool concealed = false;
};

class WBMLT_EXPORT Encoder {
 public:
  // Throws std::invalid_argument for a bit rate that is not valid (and
  // std::bad_alloc when the tuned encoder's memory cannot be had).
  explicit Encoder(int bit_rate);
  explicit Encoder(const EncoderOptions& options);
  // A copy codes on exactly like the original (the tuned encoder's working
  // memory carries nothing from frame to frame; a copy gets its own).
  Encoder(const Encoder& other);
  Encoder& operator=(const Encoder& other);
  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  ~Encoder();

  [[nodiscard]] EncoderType type() const noexcept { return type_; }
  [[nodiscard]] int bit_rate() const noexcept { return bit_rate_; }
  [[nodiscard]] int words_per_frame() const noexcept { return words_per_frame_at(bit_rate_); }

  // The rate of the frames coded from now on. Throws std::invalid_argument
  // (and keeps the rate) for a bit rate that is not valid.
  void set_bit_rate(int bit_rate);

  // Codes 320 samples into the first words_per_frame() words of frame_words.
  // Throws std::length_error if frame_words is shorter than
  // words_per_frame(), before anything is written or any state changes.
  EncodedFrame encode(std::span<const std::int16_t, kSamplesPerFrame> samples, std::span<std::int16_t> frame_words);

  // Back to the state of a new encoder (the bit rate stays).
  void reset() noexcept;

 private:
  struct ScratchDeleter {
    void operator()(TunedScratch* scratch) const noexcept;
  };

  int bit_rate_;
  EncoderType type_ = EncoderType::reference;
  std::array<std::int16_t, kSamplesPerFrame> previous_samples_{};
  std::unique_ptr<TunedScratch, ScratchDeleter> scratch_;  // for the tuned encoder only
};

class WBMLT_EXPORT Decoder {
 public:
  // Throws std::invalid_argument for a bit rate that is not valid.
  explicit Decoder(int bit_rate);

  [[nodiscard]] int bit_rate() const noexcept { return bit_rate_; }
  [[nodiscard]] int words_per_frame() const noexcept { return words_per_frame_at(bit_rate_); }

  // The rate of the frames decoded from now on. Throws std::invalid_argument
  // (and keeps the rate) for a bit rate that is not valid.
  void set_bit_rate(int bit_rate);

  // Decodes one received frame of words_per_frame() words into 320 samples,
  // each a multiple of 4. A frame that fails the frame check is concealed
  // (and says so). Throws std::length_error if frame_words is shorter than
  // words_per_frame(), before anything is written or any state changes.
  DecodedFrame decode(std::span<const std::int16_t> frame_words, std::span<std::int16_t, kSamplesPerFrame> samples);

  // Produces the 320 samples of a frame that was lost or arrived damaged:
  // the first one repeats the last good frame; after it the output fades to
  // a near silence (the transform's rounding leaves a few units).
  void conceal(std::span<std::int16_t, kSamplesPerFrame> samples) noexcept;

  // Back to the state of a new decoder (the bit rate stays).
  void reset() noexcept;

 private:
  bool run(const std::int16_t* frame_words, std::int16_t damage_flag,
           std::span<std::int16_t, kSamplesPerFrame> samples) noexcept;

  int bit_rate_;
  std::array<std::int16_t, kSamplesPerFrame / 2> overlap_samples_{};
  std::array<std::int16_t, kSamplesPerFrame> saved_coefs_{};
  std::int16_t saved_shift_ = 0;
  std::array<std::int16_t, 4> noise_state_{1, 1, 1, 1};
};

// Frames as bytes in one fixed order, for networks and portable storage: the
// frame's first bit is the most significant bit of byte 0 (each word is
// stored high byte first), whatever the machine's byte order. A frame of n
// words is 2n bytes. Throws std::length_error if the output is too short
// (before writing anything) and std::invalid_argument for an odd number of
// bytes. Returns the number of bytes or words written.
inline std::size_t frame_to_bytes(std::span<const std::int16_t> frame_words, std::span<std::uint8_t> bytes) {
  if (bytes.size() < 2 * frame_words.size()) throw std::length_error("byte buffer shorter than the frame");
  for (std::size_t i = 0; i < frame_words.size(); ++i) {
    const auto w = static_cast<std::uint16_t>(frame_words[i]);
    bytes[2 * i] = static_cast<std::uint8_t>(w >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(w & 0xFF);
  }
  return 2 * frame_words.size();
}

inline std::size_t frame_from_bytes(std::span<const std::uint8_t> bytes, std::span<std::int16_t> frame_words) {
  if (bytes.size() % 2 != 0) throw std::invalid_argument("a frame is a whole number of 16-bit words");
  if (frame_words.size() < bytes.size() / 2) throw std::length_error("word buffer shorter than the frame");
  for (std::size_t i = 0; i < bytes.size() / 2; ++i) {
    frame_words[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]));
  }
  return bytes.size() / 2;
}

}  // namespace wbmlt

#endif  // C++20
