// Coded frames in memory and the three files that hold them: .wbm (header,
// then packed frames), the packed bitstream and the soft-bit test bitstream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wbmlt::tool {

enum class StreamFormat { wbm, packed, softbit };

[[nodiscard]] std::optional<StreamFormat> parse_stream_format(std::string_view text);
[[nodiscard]] const char* stream_format_name(StreamFormat format);

struct CodedStream {
  int bit_rate = 0;
  std::vector<std::int16_t> words;  // words_per_frame() words per frame, back to back
  std::vector<unsigned char> lost;  // per frame: 1 if it arrived damaged or not whole
  // Samples of 16 kHz audio the frames stand for; the .wbm header records it,
  // the two raw formats do not.
  std::optional<std::uint32_t> sample_count;
  std::uint32_t source_rate = 0;  // rate of the audio that was coded, 0 if not known

  [[nodiscard]] int words_per_frame() const { return bit_rate / 800; }
  [[nodiscard]] std::size_t frame_count() const { return lost.size(); }
};

// Bytes of a file of frame_count frames.
[[nodiscard]] std::uint64_t coded_file_bytes(StreamFormat format, int bit_rate, std::size_t frame_count);

// What the file looks like from its first bytes: a .wbm header, a soft-bit
// frame header, or else a packed bitstream (which has no header).
[[nodiscard]] StreamFormat detect_stream_format(const std::string& path);

struct ReadStreamOptions {
  std::optional<StreamFormat> format;  // not set: detected
  int bit_rate = 0;                    // 0: not given
};

// Reads every frame. A .wbm file takes its bit rate from its header and
// refuses a --bitrate that differs, and a file that starts with a .wbm header
// is never read as a raw format; a soft-bit file takes its bit rate from its
// first frame's length word unless one is given (and refuses one that
// differs); a packed file needs one. A trailing partial frame becomes one lost
// frame. Problems that leave the file decodable (cut short, trailing bytes)
// are added to warnings; everything else throws ToolError.
[[nodiscard]] CodedStream read_coded_stream(const std::string& path, const ReadStreamOptions& options,
                                            std::vector<std::string>& warnings, StreamFormat* format_found = nullptr);

// Writes every frame of stream (its lost flags are not recorded). A .wbm
// header needs stream.sample_count. Throws ToolError when the file cannot be
// written.
void write_coded_stream(const std::string& path, StreamFormat format, const CodedStream& stream);

}  // namespace wbmlt::tool
