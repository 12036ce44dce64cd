// The three files that hold coded frames, read and written one frame at a
// time: .wbm (header, then packed frames), the packed bitstream and the
// soft-bit test bitstream.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "programs/wbmlt/input_file.h"
#include "programs/wbmlt/output_file.h"
#include "wbmlt/codec.h"
#include "wbmlt/wbm.h"

namespace wbmlt::tool {

enum class StreamFormat { wbm, packed, softbit };

[[nodiscard]] std::optional<StreamFormat> parse_stream_format(std::string_view text);
[[nodiscard]] const char* stream_format_name(StreamFormat format);
// The ending of an output name of the format (".wbm", ".bit", ".softbit").
[[nodiscard]] const char* coded_extension(StreamFormat format);

// Bytes of one frame in the file, and of a file of frame_count frames.
[[nodiscard]] std::uint64_t coded_frame_bytes(StreamFormat format, int bit_rate);
[[nodiscard]] std::uint64_t coded_file_bytes(StreamFormat format, int bit_rate, std::uint64_t frame_count);

// The kind of audio file that bytes start with ("WAV", "FLAC", "Ogg",
// "AIFF", "MP3"...), or nothing: how decode tells a file it should encode.
[[nodiscard]] std::optional<std::string> audio_file_kind(std::span<const unsigned char> head);

// The bit rate whose soft-bit frame headers (sync word and length word) most
// of the first kVoteFrames frames agree on, how many agree and how many whole
// frames of that rate the bytes hold.
struct SoftbitVote {
  int bit_rate = 0;  // 0: no frame header found
  int agreeing = 0;
  int examined = 0;
};
inline constexpr int kVoteFrames = 64;
[[nodiscard]] SoftbitVote vote_softbit_rate(std::span<const unsigned char> head);

struct CodedReadOptions {
  std::optional<StreamFormat> format;  // not set: told from the file
  int bit_rate = 0;                    // 0: not given
};

// Reads frames one at a time (a .wbm file through the library's reader). A
// .wbm file takes its bit rate from its header and refuses a --bitrate that
// differs; a frame that fails its checksum is lost; a file that starts with a .wbm header
// is never read as a raw format; a soft-bit file takes the rate most of its
// frame headers give unless one is given; a packed file needs one. An audio
// file is refused unless a format is given. A trailing partial frame becomes
// one lost frame. Problems that leave the stream decodable (cut short,
// trailing bytes, a given rate most frames contradict) become warnings.
class CodedReader {
 public:
  // Reads the header or the first frames; throws ToolError.
  CodedReader(Input& in, const CodedReadOptions& options);

  [[nodiscard]] StreamFormat format() const { return format_; }
  [[nodiscard]] int bit_rate() const { return bit_rate_; }
  [[nodiscard]] int words_per_frame() const { return words_per_frame_at(bit_rate_); }
  // 16 kHz samples the frames stand for (.wbm only): from the header, or for
  // a .wbm file of unknown length from its end record, which is known before
  // next() hands out the last frame.
  [[nodiscard]] std::optional<std::uint64_t> sample_count() const;
  // Rate of the audio that was coded (.wbm only), 0 if not known.
  [[nodiscard]] std::uint32_t source_rate() const { return source_rate_; }
  // .wbm only: the version of the file.
  [[nodiscard]] int wbm_version() const { return wbm_version_; }
  // Frames the header promises, or a regular file's size holds.
  [[nodiscard]] std::optional<std::uint64_t> expected_frames() const { return expected_frames_; }

  // The next frame into words (words_per_frame() of them): false at the end.
  // lost is set for a frame that arrived damaged (a soft-bit frame with a
  // wrong header or bit word) or cut short. Throws ToolError on a read error.
  bool next(std::span<std::int16_t> words, bool& lost);

  [[nodiscard]] std::uint64_t frames_read() const { return frames_read_; }
  // Frames that arrived damaged: a soft-bit frame's marks, a .wbm frame's checksum.
  [[nodiscard]] std::uint64_t frames_damaged() const { return frames_damaged_; }
  // Its last frame was there in part (and became one lost frame).
  [[nodiscard]] bool partial_frame() const { return partial_frame_; }
  // Complete after next() returned false.
  [[nodiscard]] const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  void finish_reading();
  // Feeds the .wbm reader the next piece of the input; false at its end.
  bool feed_wbm();

  Input& in_;
  std::optional<WbmReader> wbm_;
  bool wbm_input_ended_ = false;
  int wbm_version_ = 0;
  StreamFormat format_ = StreamFormat::packed;
  int bit_rate_ = 0;
  std::uint32_t source_rate_ = 0;
  std::optional<std::uint64_t> expected_frames_;
  std::optional<std::uint64_t> header_frames_;  // .wbm
  std::vector<unsigned char> frame_bytes_;
  std::uint64_t frames_read_ = 0;
  std::uint64_t frames_damaged_ = 0;
  bool partial_frame_ = false;
  bool done_ = false;
  std::vector<std::string> warnings_;
};

// Writes frames one at a time. A .wbm file (the library's writer, the
// current version) gets its counts in its header when the output can be
// written back to, and is of the length-unknown form on a pipe.
class CodedWriter {
 public:
  CodedWriter(Output& out, StreamFormat format, int bit_rate, std::uint32_t source_rate);
  void write(std::span<const std::int16_t> words);
  // .wbm: the counts, in the header or the end record.
  void finish(std::uint64_t sample_count);
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  Output& out_;
  StreamFormat format_;
  int bit_rate_;
  std::optional<WbmWriter> wbm_;
  std::uint64_t frames_ = 0;
  std::vector<unsigned char> bytes_;
};

// The most 16 kHz samples a .wbm file can stand for; the raw formats have no limit.
[[nodiscard]] std::optional<std::uint64_t> max_coded_samples(StreamFormat format);

}  // namespace wbmlt::tool
