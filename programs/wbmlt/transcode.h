// What the tool adds to the library's streaming layer: the time spent in the
// codec and what it concealed, frames dropped at random to try a lossy
// channel, and a progress line.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "wbmlt/codec.h"
#include "wbmlt/stream.h"

namespace wbmlt::tool {

using FrameSink = std::function<void(std::span<const std::int16_t> frame_words)>;
using SampleSink = std::function<void(std::span<const std::int16_t> samples)>;

// The library's streaming encoder, with the time spent coding and a count of
// the frames the decoder will conceal (the encoder says so for each frame).
// flush() ends the input: the last partial frame padded, one more frame for
// the transform's delay; no input at all gives no frames.
class TimedStreamEncoder {
 public:
  explicit TimedStreamEncoder(int bit_rate, EncoderType type = EncoderType::reference);
  void push(std::span<const std::int16_t> samples, const FrameSink& on_frame);
  void flush(const FrameSink& on_frame);

  [[nodiscard]] std::uint64_t samples() const { return encoder_.samples_pushed(); }
  [[nodiscard]] std::uint64_t frames() const { return frames_; }
  [[nodiscard]] std::uint64_t decoder_conceals() const { return decoder_conceals_; }
  [[nodiscard]] double seconds() const { return seconds_; }

 private:
  void pull(const FrameSink& on_frame);

  StreamEncoder encoder_;
  std::array<std::int16_t, kMaxFrameWords> words_{};
  std::uint64_t frames_ = 0;
  std::uint64_t decoder_conceals_ = 0;
  double seconds_ = 0;
};

// The number of frames a stream of this many samples codes into.
[[nodiscard]] constexpr std::uint64_t frames_for_samples(std::uint64_t samples) {
  return samples == 0 ? 0 : (samples + kSamplesPerFrame - 1) / kSamplesPerFrame + 1;
}
// The samples a stream of frame_count frames gives back: every frame but the
// first, which is the transform's delay, cut to sample_count where the stream
// records one.
[[nodiscard]] constexpr std::uint64_t samples_for_frames(std::uint64_t frame_count,
                                                         std::optional<std::uint64_t> sample_count) {
  const std::uint64_t available = frame_count == 0 ? 0 : (frame_count - 1) * kSamplesPerFrame;
  return sample_count ? std::min(available, *sample_count) : available;
}

// The library's streaming decoder, with the time spent decoding and counts of
// the frames it concealed: lost on the way, or judged bad by the decoder.
// The audio it passes on lines up with the encoder's input.
class TimedStreamDecoder {
 public:
  explicit TimedStreamDecoder(int bit_rate);
  // The input's length, once known (a .wbm file's sample count).
  void set_sample_count(std::uint64_t sample_count);
  // words is empty for a frame that was lost.
  void push(std::span<const std::int16_t> words, const SampleSink& on_samples);

  [[nodiscard]] std::uint64_t frames() const { return decoder_.frames_pushed(); }
  [[nodiscard]] std::uint64_t concealed() const { return decoder_.frames_concealed(); }
  [[nodiscard]] std::uint64_t judged_bad() const { return judged_bad_; }
  [[nodiscard]] std::uint64_t samples() const { return samples_; }
  [[nodiscard]] double seconds() const { return seconds_; }

 private:
  StreamDecoder decoder_;
  bool sample_count_set_ = false;
  std::array<std::int16_t, kSamplesPerFrame> out_{};
  std::uint64_t judged_bad_ = 0;
  std::uint64_t samples_ = 0;
  double seconds_ = 0;
};

// Drops frames at random with the given probability, the same ones for the
// same seed on every machine.
class PacketLoss {
 public:
  PacketLoss(double percent, std::uint64_t seed);
  [[nodiscard]] bool drop();
  [[nodiscard]] std::uint64_t dropped() const { return dropped_; }

 private:
  double probability_;
  std::uint64_t state_;
  std::uint64_t dropped_ = 0;
};

// "\r<what> 12.3 of 60.0 s (20%)" on a terminal, "12.3 s" when the length is
// not known: drawn at the start, redrawn at most ten times a second and
// erased at the end; nothing when out is null.
class Progress {
 public:
  Progress(std::FILE* out, const char* what, std::optional<double> total_seconds);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();
  void update(double seconds_done);

 private:
  void draw(double seconds_done);

  std::FILE* out_;
  const char* what_;
  std::optional<double> total_;
  std::chrono::steady_clock::time_point last_;
};

// The stream where a progress line goes: standard error when it is a
// terminal, unless the run is quiet or known to take only a few seconds of
// audio.
[[nodiscard]] std::FILE* progress_stream(bool quiet, std::optional<double> audio_seconds);

}  // namespace wbmlt::tool
