// The frame loops of the tool over the library's Encoder and Decoder, with
// the time spent in the codec and an optional progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "programs/wbmlt/coded_stream.h"

namespace wbmlt::tool {

// "\r<what> 12.3 of 60.0 s (20%)" on a terminal: drawn at the start, redrawn
// at most ten times a second and erased at the end; nothing when out is null.
class Progress {
 public:
  Progress(std::FILE* out, const char* what, std::size_t total_frames);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();
  void frame_done(std::size_t frames_done);

 private:
  void draw(std::size_t frames_done);

  std::FILE* out_;
  const char* what_;
  std::size_t total_;
  std::chrono::steady_clock::time_point last_;
};

// The stream where a progress line goes: standard error when it is a
// terminal and the audio lasts longer than a few seconds, else null.
[[nodiscard]] std::FILE* progress_stream(double audio_seconds);

// Codes samples (16 kHz mono) into whole frames: the last partial frame is
// padded with zeros, and one more frame of zeros flushes the transform's
// one-frame delay so that the decoder can give back every input sample.
// seconds receives the time spent in Encoder::encode.
[[nodiscard]] CodedStream encode_samples(std::span<const std::int16_t> samples, int bit_rate, double& seconds,
                                         std::FILE* progress = nullptr);

// Decodes every frame (concealing the lost ones) and returns the audio
// aligned with the encoder's input: the first frame of decoder output, which
// is the transform's delay, is dropped, and the result is cut to the
// stream's sample count where it has one.
[[nodiscard]] std::vector<std::int16_t> decode_stream(const CodedStream& stream, double& seconds,
                                                      std::FILE* progress = nullptr);

}  // namespace wbmlt::tool
