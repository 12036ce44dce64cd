/*
 * Reads and writes coded speech streams in three layouts: .wbm, packed words and soft-bit words.
 * CodedReader peeks at the start of the input, settles format and bit rate in its constructor, and
 * then hands out one frame per next() call until that returns false; its warnings about damage or
 * a cut end are complete only then. CodedWriter goes the other way: write() per frame, then one
 * finish() with the sample count, which a .wbm output needs for its header or end record. Both
 * size their buffers with coded_frame_bytes(), so the frame sizes used for reading, writing and
 * estimating agree.
 */
#include "programs/wbmlt/coded_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/codec_params.h"
#include "programs/bitstream_format.h"
#include "programs/wbmlt/tool_error.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {

// The frame words move in the machine's byte order, as in the programs'
// files; the files are little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr std::size_t kReadPiece = 4096;  // bytes handed to the .wbm reader at a time

// A frame record of a .wbm file of the version the tool writes.
std::uint64_t wbm_record_bytes(int bit_rate) {
  WbmInfo info;
  info.bit_rate = bit_rate;
  return static_cast<std::uint64_t>(info.frame_record_bytes());
}

// Reads a little-endian 16-bit word: bytes 0x34 0x12 give 0x1234. There is no bounds check, so
// offset + 1 must lie inside bytes.
unsigned word_at(std::span<const unsigned char> bytes, std::size_t offset) {
  return bytes[offset] | (static_cast<unsigned>(bytes[offset + 1]) << 8);
}

// A soft-bit frame header at offset: its sync word and length word.
bool softbit_header_at(std::span<const unsigned char> bytes, std::size_t offset, int bits) {
  // The size test comes first because word_at() does not check its range. The sync word is cast to
  // unsigned to match word_at(), which never gives a negative value.
  return offset + 4 <= bytes.size() && word_at(bytes, offset) == static_cast<UWord16>(kSoftbitSyncWord) &&
         static_cast<int>(word_at(bytes, offset + 2)) == bits;
}

std::string plural(std::uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

bool has_tag(std::span<const unsigned char> head, std::size_t offset, const char* tag) {
  const std::size_t n = std::strlen(tag);
  return head.size() >= offset + n && std::memcmp(head.data() + offset, tag, n) == 0;
}

// An MPEG audio frame header: 11 sync bits, then a version, layer, bit rate
// and sample rate that are not the reserved or invalid values.
bool mpeg_audio_header(std::span<const unsigned char> h) {
  // For example, FF FB 90 00 passes: version 3, layer 1, bit rate index 9, rate index 0. Index 0,
  // the free-format bit rate, is refused along with the invalid 15, which makes chance matches in
  // coded data rarer.
  if (h.size() < 4 || h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layer = (h[1] >> 1) & 3;
  const int bit_rate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  return version != 1 && layer != 0 && bit_rate_index != 15 && bit_rate_index != 0 && rate_index != 3;
}

// The names of each coded format: in --format and messages, and as the
// ending of an output name.
struct StreamFormatNames {
  StreamFormat format;
  const char* word;
  const char* extension;
};
constexpr std::array<StreamFormatNames, 3> kStreamFormatNames = {{
    {StreamFormat::wbm, "wbm", ".wbm"},
    {StreamFormat::packed, "packed", ".bit"},
    {StreamFormat::softbit, "softbit", ".softbit"},
}};

// names_of() uses the enum value as the table index, so reordering either one must fail to compile
// rather than swap names.
static_assert(static_cast<int>(kStreamFormatNames[0].format) == 0 &&
                  static_cast<int>(kStreamFormatNames[1].format) == 1 &&
                  static_cast<int>(kStreamFormatNames[2].format) == 2,
              "each format at its own place");

const StreamFormatNames& names_of(StreamFormat format) {
  return kStreamFormatNames.at(static_cast<std::size_t>(format));
}

}  // namespace

// The match is exact and case-sensitive; nullopt leaves it to the caller to report an unknown
// word.
std::optional<StreamFormat> parse_stream_format(std::string_view text) {
  for (const StreamFormatNames& n : kStreamFormatNames) {
    if (text == n.word) return n.format;
  }
  return std::nullopt;
}

const char* stream_format_name(StreamFormat format) { return names_of(format).word; }

const char* coded_extension(StreamFormat format) { return names_of(format).extension; }

// The soft-bit and packed sizes are counted in 16-bit words, hence the factor of 2; a .wbm record
// has its own size from WbmInfo.
std::uint64_t coded_frame_bytes(StreamFormat format, int bit_rate) {
  if (format == StreamFormat::wbm) return wbm_record_bytes(bit_rate);
  const Syntax syntax = format == StreamFormat::softbit ? Syntax::softbit : Syntax::packed;
  return 2 * static_cast<std::uint64_t>(file_words_per_frame(syntax, bits_per_frame(bit_rate)));
}

// Counts the header and the frame records but no end record, which matches what CodedWriter leaves
// in a seekable .wbm output.
std::uint64_t coded_file_bytes(StreamFormat format, int bit_rate, std::uint64_t frame_count) {
  return (format == StreamFormat::wbm ? kWbmHeaderBytes : 0) + coded_frame_bytes(format, bit_rate) * frame_count;
}

// The .wbm limit is the largest 32-bit count, the same one finish() enforces; nullopt means the
// format sets no limit.
std::optional<std::uint64_t> max_coded_samples(StreamFormat format) {
  if (format == StreamFormat::wbm) return std::uint64_t{0xFFFFFFFFu};
  return std::nullopt;
}

// Tags are compared case-sensitively, so "RIFF" and "riff" lead to different kinds. The MPEG test
// comes last because it rests on a few header bits instead of a written tag.
std::optional<std::string> audio_file_kind(std::span<const unsigned char> head) {
  if (has_tag(head, 0, "RIFF") && has_tag(head, 8, "WAVE")) return "WAV";
  if (has_tag(head, 0, "RF64") || has_tag(head, 0, "BW64")) return "RF64";
  if (has_tag(head, 0, "riff")) return "W64";
  if (has_tag(head, 0, "fLaC")) return "FLAC";
  if (has_tag(head, 0, "OggS")) return "Ogg";
  if (has_tag(head, 0, "FORM") && (has_tag(head, 8, "AIFF") || has_tag(head, 8, "AIFC"))) return "AIFF";
  if (has_tag(head, 0, "caff")) return "CAF";
  if (has_tag(head, 0, ".snd")) return "AU";
  if (has_tag(head, 0, "ID3")) return "MP3";
  if (mpeg_audio_header(head)) return "MPEG audio";
  return std::nullopt;
}

// Tries the rates from 16000 to 32000 in steps of 800 and counts the frame starts that carry a
// matching header. A wrong rate fails on the length word, and its stride soon misses the real
// headers.
SoftbitVote vote_softbit_rate(std::span<const unsigned char> head) {
  SoftbitVote best;
  for (int rate = 16000; rate <= 32000; rate += 800) {
    const auto frame = static_cast<std::size_t>(coded_frame_bytes(StreamFormat::softbit, rate));
    // Only whole frames are examined, so a head shorter than one frame at this rate gives 0 and no
    // vote.
    const int examined = static_cast<int>(std::min<std::size_t>(kVoteFrames, head.size() / frame));
    int agreeing = 0;
    for (int k = 0; k < examined; ++k) {
      if (softbit_header_at(head, static_cast<std::size_t>(k) * frame, bits_per_frame(rate))) ++agreeing;
    }
    // The strict comparison keeps the lower rate when two rates have equally many matches.
    if (agreeing > best.agreeing) best = SoftbitVote{rate, agreeing, examined};
  }
  if (best.agreeing == 0) {
    // Less than one whole frame: what its header says, if it has one.
    for (int rate = 16000; rate <= 32000; rate += 800) {
      // One match out of one examined is a majority, so the constructor accepts such a short input
      // as soft-bit.
      if (softbit_header_at(head, 0, bits_per_frame(rate))) return SoftbitVote{rate, 1, 1};
    }
  }
  return best;
}

CodedReader::CodedReader(Input& in, const CodedReadOptions& options) : in_(in) {
  const std::string& name = in.label();
  // Peeking consumes nothing, so the reads that follow still begin at the first byte. The length
  // is taken at 32000, the highest rate the vote tries, to leave room for its full number of
  // frames.
  const auto head = in.peek(static_cast<std::size_t>(kVoteFrames * coded_frame_bytes(StreamFormat::softbit, 32000)));
  if (head.empty() && !options.format) throw ToolError(name + ": is empty (no coded frames)");
  const bool wbm_magic = has_wbm_magic(head);
  const SoftbitVote vote = vote_softbit_rate(head);
  // A strict majority is required: 4 matching headers of 6 are enough, 3 of 6 are not.
  const bool softbit_like = vote.bit_rate != 0 && 2 * vote.agreeing > vote.examined;
  // An explicit format wins over detection. Packed is the fallback because it has no mark of its
  // own to recognise, which is why the audio check below matters.
  format_ = options.format.value_or(wbm_magic      ? StreamFormat::wbm
                                    : softbit_like ? StreamFormat::softbit
                                                   : StreamFormat::packed);
  if (wbm_magic && format_ != StreamFormat::wbm) {
    throw ToolError(name + " is a .wbm file: its format and bit rate come from its header (leave out --format)");
  }
  if (format_ == StreamFormat::wbm && !wbm_magic) throw ToolError(name + ": not a .wbm file (no .wbm header)");
  if (!options.format) {
    if (const auto kind = audio_file_kind(head)) {
      throw ToolError(name + ": is audio (" + *kind +
                      "), not a coded stream: encode it first (or give --format packed to read it as frames anyway)");
    }
  }

  // Estimates the frame count from the input size, rounding up because next() delivers a cut last
  // frame as a lost one: 250 bytes at 80 per frame give 329 / 80 = 4. It uses bit_rate_, so that
  // must be set before the call. An input of unknown size gives nullopt.
  const auto regular_frames = [&](std::uint64_t other_bytes) -> std::optional<std::uint64_t> {
    if (!in.size() || *in.size() < other_bytes) return std::nullopt;
    const std::uint64_t fb = coded_frame_bytes(format_, bit_rate_);
    return (*in.size() - other_bytes + fb - 1) / fb;
  };

  if (format_ == StreamFormat::wbm) {
    wbm_.emplace();
    try {
      // Bytes are fed until the header has been parsed or the input ends; frame data that arrives
      // in the same piece stays with wbm_ for next().
      while (!wbm_->has_header() && feed_wbm()) {
      }
    } catch (const WbmError& e) {
      throw ToolError(name + ": " + e.what());
    }
    const WbmInfo& h = wbm_->info();
    if (options.bit_rate != 0 && options.bit_rate != h.bit_rate) {
      throw ToolError(name + " was coded at " + std::to_string(h.bit_rate) + " bit/s (its header says so); --bitrate " +
                      std::to_string(options.bit_rate) + " does not match");
    }
    bit_rate_ = h.bit_rate;
    wbm_version_ = h.version;
    source_rate_ = h.source_rate;
    if (h.length_known) {
      // header_frames_ is set only from a count in the header, never from an estimate, because
      // finish_reading() uses it to decide whether frames are missing.
      header_frames_ = h.frame_count;
      expected_frames_ = h.frame_count;
    } else {
      expected_frames_ = regular_frames(kWbmHeaderBytes + kWbmEndRecordBytes);
    }
  } else if (format_ == StreamFormat::softbit) {
    // A given bit rate overrides the vote. Without one, even a vote short of a majority is used
    // here, since the format may have been forced by the caller.
    bit_rate_ = options.bit_rate != 0 ? options.bit_rate : vote.bit_rate;
    if (bit_rate_ == 0) throw ToolError(name + ": no soft-bit frame header tells the bit rate: give --bitrate");
    if (options.bit_rate != 0 && vote.bit_rate != 0 && vote.bit_rate != options.bit_rate &&
        2 * vote.agreeing > vote.examined) {
      warnings_.push_back(name + ": most of its frame headers say " + std::to_string(vote.bit_rate) +
                          " bit/s; decoded at --bitrate " + std::to_string(options.bit_rate) + " as asked");
    }
    expected_frames_ = regular_frames(0);
  } else {
    if (options.bit_rate == 0) {
      throw ToolError(name + " is a packed bitstream, which does not record its bit rate: give --bitrate");
    }
    bit_rate_ = options.bit_rate;
    expected_frames_ = regular_frames(0);
  }
  frame_bytes_.resize(static_cast<std::size_t>(coded_frame_bytes(format_, bit_rate_)));
}

// Moves one piece of input into wbm_ and returns false at the end of input. The flag ensures that
// wbm_->finish() is called only once. Pieces need not line up with frame records.
bool CodedReader::feed_wbm() {
  if (wbm_input_ended_) return false;
  std::array<unsigned char, kReadPiece> piece;
  const std::size_t got = in_.read(piece);
  if (got == 0) {
    wbm_input_ended_ = true;
    wbm_->finish();
    return false;
  }
  wbm_->push(std::span<const unsigned char>(piece).first(got));
  return true;
}

std::optional<std::uint64_t> CodedReader::sample_count() const {
  if (!wbm_ || !wbm_->sample_count()) return std::nullopt;
  return *wbm_->sample_count();
}

// Fills words with one frame and sets lost when the decoder should conceal it. words must hold at
// least one frame for the stream's bit rate. After a false return, further calls also return
// false.
bool CodedReader::next(std::span<std::int16_t> words, bool& lost) {
  if (done_) return false;
  if (wbm_) {
    for (;;) {
      std::optional<WbmFrameStatus> status;
      try {
        status = wbm_->next(words);
        // No status before the end means that more bytes are needed. When feed_wbm() meets the end
        // of input, the loop still asks wbm_ once more, so that a frame released by finish() is
        // not dropped.
        if (!status && !wbm_->ended() && !wbm_input_ended_) {
          feed_wbm();
          continue;
        }
      } catch (const WbmError& e) {
        throw ToolError(in_.label() + ": " + e.what());
      }
      if (!status) {
        finish_reading();
        return false;
      }
      // Corrupt and partial frames are both lost, but only corrupt ones count as damaged; a
      // partial one is remembered for the wording of the final warnings.
      lost = *status != WbmFrameStatus::good;
      if (*status == WbmFrameStatus::corrupt) ++frames_damaged_;
      if (*status == WbmFrameStatus::partial) partial_frame_ = true;
      ++frames_read_;
      return true;
    }
  }
  const std::size_t got = in_.read(frame_bytes_);
  if (got == 0) {
    finish_reading();
    return false;
  }
  const int wpf = words_per_frame();
  lost = false;
  // A short read is taken as the end of the stream, so this depends on read() filling the buffer
  // whenever enough input remains. done_ is set here directly, and the next call returns false
  // without reading again.
  if (got < frame_bytes_.size()) {
    // The last frame, cut: one lost frame.
    std::fill(words.begin(), words.begin() + wpf, std::int16_t{0});
    lost = true;
    partial_frame_ = true;
    warnings_.push_back(in_.label() + " ends with a partial frame (" + std::to_string(got) + " of " +
                        std::to_string(frame_bytes_.size()) + " bytes); it is concealed");
    ++frames_read_;
    done_ = true;
    return true;
  }
  if (format_ == StreamFormat::softbit) {
    std::array<Word16, kMaxSoftbitFrameWords> soft{};
    const std::size_t n = frame_bytes_.size() / 2;
    // A plain copy is enough because the machine's byte order equals the file's. After it, soft[0]
    // is the sync word and soft[1] the length word.
    std::memcpy(soft.data(), frame_bytes_.data(), frame_bytes_.size());
    Word16 damage = 0;
    frame_from_softbit(std::span<const Word16>(soft).first(n), words.first(static_cast<std::size_t>(wpf)), damage);
    // A length word that is not this stream's marks the frame damaged too.
    lost = damage != 0 || soft[1] != bits_per_frame(bit_rate_);
  } else {
    // Packed frames carry no damage mark, so lost stays false for a whole frame.
    std::memcpy(words.data(), frame_bytes_.data(), frame_bytes_.size());
  }
  if (lost) ++frames_damaged_;
  ++frames_read_;
  return true;
}

// Runs once, when next() finds no more frames, and turns the totals kept by wbm_ into warnings.
// The other formats have nothing to add here.
void CodedReader::finish_reading() {
  done_ = true;
  if (!wbm_) return;
  const std::string& name = in_.label();
  if (wbm_->frames_corrupt() != 0) {
    warnings_.push_back(name + ": " + plural(wbm_->frames_corrupt(), "frame") +
                        " failed the frame checksum and were concealed");
  }
  // With a count in the header, missing frames show a cut: 100 promised and 3 missing are reported
  // as 97 held. Without one, only the absent end record can show it.
  if (header_frames_ && wbm_->frames_missing() != 0) {
    const std::uint64_t whole = *header_frames_ - wbm_->frames_missing();
    warnings_.push_back(name + " is cut short: its header promises " + plural(*header_frames_, "frame") +
                        ", it holds " + std::to_string(whole) + (partial_frame_ ? " and part of one more" : "") + "; " +
                        (partial_frame_ ? "the partial frame is concealed and " : "") + "the audio ends early");
  } else if (!header_frames_ && wbm_->end_record_missing()) {
    warnings_.push_back(name + " ends without the record that closes a .wbm stream (its writer was stopped?): " +
                        (partial_frame_ ? "the partial last frame is concealed and " : "") +
                        "it is decoded to its end");
  }
  if (wbm_->trailing_bytes() != 0) {
    warnings_.push_back(name + " has " + plural(wbm_->trailing_bytes(), "byte") +
                        " after its last frame; they are ignored");
  }
}

CodedWriter::CodedWriter(Output& out, StreamFormat format, int bit_rate, std::uint32_t source_rate)
    : out_(out), format_(format), bit_rate_(bit_rate) {
  bytes_.resize(static_cast<std::size_t>(coded_frame_bytes(format, bit_rate)));
  if (format == StreamFormat::wbm) {
    // The frame records are the same in both forms. A file gets its counts
    // in the header at the end, a pipe in the end record.
    WbmInfo info;
    info.bit_rate = bit_rate;
    info.length_known = false;
    info.source_rate = source_rate;
    wbm_.emplace(info);
    // The zeros take up exactly the header's size, so finish() can put the real header over them
    // without moving a frame record.
    if (out.seekable()) {
      const std::array<unsigned char, kWbmHeaderBytes> zeros{};  // no reader takes them for a .wbm file
      out.write(zeros);
    } else {
      out.write(wbm_->header());
    }
  }
}

void CodedWriter::write(std::span<const std::int16_t> words) {
  const auto wpf = static_cast<std::size_t>(words_per_frame_at(bit_rate_));
  if (wbm_) {
    // Checked before the frame is written, so that frames_ always fits the 32-bit header field
    // that finish() casts it to.
    if (frames_ == 0xFFFFFFFFu) throw ToolError(out_.label() + ": too long for a .wbm file (at most 2^32 - 1 frames)");
    out_.write(wbm_->frame(words.first(wpf)));
  } else if (format_ == StreamFormat::softbit) {
    std::array<Word16, kMaxSoftbitFrameWords> soft{};
    const std::size_t n = bytes_.size() / 2;
    softbit_from_frame(words.first(wpf), static_cast<Word16>(bits_per_frame(bit_rate_)),
                       std::span<Word16>(soft).first(n));
    std::memcpy(bytes_.data(), soft.data(), bytes_.size());
    out_.write(bytes_);
  } else {
    std::memcpy(bytes_.data(), words.data(), bytes_.size());
    out_.write(bytes_);
  }
  ++frames_;
}

// Must follow the last write() for .wbm: until then a seekable output still has zeros where its
// header belongs. For the other formats it does nothing.
void CodedWriter::finish(std::uint64_t sample_count) {
  if (!wbm_) return;
  if (sample_count > 0xFFFFFFFFu) {
    throw ToolError(out_.label() + ": too long for a .wbm file (at most 2^32 - 1 samples, 74 hours)");
  }
  const auto samples = static_cast<std::uint32_t>(sample_count);
  if (!out_.seekable()) {
    out_.write(wbm_->finish(samples));
    return;
  }
  WbmInfo info = wbm_->info();
  info.length_known = true;
  info.frame_count = static_cast<std::uint32_t>(frames_);
  info.sample_count = samples;
  // This second writer serves only to build a header with the final counts; the frame records
  // already written stay as they are.
  const WbmWriter known(info);
  // The end position is saved before seeking to the header and restored afterwards, so that the
  // output is left positioned after the last frame.
  const std::uint64_t end = out_.position();
  if (!out_.seek(0)) throw ToolError(out_.label() + ": cannot seek to write the header");
  out_.write(known.header());
  if (!out_.seek(end)) throw ToolError(out_.label() + ": cannot seek");
}

}  // namespace wbmlt::tool
