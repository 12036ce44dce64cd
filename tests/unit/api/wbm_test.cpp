// The .wbm writer and reader: the byte layout of both versions, round trips
// through every form fed in pieces of every size, refused headers, files cut
// short or with bytes after them, and corrupted frames.
#include "wbmlt/wbm.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "api/checksums.h"
#include "api_test_support.h"
#include "support/files.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbmlt.h"

extern "C" long wbmlt_c_driver_wbm_round_trip(const std::int16_t* words, int frames, int bit_rate, int length_known,
                                              std::uint32_t sample_count, std::uint8_t* file, std::size_t file_size,
                                              std::int16_t* back);

namespace wbmlt {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Coded {
  int bit_rate;
  std::vector<std::int16_t> words;
  std::uint32_t frames;
  std::uint32_t samples;
};

// n samples of speech through the stream encoder.
Coded coded_speech(int bit_rate, std::size_t n) {
  std::vector<std::int16_t> pcm = support::speech_sample();
  pcm.resize(n);
  StreamEncoder encoder(bit_rate);
  encoder.push(pcm);
  encoder.flush();
  Coded c{bit_rate, {}, 0, static_cast<std::uint32_t>(n)};
  std::array<std::int16_t, kMaxFrameWords> w;
  while (const auto f = encoder.pull(w)) {
    c.words.insert(c.words.end(), w.begin(), w.begin() + f->words);
    ++c.frames;
  }
  return c;
}

WbmInfo info_for(const Coded& c, int version, bool length_known) {
  WbmInfo info;
  info.version = version;
  info.bit_rate = c.bit_rate;
  info.length_known = length_known;
  info.frame_count = length_known ? c.frames : 0;
  info.sample_count = length_known ? c.samples : 0;
  info.source_rate = 48000;
  return info;
}

Bytes write_file(const Coded& c, const WbmInfo& info) {
  WbmWriter writer(info);
  Bytes file(writer.header().begin(), writer.header().end());
  const auto wpf = static_cast<std::size_t>(words_per_frame_at(c.bit_rate));
  for (std::size_t i = 0; i < c.frames; ++i) {
    const auto r = writer.frame(std::span(c.words).subspan(i * wpf, wpf));
    file.insert(file.end(), r.begin(), r.end());
  }
  const auto end = writer.finish(c.samples);
  file.insert(file.end(), end.begin(), end.end());
  return file;
}

struct Read {
  WbmInfo info;
  std::vector<std::int16_t> words;
  std::vector<WbmFrameStatus> status;
  std::optional<std::uint32_t> samples_at_last_frame;  // what sample_count() said when the last frame came out
  std::optional<std::uint32_t> samples;
  std::uint64_t missing = 0, trailing = 0, corrupt = 0;
  bool end_missing = false;
};

// Reads a whole file pushed in pieces of piece bytes, taking frames as soon
// as the reader hands them out.
Read read_file(const Bytes& file, std::size_t piece) {
  WbmReader reader;
  Read r;
  std::array<std::int16_t, kMaxFrameWords> w;
  const auto drain = [&] {
    while (const auto s = reader.next(w)) {
      r.status.push_back(*s);
      r.words.insert(r.words.end(), w.begin(), w.begin() + words_per_frame_at(reader.info().bit_rate));
      r.samples_at_last_frame = reader.sample_count();
    }
  };
  for (std::size_t at = 0; at < file.size(); at += piece) {
    reader.push(std::span(file).subspan(at, std::min(piece, file.size() - at)));
    drain();
  }
  reader.finish();
  drain();
  EXPECT_TRUE(reader.ended());
  r.info = reader.info();
  r.samples = reader.sample_count();
  r.missing = reader.frames_missing();
  r.trailing = reader.trailing_bytes();
  r.corrupt = reader.frames_corrupt();
  r.end_missing = reader.end_record_missing();
  EXPECT_EQ(reader.frames_read(), r.status.size());
  return r;
}

// The header of the bundled sample coded at 24000 bit/s from 48 kHz, as
// version 1 files have it (docs/WBM_FORMAT.md shows these bytes): files
// written before version 2 read as they did.
TEST(WbmFormat, Version1HeaderBytes) {
  const Bytes v1 = {0x57, 0x42, 0x4d, 0x1a, 0x01, 0x00, 0x00, 0x00, 0xc0, 0x5d, 0x00, 0x00, 0x2d, 0x01,
                    0x00, 0x00, 0x00, 0x77, 0x01, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x8c, 0x73, 0xc6, 0x75};
  const Coded c = coded_speech(24000, 96000);
  ASSERT_EQ(c.frames, 301u);
  const Bytes file = write_file(c, info_for(c, 1, true));
  EXPECT_EQ(Bytes(file.begin(), file.begin() + kWbmHeaderBytes), v1);
  EXPECT_EQ(file.size(), 28u + 301u * 60u);
  // Frames as the packed bitstream's words, little-endian, back to back.
  EXPECT_EQ(file[28], static_cast<std::uint16_t>(c.words[0]) & 0xFF);
  EXPECT_EQ(file[29], static_cast<std::uint16_t>(c.words[0]) >> 8);

  const Read r = read_file(file, file.size());
  EXPECT_EQ(r.info.version, 1);
  EXPECT_EQ(r.info.source_rate, 48000u);
  EXPECT_EQ(r.words, c.words);
  EXPECT_EQ(r.samples, 96000u);
}

// Version 2: the same header fields (version 2; flags 1 for an unknown
// length, with the counts 0), a CRC-16 after each frame and, for an unknown
// length, the end record.
TEST(WbmFormat, Version2Bytes) {
  const Coded c = coded_speech(16000, 700);  // 4 frames
  const Bytes known = write_file(c, info_for(c, 2, true));
  EXPECT_EQ(Bytes(known.begin(), known.begin() + 16),
            (Bytes{0x57, 0x42, 0x4d, 0x1a, 0x02, 0x00, 0x00, 0x00, 0x80, 0x3e, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(known.size(), 28u + 4u * 42u);
  const Bytes unknown = write_file(c, info_for(c, 2, false));
  EXPECT_EQ(Bytes(unknown.begin(), unknown.begin() + 20),
            (Bytes{0x57, 0x42, 0x4d, 0x1a, 0x02, 0x00, 0x01, 0x00, 0x80, 0x3e,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_EQ(unknown.size(), 28u + 4u * 42u + 16u);
  // The frame records are the same in both forms; the end record follows.
  EXPECT_TRUE(std::equal(known.begin() + 28, known.end(), unknown.begin() + 28));
  const Bytes end(unknown.end() - 16, unknown.end());
  EXPECT_EQ(Bytes(end.begin(), end.begin() + 12),
            (Bytes{0x57, 0x42, 0x4d, 0x45, 0x04, 0x00, 0x00, 0x00, 0xbc, 0x02, 0x00, 0x00}));

  // The silent frame's record: its words, then their CRC-16 (0x1021, from
  // 0xFFFF) little-endian.
  WbmInfo info;
  info.bit_rate = 16000;
  info.frame_count = 1;
  WbmWriter writer(info);
  std::vector<std::int16_t> silent = {0x0A8E, 0x30BD, 0x3F83, static_cast<std::int16_t>(0xFF00), 0, 0, 0, 0, 0, 0x00FF};
  silent.resize(20, -1);
  const auto record = writer.frame(silent);
  ASSERT_EQ(record.size(), 42u);
  EXPECT_EQ(record[0], 0x8E);
  EXPECT_EQ(record[1], 0x0A);
  EXPECT_EQ(record[40], 0xD5);  // CRC-16 0xFFD5
  EXPECT_EQ(record[41], 0xFF);
}

// Every form, rate and length, read whole and in pieces of every size from
// one byte up: the frames, all good, and the sample count, known from the
// end record before the last frame comes out.
TEST(WbmFormat, RoundTripsInEveryForm) {
  struct Form {
    int version;
    bool length_known;
  };
  for (const Form form : {Form{1, true}, Form{2, true}, Form{2, false}}) {
    for (const int bit_rate : {16000, 32000}) {
      for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{320}, std::size_t{3333}}) {
        const Coded c = coded_speech(bit_rate, n);
        const Bytes file = write_file(c, info_for(c, form.version, form.length_known));
        for (const std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
                                        std::size_t{43}, std::size_t{83}, std::size_t{1000}, file.size()}) {
          SCOPED_TRACE(::testing::Message() << "version " << form.version << (form.length_known ? "" : " streaming")
                                            << ", " << bit_rate << " bit/s, " << n << " samples, pieces of " << piece);
          const Read r = read_file(file, piece);
          EXPECT_EQ(r.info.bit_rate, bit_rate);
          EXPECT_EQ(r.info.length_known, form.length_known);
          EXPECT_EQ(r.words, c.words);
          EXPECT_EQ(r.status, std::vector<WbmFrameStatus>(c.frames, WbmFrameStatus::good));
          EXPECT_EQ(r.samples, n);
          if (c.frames > 0) {
            EXPECT_EQ(r.samples_at_last_frame, n);
          }
          EXPECT_EQ(r.missing, 0u);
          EXPECT_EQ(r.trailing, 0u);
          EXPECT_FALSE(r.end_missing);
        }
      }
    }
  }
}

// A stream of unknown length, coded, written, read and decoded as it
// arrives, gives back exactly the input's length.
TEST(WbmFormat, StreamingFileDecodesToTheInputsLength) {
  const std::size_t n = 12345;
  const Coded c = coded_speech(24000, n);
  const Bytes file = write_file(c, info_for(c, 2, false));
  WbmReader reader;
  StreamDecoder decoder(24000);
  std::array<std::int16_t, kMaxFrameWords> w;
  for (std::size_t at = 0; at < file.size(); at += 100) {
    reader.push(std::span(file).subspan(at, std::min<std::size_t>(100, file.size() - at)));
    while (const auto s = reader.next(w)) {
      if (const auto samples = reader.sample_count()) decoder.set_sample_count(*samples);
      decoder.push(w);
    }
  }
  reader.finish();
  EXPECT_FALSE(reader.next(w));
  EXPECT_EQ(decoder.samples_ready(), n);
}

// Every single-bit error in a frame record is found: the frame is reported
// corrupt (to be concealed) and no other frame is.
TEST(WbmFormat, EverySingleBitErrorInAFrameIsFound) {
  const Coded c = coded_speech(16000, 6 * 320);
  const Bytes file = write_file(c, info_for(c, 2, true));
  const std::size_t record = 42;
  for (std::size_t frame = 0; frame < c.frames; frame += 3) {
    for (std::size_t bit = 0; bit < 8 * record; ++bit) {
      Bytes bad = file;
      bad[28 + frame * record + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      const Read r = read_file(bad, bad.size());
      std::vector<WbmFrameStatus> want(c.frames, WbmFrameStatus::good);
      want[frame] = WbmFrameStatus::corrupt;
      ASSERT_EQ(r.status, want) << "frame " << frame << " bit " << bit;
      ASSERT_EQ(r.corrupt, 1u);
    }
  }
}

// Headers that are refused, each with its reason; the checksum is made to
// match where the test is about another field.
TEST(WbmFormat, RefusedHeaders) {
  const Coded c = coded_speech(24000, 1000);
  const Bytes good = write_file(c, info_for(c, 2, true));
  const auto with_crc = [](Bytes b) {
    const std::uint32_t crc = crc32(std::span(b).first(24));
    for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(24 + k)] = static_cast<std::uint8_t>(crc >> (8 * k));
    return b;
  };
  const auto set = [&](std::size_t at, std::initializer_list<std::uint8_t> v) {
    Bytes b = good;
    std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return with_crc(b);
  };
  struct Case {
    const char* what;
    Bytes bytes;
    WbmErrorCode code;
  };
  Bytes damaged = good;
  damaged[9] ^= 0x10;
  const Case cases[] = {
      {"empty", {}, WbmErrorCode::not_wbm},
      {"other magic", set(0, {'R', 'I', 'F', 'F'}), WbmErrorCode::not_wbm},
      {"packed bitstream", Bytes(good.begin() + 28, good.end()), WbmErrorCode::not_wbm},
      {"3 bytes of magic", Bytes(good.begin(), good.begin() + 3), WbmErrorCode::header_cut_short},
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), WbmErrorCode::header_cut_short},
      {"version 3", set(4, {3, 0}), WbmErrorCode::unsupported_version},
      {"version 0", set(4, {0, 0}), WbmErrorCode::unsupported_version},
      {"checksum", damaged, WbmErrorCode::header_damaged},
      {"bit rate 24400", set(8, {0x50, 0x5f, 0, 0}), WbmErrorCode::bad_bit_rate},
      {"bit rate 2^32 - 1", set(8, {0xff, 0xff, 0xff, 0xff}), WbmErrorCode::bad_bit_rate},
      {"samples past the frames", set(16, {0xff, 0xff, 0, 0}), WbmErrorCode::inconsistent_counts},
      {"samples without frames", set(12, {0, 0, 0, 0}), WbmErrorCode::inconsistent_counts},
      {"unknown flag", set(6, {2, 0}), WbmErrorCode::inconsistent_counts},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WbmReader reader;
    try {
      reader.push(k.bytes);
      reader.finish();
      ADD_FAILURE() << "accepted";
    } catch (const WbmError& e) {
      EXPECT_EQ(e.code(), k.code) << e.what();
    }
    wbmlt_wbm_reader* c_reader = nullptr;
    ASSERT_EQ(wbmlt_wbm_reader_create(&c_reader), WBMLT_OK);
    int status = wbmlt_wbm_reader_push(c_reader, k.bytes.data(), k.bytes.size());
    if (status == WBMLT_OK) status = wbmlt_wbm_reader_finish(c_reader);
    EXPECT_LT(status, 0);
    std::array<std::int16_t, kMaxFrameWords> w;
    EXPECT_EQ(wbmlt_wbm_reader_next(c_reader, w.data(), w.size()), status);  // stays refused
    wbmlt_wbm_reader_destroy(c_reader);
  }
  // Version 1 kept bytes 6 and 7 reserved: whatever they hold is ignored.
  Bytes v1 = write_file(c, info_for(c, 1, true));
  v1[6] = 0xff;
  v1 = with_crc(v1);
  EXPECT_EQ(read_file(v1, 7).words, c.words);
}

// Cut short or followed by more bytes: the whole frames are read, a partial
// one is reported for concealment, and the reader says what it found.
TEST(WbmFormat, CutShortAndTrailingBytes) {
  const Coded c = coded_speech(24000, 10 * 320);  // 11 frames of 62 bytes
  const Bytes known = write_file(c, info_for(c, 2, true));
  const Bytes unknown = write_file(c, info_for(c, 2, false));
  const std::vector<std::int16_t> first5(c.words.begin(), c.words.begin() + 5 * 30);

  // Known length cut inside frame 6: frames 0..4 good, frame 5 partial.
  Read r = read_file(Bytes(known.begin(), known.begin() + 28 + 5 * 62 + 20), 64);
  ASSERT_EQ(r.status.size(), 6u);
  EXPECT_EQ(r.status.back(), WbmFrameStatus::partial);
  EXPECT_TRUE(std::equal(first5.begin(), first5.end(), r.words.begin()));
  EXPECT_EQ(r.missing, 6u);
  EXPECT_EQ(r.samples, 3200u);  // the header's, though the audio ends early

  // Known length cut between frames.
  r = read_file(Bytes(known.begin(), known.begin() + 28 + 5 * 62), 64);
  EXPECT_EQ(r.status.size(), 5u);
  EXPECT_EQ(r.missing, 6u);

  // Bytes after the last frame: ignored and counted.
  Bytes longer = known;
  longer.insert(longer.end(), 7, 0xAB);
  r = read_file(longer, 50);
  EXPECT_EQ(r.words, c.words);
  EXPECT_EQ(r.trailing, 7u);
  longer = unknown;
  longer.insert(longer.end(), 100, 0);
  r = read_file(longer, 50);
  EXPECT_EQ(r.words, c.words);
  EXPECT_EQ(r.trailing, 100u);
  EXPECT_EQ(r.samples, 3200u);

  // Unknown length cut: no end record, so no sample count (decode to the end
  // of the input); cut inside a frame, that frame partial.
  r = read_file(Bytes(unknown.begin(), unknown.end() - 16), 64);
  EXPECT_EQ(r.words, c.words);
  EXPECT_TRUE(r.end_missing);
  EXPECT_FALSE(r.samples);
  r = read_file(Bytes(unknown.begin(), unknown.begin() + 28 + 5 * 62 + 61), 64);
  EXPECT_EQ(r.status.size(), 6u);
  EXPECT_EQ(r.status.back(), WbmFrameStatus::partial);
  EXPECT_EQ(r.missing, 1u);
  EXPECT_TRUE(r.end_missing);
  // A damaged end record is not one.
  Bytes bad_end = unknown;
  bad_end[bad_end.size() - 5] ^= 1;
  r = read_file(bad_end, 64);
  EXPECT_EQ(r.status.size(), 12u);  // the 16 bytes left over are a partial frame
  EXPECT_TRUE(r.end_missing);
  EXPECT_FALSE(r.samples);
}

TEST(WbmWriter, Refusals) {
  WbmInfo info;
  info.bit_rate = 24001;
  EXPECT_THROW(WbmWriter{info}, std::invalid_argument);
  info.bit_rate = 24000;
  info.version = 3;
  EXPECT_THROW(WbmWriter{info}, std::invalid_argument);
  info.version = 1;
  info.length_known = false;
  EXPECT_THROW(WbmWriter{info}, std::invalid_argument);
  info.version = 2;
  info.length_known = true;
  info.frame_count = 2;
  info.sample_count = 321;
  EXPECT_THROW(WbmWriter{info}, std::invalid_argument);
  info.sample_count = 320;
  WbmWriter writer(info);
  std::array<std::int16_t, kMaxFrameWords> w{};
  EXPECT_THROW(writer.frame(std::span(w).first(29)), std::length_error);
  writer.frame(w);
  EXPECT_THROW(writer.finish(320), std::logic_error);  // one frame short
  writer.frame(w);
  EXPECT_THROW(writer.frame(w), std::logic_error);  // one past the header's count
  EXPECT_THROW(writer.finish(319), std::logic_error);
  EXPECT_TRUE(writer.finish(320).empty());
  EXPECT_THROW(writer.finish(320), std::logic_error);

  info.length_known = false;
  WbmWriter streaming(info);
  streaming.frame(w);
  EXPECT_THROW(streaming.finish(1), std::invalid_argument);  // one frame holds only the delay
  EXPECT_EQ(streaming.finish(0).size(), 16u);
  EXPECT_THROW(streaming.frame(w), std::logic_error);
}

// The C calls, driven from C, write and read a file as the C++ classes do.
TEST(WbmFormat, CApiWritesAndReadsAsCpp) {
  for (const int length_known : {1, 0}) {
    const Coded c = coded_speech(20000, 2000);
    const Bytes want = write_file(c, info_for(c, 2, length_known != 0));
    Bytes file(want.size() + 100);
    std::vector<std::int16_t> back(c.words.size());
    const long size = wbmlt_c_driver_wbm_round_trip(c.words.data(), static_cast<int>(c.frames), 20000, length_known,
                                                    c.samples, file.data(), file.size(), back.data());
    ASSERT_GT(size, 0);
    file.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(file, want);
    EXPECT_EQ(back, c.words);
  }
}

}  // namespace
}  // namespace wbmlt
