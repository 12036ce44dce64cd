// wbmlt streaming layer, C++ API: any number of samples in, whole coded
// frames out, and back.
//
// StreamEncoder takes samples in pieces of any size and codes a frame each
// time a whole one is pulled; flush() ends the input by padding the last
// partial frame with zeros and adding one frame that flushes the transform's
// one-frame delay. StreamDecoder takes coded frames (or the news that one was
// lost), leaves out the decoder's first frame of output (the delay), and
// hands out samples in pieces of any size; told the sample count of the
// input, it stops there. The decoded output then lines up with the input
// sample for sample and has its length. Both hold what was pushed and not
// yet pulled, so memory grows only with what the caller leaves unpulled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wbmlt/codec.h"

namespace wbmlt {

class WBMLT_EXPORT StreamEncoder {
 public:
  // Throw std::invalid_argument for a bit rate that is not valid.
  explicit StreamEncoder(int bit_rate);
  explicit StreamEncoder(const EncoderOptions& options);

  [[nodiscard]] int bit_rate() const noexcept { return encoder_.bit_rate(); }
  [[nodiscard]] int words_per_frame() const noexcept { return encoder_.words_per_frame(); }
  // The rate of the frames pulled from now on (std::invalid_argument for a
  // bad rate, which is not taken).
  void set_bit_rate(int bit_rate) { encoder_.set_bit_rate(bit_rate); }

  // Takes any number of samples. Throws std::logic_error after flush().
  void push(std::span<const std::int16_t> samples);

  // Ends the input: pads the last partial frame with zeros and adds the
  // frame that flushes the codec's delay, so that ceil(n / 320) + 1 frames
  // stand for n samples (none for no samples). Once only; push and flush
  // throw std::logic_error afterwards, until reset().
  void flush();

  // Whole frames that pull() can code now.
  [[nodiscard]] std::size_t frames_ready() const noexcept { return (pending_.size() - pending_start_) / kFrame; }

  // Codes the next frame into the first words_per_frame() words of
  // frame_words and tells about it; nothing when no whole frame is ready.
  // Throws std::length_error if frame_words is too short, before any state
  // changes.
  std::optional<EncodedFrame> pull(std::span<std::int16_t> frame_words);

  [[nodiscard]] std::uint64_t samples_pushed() const noexcept { return samples_pushed_; }
  [[nodiscard]] bool flushed() const noexcept { return flushed_; }

  // Back to the state of a new stream encoder (the bit rate stays).
  void reset() noexcept;

 private:
  static constexpr std::size_t kFrame = kSamplesPerFrame;
  Encoder encoder_;
  std::vector<std::int16_t> pending_;  // samples from pending_start_ on are not coded yet
  std::size_t pending_start_ = 0;
  std::uint64_t samples_pushed_ = 0;
  bool flushed_ = false;
};

class WBMLT_EXPORT StreamDecoder {
 public:
  // Throws std::invalid_argument for a bit rate that is not valid.
  explicit StreamDecoder(int bit_rate);

  [[nodiscard]] int bit_rate() const noexcept { return decoder_.bit_rate(); }
  [[nodiscard]] int words_per_frame() const noexcept { return decoder_.words_per_frame(); }
  // The rate of the frames pushed from now on.
  void set_bit_rate(int bit_rate) { decoder_.set_bit_rate(bit_rate); }

  // The input stood for this many samples (a .wbm file's sample count): no
  // sample past it is handed out. Without it every decoded sample after the
  // delay is, which for a flushed stream ends with up to 320 + 319 samples
  // of the encoder's padding. Throws std::logic_error if more samples than
  // that have already been made ready.
  void set_sample_count(std::uint64_t sample_count);

  // Decodes one coded frame (its first words_per_frame() words); a frame
  // that fails the frame check is concealed and says so. Throws
  // std::length_error if frame_words is too short, before any state changes.
  DecodedFrame push(std::span<const std::int16_t> frame_words);

  // A frame that was lost or arrived damaged: its samples are concealed.
  void push_lost();

  // Samples that pull() can hand out now.
  [[nodiscard]] std::size_t samples_ready() const noexcept { return ready_.size() - ready_start_; }

  // Moves up to samples.size() ready samples into samples; returns how many.
  std::size_t pull(std::span<std::int16_t> samples) noexcept;

  [[nodiscard]] std::uint64_t frames_pushed() const noexcept { return frames_pushed_; }
  // Frames pushed as lost or concealed by the frame check.
  [[nodiscard]] std::uint64_t frames_concealed() const noexcept { return frames_concealed_; }

  // Back to the state of a new stream decoder (the bit rate stays; the
  // sample count is forgotten).
  void reset() noexcept;

 private:
  static constexpr std::size_t kFrame = kSamplesPerFrame;
  void keep(std::span<const std::int16_t, kSamplesPerFrame> samples);

  Decoder decoder_;
  std::vector<std::int16_t> ready_;  // samples from ready_start_ on are not pulled yet
  std::size_t ready_start_ = 0;
  std::uint64_t frames_pushed_ = 0;
  std::uint64_t frames_concealed_ = 0;
  std::uint64_t samples_made_ready_ = 0;
  std::optional<std::uint64_t> sample_count_;
};

}  // namespace wbmlt
