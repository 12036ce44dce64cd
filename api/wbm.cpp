/*
 * Turns coded frames into the bytes of a .wbm file and back, without doing any input or output
 * itself. WbmWriter builds the header in its constructor, then expects one frame call per coded
 * frame and a closing finish, whose result must be appended to the file. WbmReader takes bytes in
 * pieces of any size through push, parses the header as soon as it is complete, and hands out
 * frames through next until that returns nothing. Its finish marks the end of input, after which
 * next stops waiting for bytes and reports what was cut off. When the length is unknown at the
 * start, an end record carries the counts instead of the header.
 */
#include "wbmlt/wbm.h"

#include <algorithm>

#include "api/checked_bit_rate.h"
#include "api/checksums.h"

namespace wbmlt {
namespace {

// Header fields (little-endian): magic, version, flags (reserved and
// ignored in version 1), bit rate, frame count, sample count, source rate,
// CRC-32 of the 24 bytes before it.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kFlagsAt = 6;
constexpr std::size_t kBitRateAt = 8;
constexpr std::size_t kFrameCountAt = 12;
constexpr std::size_t kSampleCountAt = 16;
constexpr std::size_t kSourceRateAt = 20;
constexpr std::size_t kHeaderCrcAt = 24;
// Set when the header's counts are written as zero and the end record supplies them.
constexpr std::uint32_t kLengthUnknownFlag = 1;

// End record: its magic, frame count, sample count, CRC-32 of the 12 bytes
// before it.
constexpr std::array<std::uint8_t, 4> kEndMagic = {0x57, 0x42, 0x4D, 0x45};  // "WBME"
constexpr std::size_t kEndFrameCountAt = 4;
constexpr std::size_t kEndSampleCountAt = 8;
constexpr std::size_t kEndCrcAt = 12;

constexpr std::uint32_t kSamplesPerFrameU = kSamplesPerFrame;

void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Low half first, so 0x12345678 is stored as 78 56 34 12 whatever the machine's byte order.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

std::uint32_t get_u16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

std::uint32_t get_u32(const std::uint8_t* p) { return get_u16(p) | (get_u16(p + 2) << 16); }

// Whether frame_count frames can stand for sample_count samples: all but
// the last frame (which flushes the codec's delay) carry samples.
bool samples_fit(std::uint64_t frame_count, std::uint64_t sample_count) {
  // Zero frames are handled apart because frame_count - 1 would wrap to a huge unsigned value. The
  // product is 64 bits wide, so no 32-bit frame count can overflow it. Three frames can carry at
  // most 2 * kSamplesPerFrame samples.
  return sample_count <= (frame_count == 0 ? 0 : (frame_count - 1) * kSamplesPerFrameU);
}

}  // namespace

WbmWriter::WbmWriter(const WbmInfo& info) : info_(info) {
  checked_bit_rate(info.bit_rate);
  if (info.version != 1 && info.version != 2) throw std::invalid_argument(".wbm versions written: 1 and 2");
  if (info.version == 1 && !info.length_known) {
    throw std::invalid_argument("a .wbm file of unknown length needs version 2");
  }
  // Checked only when the counts are announced up front; otherwise finish makes the same check on
  // the frames really written.
  if (info.length_known && !samples_fit(info.frame_count, info.sample_count)) {
    throw std::invalid_argument("more samples than the frames can hold");
  }
  std::uint8_t* h = header_.data();
  std::copy(kWbmMagic.begin(), kWbmMagic.end(), h);
  put_u16(h + kVersionAt, static_cast<std::uint32_t>(info.version));
  put_u16(h + kFlagsAt, info.length_known ? 0 : kLengthUnknownFlag);
  put_u32(h + kBitRateAt, static_cast<std::uint32_t>(info.bit_rate));
  put_u32(h + kFrameCountAt, info.length_known ? info.frame_count : 0);
  put_u32(h + kSampleCountAt, info.length_known ? info.sample_count : 0);
  put_u32(h + kSourceRateAt, info.source_rate);
  // Must come last: the checksum covers every field stored above.
  put_u32(h + kHeaderCrcAt, crc32(std::span(header_).first(kHeaderCrcAt)));
  // The caller's counts mean nothing here, so the stored copy is made to agree with the zeros in
  // the header.
  if (!info.length_known) {
    info_.frame_count = 0;
    info_.sample_count = 0;
  }
}

// The returned bytes live in record_ and are overwritten by the next call, so they must be written
// out or copied first.
std::span<const std::uint8_t> WbmWriter::frame(std::span<const std::int16_t> frame_words) {
  if (finished_) throw std::logic_error("frame written after the end of the .wbm file");
  if (info_.length_known && frames_written_ == info_.frame_count) {
    throw std::logic_error("more frames than the .wbm header announces");
  }
  // The end record stores the frame count in 32 bits, so counting stops before it could wrap.
  if (!info_.length_known && frames_written_ == 0xFFFFFFFFu) {
    throw std::logic_error("too many frames for a .wbm file");
  }
  const auto words = static_cast<std::size_t>(words_per_frame_at(info_.bit_rate));
  if (frame_words.size() < words) throw std::length_error("frame buffer shorter than one coded frame");
  for (std::size_t i = 0; i < words; ++i) put_u16(&record_[2 * i], static_cast<std::uint16_t>(frame_words[i]));
  std::size_t n = 2 * words;
  if (info_.version >= 2) {
    // The checksum covers the stored bytes of the words, not itself; version 1 records end right
    // after the words.
    put_u16(&record_[n], crc16(std::span(record_).first(n)));
    n += 2;
  }
  ++frames_written_;
  return std::span(record_).first(n);
}

// Returns the bytes to append: nothing when the header already holds the counts, else the end
// record. A call that throws leaves finished_ unset, so writing can go on and finish can be called
// again.
std::span<const std::uint8_t> WbmWriter::finish(std::uint32_t sample_count) {
  if (finished_) throw std::logic_error(".wbm file finished twice");
  if (info_.length_known) {
    if (frames_written_ != info_.frame_count || sample_count != info_.sample_count) {
      throw std::logic_error("the frames written are not the ones the .wbm header announces");
    }
    finished_ = true;
    return {};
  }
  if (!samples_fit(frames_written_, sample_count)) {
    throw std::invalid_argument("more samples than the frames written can hold");
  }
  std::copy(kEndMagic.begin(), kEndMagic.end(), end_.begin());
  put_u32(&end_[kEndFrameCountAt], static_cast<std::uint32_t>(frames_written_));
  put_u32(&end_[kEndSampleCountAt], sample_count);
  put_u32(&end_[kEndCrcAt], crc32(std::span(end_).first(kEndCrcAt)));
  finished_ = true;
  return end_;
}

const WbmInfo& WbmReader::info() const {
  if (!info_) throw std::logic_error(".wbm header not read yet");
  return *info_;
}

void WbmReader::push(std::span<const std::uint8_t> bytes) {
  if (finished_) throw std::logic_error("bytes pushed after the end of the input");
  // Bytes after the end are counted but not stored, so a long tail costs no memory.
  if (ended_) {
    trailing_bytes_ += bytes.size();
    return;
  }
  // Consumed bytes are erased only once they make up at least half of the buffer, so each erase
  // moves no more bytes than were consumed. The start offset must return to zero with it.
  if (pending_start_ > 0 && pending_start_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
    pending_start_ = 0;
  }
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  if (!info_) read_header();
}

void WbmReader::read_header() {
  const std::span<const std::uint8_t> bytes = std::span(pending_).subspan(pending_start_);
  // Compares as many magic bytes as have arrived, so a wrong file is refused from its first
  // differing byte rather than after a whole header.
  const std::size_t magic_bytes = std::min(bytes.size(), kWbmMagic.size());
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(magic_bytes), kWbmMagic.begin())) {
    throw WbmError(WbmErrorCode::not_wbm, "not a .wbm file");
  }
  if (bytes.size() < static_cast<std::size_t>(kWbmHeaderBytes)) {
    if (finished_) {
      throw WbmError(bytes.empty() ? WbmErrorCode::not_wbm : WbmErrorCode::header_cut_short,
                     bytes.empty() ? "not a .wbm file (no bytes)" : ".wbm header cut short");
    }
    return;
  }
  const std::uint8_t* b = bytes.data();
  const std::uint32_t version = get_u16(b + kVersionAt);
  // A header of a later version may be laid out differently: its version
  // is worth a message of its own, checksum or not.
  if (version != 1 && version != 2) {
    throw WbmError(WbmErrorCode::unsupported_version, ".wbm version not supported (this library reads 1 and 2)");
  }
  // Verified before any other field is used, so a damaged header is not reported as a bad bit rate
  // or bad counts.
  if (get_u32(b + kHeaderCrcAt) != crc32(bytes.first(kHeaderCrcAt))) {
    throw WbmError(WbmErrorCode::header_damaged, ".wbm header is damaged (checksum mismatch)");
  }
  const std::uint32_t bit_rate = get_u32(b + kBitRateAt);
  // The upper bound comes first so that a huge 32-bit value never turns negative in the cast to
  // int.
  if (bit_rate > 1000000 || !is_valid_bit_rate(static_cast<int>(bit_rate))) {
    throw WbmError(WbmErrorCode::bad_bit_rate, ".wbm header gives a bit rate the codec does not have");
  }
  WbmInfo info;
  info.version = static_cast<int>(version);
  info.bit_rate = static_cast<int>(bit_rate);
  info.source_rate = get_u32(b + kSourceRateAt);
  const std::uint32_t flags = version >= 2 ? get_u16(b + kFlagsAt) : 0;  // reserved in version 1
  if ((flags & ~kLengthUnknownFlag) != 0) {
    throw WbmError(WbmErrorCode::inconsistent_counts, ".wbm header has flags this library does not know");
  }
  info.length_known = (flags & kLengthUnknownFlag) == 0;
  if (info.length_known) {
    info.frame_count = get_u32(b + kFrameCountAt);
    info.sample_count = get_u32(b + kSampleCountAt);
    if (!samples_fit(info.frame_count, info.sample_count)) {
      throw WbmError(WbmErrorCode::inconsistent_counts, ".wbm header gives more samples than its frames hold");
    }
    sample_count_ = info.sample_count;
  }
  // Set only after every check has passed: while info_ is empty, next returns nothing and push
  // tries the header again.
  info_ = info;
  pending_start_ += kWbmHeaderBytes;
}

void WbmReader::finish() {
  if (finished_) return;
  // Must be set before read_header, which uses it to tell a header that is cut short from one
  // still arriving.
  finished_ = true;
  if (!info_) read_header();
}

// The offset must not exceed pending_.size(), or the unsigned subtraction would wrap. The checksum
// is needed besides the magic because a frame's words may happen to start with the same four
// bytes.
bool WbmReader::end_record_at(std::size_t offset) const {
  if (pending_.size() - offset < static_cast<std::size_t>(kWbmEndRecordBytes)) return false;
  const std::span<const std::uint8_t> r = std::span(pending_).subspan(offset, kWbmEndRecordBytes);
  return std::equal(kEndMagic.begin(), kEndMagic.end(), r.begin()) &&
         get_u32(r.data() + kEndCrcAt) == crc32(r.first(kEndCrcAt));
}

void WbmReader::take_end_record(std::size_t offset, std::uint64_t frames_before) {
  const std::uint8_t* e = pending_.data() + offset;
  const std::uint32_t frames = get_u32(e + kEndFrameCountAt);
  const std::uint32_t samples = get_u32(e + kEndSampleCountAt);
  // A record whose frame count disagrees with the frames read is treated as missing, and its
  // sample count is not used.
  if (frames == frames_before && samples_fit(frames, samples)) {
    sample_count_ = samples;
  } else {
    end_record_missing_ = true;
  }
}

// An empty result means either that more bytes are needed or that the stream has ended; ended_ is
// set only in the second case. The buffer length is checked before anything is consumed, so a call
// that throws can be repeated with a larger one.
std::optional<WbmFrameStatus> WbmReader::next(std::span<std::int16_t> frame_words) {
  if (!info_ || ended_) return std::nullopt;
  const WbmInfo& info = *info_;
  const auto words = static_cast<std::size_t>(words_per_frame_at(info.bit_rate));
  if (frame_words.size() < words) throw std::length_error("frame buffer shorter than one coded frame");
  const auto record = static_cast<std::size_t>(info.frame_record_bytes());
  const std::size_t available = pending_.size() - pending_start_;
  const auto end_here = [&] {
    ended_ = true;
    trailing_bytes_ += pending_.size() - pending_start_;
    pending_.clear();
    pending_start_ = 0;
  };

  if (info.length_known) {
    if (frames_read_ == info.frame_count) {
      end_here();
      return std::nullopt;
    }
    if (available < record && !finished_) return std::nullopt;
  } else {
    // The end record follows the last frame; it is read before that frame
    // is handed out, so that its sample count is known in time.
    if (end_record_at(pending_start_)) {
      // Usually this record was already taken while looking past the last frame. It is first met
      // here when the stream holds no frames.
      if (!sample_count_ && !end_record_missing_) take_end_record(pending_start_, frames_read_);
      pending_start_ += kWbmEndRecordBytes;
      end_here();
      return std::nullopt;
    }
    // A frame is held back until enough bytes follow it to show whether an end record comes next.
    if (available < record + kWbmEndRecordBytes && !finished_) return std::nullopt;
    // The count passed is one higher because the current frame is not yet in frames_read_.
    if (available >= record && end_record_at(pending_start_ + record)) {
      take_end_record(pending_start_ + record, frames_read_ + 1);
    } else if (finished_ && available < record + kWbmEndRecordBytes) {
      // Nothing valid after this frame: the input was cut.
      end_record_missing_ = true;
    }
  }

  if (available == 0) {  // finished: the input ended between frames
    if (info.length_known) frames_missing_ = info.frame_count - frames_read_;
    end_here();
    return std::nullopt;
  }
  // Cleared first so that a partial frame yields zeros rather than the caller's old contents.
  std::fill_n(frame_words.begin(), words, std::int16_t{0});
  ++frames_read_;
  if (available < record) {  // finished: the input ended inside this frame
    // frames_read_ already includes the cut frame, which counts as missing too. With 10 frames
    // announced and the eighth cut, this gives 10 - 8 + 1 = 3.
    frames_missing_ = info.length_known ? info.frame_count - frames_read_ + 1 : 1;
    end_here();
    return WbmFrameStatus::partial;
  }
  const std::uint8_t* r = pending_.data() + pending_start_;
  for (std::size_t i = 0; i < words; ++i) {
    frame_words[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(get_u16(r + 2 * i)));
  }
  pending_start_ += record;
  // A corrupt record is still consumed and its words are still delivered, so the caller decides
  // what to do with them and the next call starts at the following record.
  if (info.version >= 2 && get_u16(r + 2 * words) != crc16(std::span(r, 2 * words))) {
    ++frames_corrupt_;
    return WbmFrameStatus::corrupt;
  }
  return WbmFrameStatus::good;
}

}  // namespace wbmlt
