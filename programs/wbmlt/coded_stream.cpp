#include "programs/wbmlt/coded_stream.h"

#include <array>
#include <bit>
#include <cstdio>
#include <memory>

#include "programs/bitstream_format.h"
#include "programs/wbmlt/tool_error.h"
#include "programs/wbmlt/wbm_container.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {

// The frame readers and writers move words in the machine's byte order; the
// files are little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_file(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), &std::fclose); }

std::uint64_t file_size(std::FILE* f, const std::string& path) {
  if (std::fseek(f, 0, SEEK_END) != 0) throw ToolError(path + ": cannot seek (not a regular file?)");
  const long size = std::ftell(f);
  if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) throw ToolError(path + ": cannot seek (not a regular file?)");
  return static_cast<std::uint64_t>(size);
}

std::uint64_t frame_bytes(StreamFormat format, int bit_rate) {
  const int bits = bit_rate / 50;
  return 2 * static_cast<std::uint64_t>(format == StreamFormat::softbit ? file_words_per_frame(Syntax::softbit, bits)
                                                                        : file_words_per_frame(Syntax::packed, bits));
}

// The bit rate a soft-bit frame header announces, or 0.
int softbit_announced_rate(std::span<const unsigned char> head) {
  if (head.size() < 4) return 0;
  const int sync = head[0] | (head[1] << 8);
  const int bits = head[2] | (head[3] << 8);
  if (sync != static_cast<UWord16>(kSoftbitSyncWord)) return 0;
  return is_valid_bit_rate(bits * 50) ? bits * 50 : 0;
}

std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

std::optional<StreamFormat> parse_stream_format(std::string_view text) {
  if (text == "wbm") return StreamFormat::wbm;
  if (text == "packed") return StreamFormat::packed;
  if (text == "softbit") return StreamFormat::softbit;
  return std::nullopt;
}

const char* stream_format_name(StreamFormat format) {
  switch (format) {
    case StreamFormat::wbm:
      return "wbm";
    case StreamFormat::packed:
      return "packed";
    case StreamFormat::softbit:
      return "softbit";
  }
  return "?";
}

std::uint64_t coded_file_bytes(StreamFormat format, int bit_rate, std::size_t frame_count) {
  return (format == StreamFormat::wbm ? kWbmHeaderBytes : 0) + frame_bytes(format, bit_rate) * frame_count;
}

namespace {

std::array<unsigned char, kWbmHeaderBytes> read_head(std::FILE* f, std::size_t& got) {
  std::array<unsigned char, kWbmHeaderBytes> head{};
  got = std::fread(head.data(), 1, head.size(), f);
  std::rewind(f);
  return head;
}

StreamFormat detect(std::span<const unsigned char> head) {
  if (has_wbm_magic(head)) return StreamFormat::wbm;
  if (softbit_announced_rate(head) != 0) return StreamFormat::softbit;
  return StreamFormat::packed;
}

}  // namespace

StreamFormat detect_stream_format(const std::string& path) {
  const File f = open_file(path, "rb");
  if (!f) throw ToolError(path + ": cannot open for reading");
  std::size_t got = 0;
  const auto head = read_head(f.get(), got);
  return detect(std::span(head).first(got));
}

CodedStream read_coded_stream(const std::string& path, const ReadStreamOptions& options,
                              std::vector<std::string>& warnings, StreamFormat* format_found) {
  const File f = open_file(path, "rb");
  if (!f) throw ToolError(path + ": cannot open for reading");
  const std::uint64_t size = file_size(f.get(), path);
  std::size_t got = 0;
  const auto head_bytes = read_head(f.get(), got);
  const auto head = std::span<const unsigned char>(head_bytes).first(got);
  const StreamFormat detected = detect(head);
  const StreamFormat format = options.format.value_or(detected);
  if (format_found != nullptr) *format_found = format;

  if (detected == StreamFormat::wbm && format != StreamFormat::wbm) {
    throw ToolError(path +
                    " is a .wbm file: its format and bit rate come from its header "
                    "(leave out --format)");
  }
  if (format == StreamFormat::wbm && detected != StreamFormat::wbm) {
    throw ToolError(path + ": not a .wbm file (no .wbm header)");
  }

  CodedStream stream;
  std::uint64_t data_bytes = size;
  std::uint64_t frames_wanted = 0;  // frames to read, 0 = all whole frames present
  if (format == StreamFormat::wbm) {
    const WbmHeader h = unpack_wbm_header(head, path);
    if (options.bit_rate != 0 && options.bit_rate != h.bit_rate) {
      throw ToolError(path + " was coded at " + std::to_string(h.bit_rate) + " bit/s (its header says so); --bitrate " +
                      std::to_string(options.bit_rate) + " does not match");
    }
    stream.bit_rate = h.bit_rate;
    stream.sample_count = h.sample_count;
    stream.source_rate = h.source_rate;
    frames_wanted = h.frame_count;
    data_bytes = size - kWbmHeaderBytes;
    if (std::fseek(f.get(), kWbmHeaderBytes, SEEK_SET) != 0) throw ToolError(path + ": cannot seek");
  } else if (format == StreamFormat::softbit) {
    const int announced = softbit_announced_rate(head);
    if (options.bit_rate != 0 && announced != 0 && options.bit_rate != announced) {
      throw ToolError(path + ": its soft-bit frames are " + std::to_string(announced / 50) + " bits long (" +
                      std::to_string(announced) + " bit/s); --bitrate " + std::to_string(options.bit_rate) +
                      " does not match");
    }
    stream.bit_rate = options.bit_rate != 0 ? options.bit_rate : announced;
    if (stream.bit_rate == 0) {
      throw ToolError(path + ": its first soft-bit frame does not tell the bit rate: give --bitrate");
    }
  } else {
    if (options.bit_rate == 0) {
      throw ToolError(path + " is a packed bitstream, which does not record its bit rate: give --bitrate");
    }
    stream.bit_rate = options.bit_rate;
  }

  const std::uint64_t fb = frame_bytes(format, stream.bit_rate);
  const std::uint64_t whole = data_bytes / fb;
  const std::uint64_t rest = data_bytes % fb;
  std::uint64_t to_read = whole;
  bool partial = rest != 0;
  if (format == StreamFormat::wbm) {
    if (whole < frames_wanted) {
      warnings.push_back(path + " is cut short: its header promises " + plural(frames_wanted, "frame") + ", it holds " +
                         std::to_string(whole) + (partial ? " and part of one more" : "") + "; " +
                         (partial ? "the partial frame is concealed and " : "") + "the audio ends early");
    } else {
      const std::uint64_t extra = data_bytes - frames_wanted * fb;
      if (extra != 0) {
        warnings.push_back(path + " has " + plural(extra, "byte") + " after its last frame; they are ignored");
      }
      to_read = frames_wanted;
      partial = false;
    }
  } else if (partial) {
    warnings.push_back(path + " ends with a partial frame (" + std::to_string(rest) + " of " + std::to_string(fb) +
                       " bytes); it is concealed");
  }

  const int wpf = stream.words_per_frame();
  stream.words.assign(static_cast<std::size_t>((to_read + (partial ? 1 : 0)) * wpf), 0);
  stream.lost.assign(static_cast<std::size_t>(to_read + (partial ? 1 : 0)), 0);
  for (std::uint64_t i = 0; i < to_read; ++i) {
    const auto frame =
        std::span<Word16>(stream.words).subspan(static_cast<std::size_t>(i * wpf), static_cast<std::size_t>(wpf));
    Word16 damage = 0;
    const Word16 count = format == StreamFormat::softbit
                             ? read_softbit_frame(frame, damage, static_cast<Word16>(wpf), f.get())
                             : read_packed_frame(frame, static_cast<Word16>(wpf), f.get());
    if (count != wpf) throw ToolError(path + ": read error");
    stream.lost[static_cast<std::size_t>(i)] = damage != 0 ? 1 : 0;
  }
  if (partial) stream.lost.back() = 1;
  if (std::ferror(f.get()) != 0) throw ToolError(path + ": read error");
  return stream;
}

void write_coded_stream(const std::string& path, StreamFormat format, const CodedStream& stream) {
  const File f = open_file(path, "wb");
  if (!f) throw ToolError(path + ": cannot open for writing");
  const int wpf = stream.words_per_frame();
  bool ok = true;
  if (format == StreamFormat::wbm) {
    if (stream.frame_count() > 0xFFFFFFFFu) throw ToolError(path + ": too many frames for a .wbm file");
    WbmHeader h;
    h.bit_rate = stream.bit_rate;
    h.frame_count = static_cast<std::uint32_t>(stream.frame_count());
    h.sample_count = stream.sample_count.value_or(0);
    h.source_rate = stream.source_rate;
    const auto bytes = pack_wbm_header(h);
    ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  }
  for (std::size_t i = 0; ok && i < stream.frame_count(); ++i) {
    const auto frame =
        std::span<const Word16>(stream.words).subspan(i * static_cast<std::size_t>(wpf), static_cast<std::size_t>(wpf));
    ok = format == StreamFormat::softbit
             ? write_softbit_frame(frame, static_cast<Word16>(stream.bit_rate / 50), static_cast<Word16>(wpf), f.get())
             : write_packed_frame(frame, f.get());
  }
  std::FILE* raw = f.get();
  ok = std::fflush(raw) == 0 && ok;
  if (!ok) throw ToolError(path + ": write error");
}

}  // namespace wbmlt::tool
