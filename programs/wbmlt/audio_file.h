// Audio files in and out, one block at a time: libsndfile for WAV, FLAC,
// AIFF, Ogg, MP3 and the other types it knows; the tool's own code for raw PCM
// and for a WAV stream on a pipe. Input is mixed to mono and resampled to the
// codec's 16 kHz with libsoxr as it streams through, output resampled from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "programs/wbmlt/input_file.h"
#include "programs/wbmlt/output_file.h"

namespace wbmlt::tool {

// Every sample rate the tool takes, from the command line or from a file's
// header, goes through this one check.
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 192000;
[[nodiscard]] constexpr bool is_sample_rate(long long rate) { return rate >= kMinSampleRate && rate <= kMaxSampleRate; }
// Throws ToolError ("WHAT: sample rate N Hz is outside 8000 to 192000 Hz").
void check_sample_rate(long long rate, const std::string& what);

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
  // Sample frames (per channel) the file says it holds: only for a regular
  // file whose header gives a length; a stream's header cannot be trusted.
  std::optional<std::uint64_t> frames;
  // What the header says, trusted or not (a stream's, for info).
  std::optional<std::uint64_t> claimed_frames;
  std::optional<std::uint64_t> file_bytes;  // a regular file's size
};

class AudioReader {
 public:
  // Opens the audio and checks its rate and channels, reading no more than
  // its header. Throws ToolError when the input is not audio wbmlt reads.
  AudioReader(Input& in, const RawPcmFormat& raw);
  AudioReader(const AudioReader&) = delete;
  AudioReader& operator=(const AudioReader&) = delete;
  ~AudioReader();

  [[nodiscard]] const AudioInfo& info() const { return info_; }
  // Up to out.size() samples of 16 kHz mono audio; 0 at the end. A 16 kHz
  // mono 16-bit input comes through unchanged. Throws ToolError on a read
  // error.
  std::size_t read(std::span<std::int16_t> out);
  // Sample frames of the input read so far.
  [[nodiscard]] std::uint64_t frames_read() const { return frames_read_; }
  // Samples beyond 16-bit full scale (clipped) or not a number (made 0).
  [[nodiscard]] std::uint64_t clipped() const { return clipped_; }
  // At the end: a message if the input gave fewer frames than its header said.
  [[nodiscard]] std::optional<std::string> short_read() const;

  class Source;
  class Resampler;

 private:
  bool read_block();

  Input& in_;
  AudioInfo info_;
  std::unique_ptr<Source> source_;
  std::unique_ptr<Resampler> resampler_;
  std::size_t block_frames_ = 0;
  std::vector<double> block_;
  std::vector<double> mono_;
  std::vector<double> resampled_;
  std::vector<std::int16_t> pending_;
  std::size_t pending_start_ = 0;
  bool ended_ = false;
  std::uint64_t frames_read_ = 0;
  std::uint64_t clipped_ = 0;
};

enum class AudioType { wav, rf64, w64, flac, aiff, raw };

[[nodiscard]] std::optional<AudioType> parse_audio_type(std::string_view text);
[[nodiscard]] const char* audio_type_name(AudioType type);
// The ending of an output name of the type (".wav").
[[nodiscard]] const char* audio_extension(AudioType type);
// The type a name asks for by its extension, if it is one wbmlt writes.
[[nodiscard]] std::optional<AudioType> audio_type_of_name(const std::string& path);
// True for names of audio files (.wav, .flac, .mp3, .ogg, .opus, .aif...),
// which a coded output must not have.
[[nodiscard]] bool is_audio_name(const std::string& path);

class AudioWriter {
 public:
  // 16-bit mono audio at rate. expected_frames is the length expected at
  // that rate, if known: a WAV file that may not fit in WAV's 4 GiB is
  // written as RF64 (a WAV that fits after all is turned back into WAV when
  // closed). Throws ToolError for a type that cannot be written to this
  // output (AIFF, RF64 and W64 need to go back to their header: not a pipe)
  // or a length the type cannot hold.
  AudioWriter(Output& out, AudioType type, int rate, std::optional<std::uint64_t> expected_frames);
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;
  ~AudioWriter();

  // 16 kHz mono samples, resampled to the output's rate.
  void write(std::span<const std::int16_t> samples);
  // Writes what the resampler holds and completes the file (header, FLAC
  // metadata): every byte has gone to the output. Throws ToolError.
  void finish();
  [[nodiscard]] std::uint64_t frames_written() const { return frames_written_; }
  // Samples beyond 16-bit full scale after resampling.
  [[nodiscard]] std::uint64_t clipped() const { return clipped_; }

  class Sink;

 private:
  void put(std::span<const std::int16_t> pcm);

  Output& out_;
  int rate_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<AudioReader::Resampler> resampler_;
  std::vector<double> in_;
  std::vector<double> resampled_;
  std::vector<std::int16_t> pcm_;
  std::uint64_t frames_written_ = 0;
  std::uint64_t max_frames_ = 0;  // 0: no limit
  std::string limit_message_;
  std::uint64_t clipped_ = 0;
};

}  // namespace wbmlt::tool
