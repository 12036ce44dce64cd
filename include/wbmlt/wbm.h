// wbmlt .wbm files, C++ API: a header that says how the frames were coded,
// then the coded frames (docs/WBM_FORMAT.md). The writer and the reader work
// on bytes, not files: the caller moves the bytes to and from wherever they
// live (a file, a pipe, a socket, memory).
//
// Version 2, which the writer makes, carries a CRC-16 after every frame, so
// that a reader conceals a corrupted frame instead of playing it, and has a
// form for a writer that does not know the length in advance (on a pipe):
// the header leaves the counts open and an end record after the last frame
// gives them. The reader takes version 1 files as well.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "wbmlt/codec.h"

namespace wbmlt {

inline constexpr int kWbmHeaderBytes = 28;
inline constexpr int kWbmEndRecordBytes = 16;
inline constexpr int kWbmVersion = 2;  // the version the writer makes
inline constexpr std::array<std::uint8_t, 4> kWbmMagic = {0x57, 0x42, 0x4D, 0x1A};

// What a header says.
struct WbmInfo {
  int version = kWbmVersion;  // 1 or 2
  int bit_rate = 24000;
  // Known: the header gives the number of frames and of samples. Unknown
  // (version 2 only): an end record after the last frame gives them.
  bool length_known = true;
  std::uint32_t frame_count = 0;   // when known
  std::uint32_t sample_count = 0;  // 16 kHz samples the frames stand for, when known
  std::uint32_t source_rate = 0;   // rate of the audio that was coded, 0 if not known

  // Bytes of one frame in the file: the frame's words, and in version 2 its
  // checksum.
  [[nodiscard]] int frame_record_bytes() const noexcept {
    return 2 * words_per_frame_at(bit_rate) + (version >= 2 ? 2 : 0);
  }
};

// Why a header is refused.
enum class WbmErrorCode {
  not_wbm,              // the bytes do not start with the magic
  header_cut_short,     // the input ended inside the header
  unsupported_version,  // a version this library does not read
  header_damaged,       // the header's checksum does not match
  bad_bit_rate,         // a bit rate the codec does not have
  inconsistent_counts,  // more samples than the frames can hold, or flags this version does not know
};

class WBMLT_EXPORT WbmError : public std::runtime_error {
 public:
  WbmError(WbmErrorCode code, const char* what) : std::runtime_error(what), code_(code) {}
  [[nodiscard]] WbmErrorCode code() const noexcept { return code_; }

 private:
  WbmErrorCode code_;
};

// True when bytes start with the .wbm magic: such a file is never to be
// read as a raw bitstream.
[[nodiscard]] constexpr bool has_wbm_magic(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.size() < kWbmMagic.size()) return false;
  for (std::size_t i = 0; i < kWbmMagic.size(); ++i) {
    if (bytes[i] != kWbmMagic[i]) return false;
  }
  return true;
}

// Makes the bytes of a version 2 file. The caller writes header(), then
// frame() for every frame, then finish(); each returns the bytes to write
// (valid until the next call).
class WBMLT_EXPORT WbmWriter {
 public:
  // info.version must be 2 (or 1, for a file that old readers take: known
  // length, no checksums); std::invalid_argument for a bad bit rate, a
  // version this library does not write, or counts that do not fit.
  explicit WbmWriter(const WbmInfo& info);

  [[nodiscard]] const WbmInfo& info() const noexcept { return info_; }
  [[nodiscard]] std::span<const std::uint8_t> header() const noexcept { return header_; }

  // One frame's record: its words_per_frame words (throws std::length_error
  // if frame_words is shorter) and, in version 2, their checksum. Throws
  // std::logic_error past a known frame count or after finish().
  std::span<const std::uint8_t> frame(std::span<const std::int16_t> frame_words);

  // The end of the file. Length unknown: the end record, with the frame
  // count written and sample_count (std::invalid_argument if the frames
  // cannot hold that many samples). Length known: nothing, and
  // std::logic_error unless exactly the header's frames were written and
  // sample_count is the header's.
  std::span<const std::uint8_t> finish(std::uint32_t sample_count);

  [[nodiscard]] std::uint64_t frames_written() const noexcept { return frames_written_; }

 private:
  WbmInfo info_;
  std::array<std::uint8_t, kWbmHeaderBytes> header_{};
  std::array<std::uint8_t, 2 * kMaxFrameWords + 2> record_{};
  std::array<std::uint8_t, kWbmEndRecordBytes> end_{};
  std::uint64_t frames_written_ = 0;
  bool finished_ = false;
};

// What became of a frame of the file.
enum class WbmFrameStatus {
  good,     // decode it
  corrupt,  // its checksum does not match: conceal it
  partial,  // the input ended inside it: conceal it
};

// Reads a .wbm file from bytes pushed in pieces of any size (a pipe as it
// fills, or a whole file at once). It keeps the bytes pushed and not yet
// read; reading frames as they come keeps that to about two frames.
class WBMLT_EXPORT WbmReader {
 public:
  // Takes more bytes. Throws WbmError as soon as the header is complete and
  // refused. Throws std::logic_error after finish().
  void push(std::span<const std::uint8_t> bytes);
  // No more bytes come. Throws WbmError when the input ended before the
  // header was complete (an empty input is not_wbm).
  void finish();

  [[nodiscard]] bool has_header() const noexcept { return info_.has_value(); }
  // Throws std::logic_error before has_header().
  [[nodiscard]] const WbmInfo& info() const;

  // The next frame's words_per_frame words into frame_words (zeros for a
  // partial frame) and what became of the frame; nothing when the bytes
  // pushed so far do not decide the next frame yet, or when the file has
  // ended. Throws std::length_error if frame_words is too short.
  std::optional<WbmFrameStatus> next(std::span<std::int16_t> frame_words);

  // Every frame has been handed out.
  [[nodiscard]] bool ended() const noexcept { return ended_; }

  // The samples the frames stand for: the header's when the length is
  // known, else the end record's once it has been read (it is read before
  // the last frame is handed out, so a decoder learns it in time); nothing
  // while unknown or when the file ends without a valid end record.
  [[nodiscard]] std::optional<std::uint32_t> sample_count() const noexcept { return sample_count_; }

  [[nodiscard]] std::uint64_t frames_read() const noexcept { return frames_read_; }        // all handed out
  [[nodiscard]] std::uint64_t frames_corrupt() const noexcept { return frames_corrupt_; }  // of them
  // Known length: frames the header promised that the input did not hold
  // whole (a partial last frame counts). Unknown length: 1 when the input
  // ended inside a frame.
  [[nodiscard]] std::uint64_t frames_missing() const noexcept { return frames_missing_; }
  // Bytes after the last frame (or the end record), ignored.
  [[nodiscard]] std::uint64_t trailing_bytes() const noexcept { return trailing_bytes_; }
  // Length unknown: the input ended without a valid end record (cut short),
  // or the end record's frame count is not the frames read.
  [[nodiscard]] bool end_record_missing() const noexcept { return end_record_missing_; }

 private:
  void read_header();
  bool end_record_at(std::size_t offset) const;
  // Takes the counts of the end record at offset, which follows
  // frames_before frames.
  void take_end_record(std::size_t offset, std::uint64_t frames_before);

  std::vector<std::uint8_t> pending_;  // bytes pushed and not yet used
  std::size_t pending_start_ = 0;
  std::optional<WbmInfo> info_;
  std::optional<std::uint32_t> sample_count_;
  bool finished_ = false;
  bool ended_ = false;
  bool end_record_missing_ = false;
  std::uint64_t frames_read_ = 0;
  std::uint64_t frames_corrupt_ = 0;
  std::uint64_t frames_missing_ = 0;
  std::uint64_t trailing_bytes_ = 0;
};

}  // namespace wbmlt
