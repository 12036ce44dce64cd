// Audio files in and out through libsndfile (WAV, FLAC, AIFF, raw PCM), mixed
// to mono and resampled with libsoxr to and from the codec's 16 kHz.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace wbmlt::tool {

// Headerless PCM is signed 16-bit little-endian; its rate and channel count
// are not in the file and must be given.
struct RawPcmFormat {
  bool raw = false;  // read the input as raw PCM whatever its name
  int rate = 16000;
  int channels = 1;
};

// True for the names read and written as raw PCM: *.raw, *.pcm.
[[nodiscard]] bool is_raw_pcm_name(const std::string& path);

struct AudioInfo {
  std::string format;  // e.g. "WAV, signed 16 bit PCM"
  int rate = 0;
  int channels = 0;
  std::int64_t frames = 0;  // samples per channel
  std::uint64_t file_bytes = 0;
};

struct AudioInput {
  AudioInfo info;
  std::vector<std::int16_t> samples;  // 16 kHz mono
  std::uint64_t clipped = 0;          // samples that did not fit in 16 bits
};

// Throws ToolError when the file cannot be opened as audio.
[[nodiscard]] AudioInfo probe_audio(const std::string& path, const RawPcmFormat& raw);

// Reads the whole file, mixes its channels to mono (their mean) and resamples
// it to 16 kHz. A 16 kHz mono 16-bit file comes through unchanged.
[[nodiscard]] AudioInput read_audio(const std::string& path, const RawPcmFormat& raw);

// Throws ToolError unless the name ends in .wav, .flac, .aif, .aiff, .raw or .pcm.
void check_audio_output_name(const std::string& path);

// Writes 16 kHz mono samples as a 16-bit mono file of the type its name
// tells, resampled to rate. Returns the number of samples that did not fit in
// 16 bits after resampling. Throws ToolError when the file cannot be written.
std::uint64_t write_audio(const std::string& path, std::span<const std::int16_t> samples, int rate);

[[nodiscard]] std::uint64_t file_bytes(const std::string& path);

}  // namespace wbmlt::tool
