// Failure injection for both programs: files that cannot be read or written,
// and inputs of every length around the frame boundaries. Every run ends with
// the documented message and exit status, and nothing is lost silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "program_runner.h"
#include "programs/bitstream_format.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using testing::read_bytes;
using testing::read_words;
using testing::run_program;
using testing::ScratchDir;
using testing::write_words;
namespace fs = testing::fs;

std::string banner_of(const std::string& program, int syntax, int bit_rate) {
  const auto r = [&] {
    ScratchDir dir;
    testing::write_bytes(dir / "empty", {});
    return run_program(program, {std::to_string(syntax), dir / "empty", dir / "o", std::to_string(bit_rate)},
                       dir.path());
  }();
  EXPECT_EQ(r.status, 0);
  return r.out;
}

// Packed bitstream of the first `frames` frames of the speech sample.
std::vector<std::int16_t> packed_speech(int frames, int bit_rate) {
  const auto pcm = testing::speech_sample();
  Encoder encoder(bit_rate);
  std::vector<std::int16_t> words;
  std::array<std::int16_t, kMaxFrameWords> frame{};
  for (int f = 0; f < frames; ++f) {
    encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f * kSamplesPerFrame, kSamplesPerFrame),
                   frame);
    words.insert(words.end(), frame.begin(), frame.begin() + encoder.words_per_frame());
  }
  return words;
}

// Soft-bit file words of a packed bitstream.
std::vector<std::int16_t> softbit_of(const std::vector<std::int16_t>& packed, int bit_rate) {
  const int bits = bit_rate / 50;
  const int wpf = bits / 16;
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> block(static_cast<std::size_t>(bits + 2));
  for (std::size_t f = 0; f + static_cast<std::size_t>(wpf) <= packed.size(); f += static_cast<std::size_t>(wpf)) {
    softbit_from_frame(std::span(packed).subspan(f, static_cast<std::size_t>(wpf)), static_cast<Word16>(bits), block);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(ReadError, ADirectoryAsInputEndsWithTheReadErrorAndStatusOne) {
  for (const char* program : {"encode", "decode"}) {
    for (const int syntax : {0, 1}) {
      SCOPED_TRACE(std::string(program) + " syntax " + std::to_string(syntax));
      ScratchDir dir;
      fs::create_directory(dir / "indir");
      const auto r = run_program(program, {std::to_string(syntax), dir / "indir", dir / "out", "16000"}, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, banner_of(program, syntax, 16000) + "codec: error reading " + (dir / "indir") + ".\n");
      EXPECT_TRUE(read_bytes(dir / "out").empty());
    }
  }
}

TEST(ReadError, AnUnreadableInputCannotBeOpened) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  for (const char* program : {"encode", "decode"}) {
    ScratchDir dir;
    testing::write_bytes(dir / "locked", std::vector<std::uint8_t>(1280, 0));
    fs::permissions(dir / "locked", fs::perms::none);
    const auto r = run_program(program, {"0", dir / "locked", dir / "out", "16000"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "codec: error opening " + (dir / "locked") + ".\n");
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

// /dev/full accepts the open and fails every write. With one frame the
// failure shows only when the buffered output is flushed at close; with many
// frames a write in the loop fails. Either way the message comes exactly once.
TEST(WriteError, DevFullAsOutputEndsWithTheWriteErrorAndStatusOne) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const int frames : {1, 300}) {
    for (const int syntax : {0, 1}) {
      SCOPED_TRACE(std::to_string(frames) + " frames, syntax " + std::to_string(syntax));
      ScratchDir dir;
      const auto pcm = testing::speech_sample();
      ASSERT_GE(pcm.size(), static_cast<std::size_t>(frames) * kSamplesPerFrame);
      write_words(dir / "in.raw", {pcm.begin(), pcm.begin() + frames * kSamplesPerFrame});
      auto bits = packed_speech(frames, 16000);
      write_words(dir / "in.bit", syntax == 0 ? bits : softbit_of(bits, 16000));

      const std::string failure = "codec: error writing /dev/full.\n";
      const auto enc =
          run_program("encode", {std::to_string(syntax), dir / "in.raw", "/dev/full", "16000"}, dir.path());
      EXPECT_EQ(enc.status, 1);
      EXPECT_EQ(enc.out, banner_of("encode", syntax, 16000) + failure);
      const auto dec =
          run_program("decode", {std::to_string(syntax), dir / "in.bit", "/dev/full", "16000"}, dir.path());
      EXPECT_EQ(dec.status, 1);
      EXPECT_EQ(dec.out, banner_of("decode", syntax, 16000) + failure);
    }
  }
}

TEST(WriteError, NothingToWriteOnDevFullIsANormalEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  write_words(dir / "short", std::vector<std::int16_t>(19, 5));  // less than a frame for both
  for (const char* program : {"encode", "decode"}) {
    const auto r = run_program(program, {"0", dir / "short", "/dev/full", "16000"}, dir.path());
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.out, banner_of(program, 0, 16000)) << program;
  }
}

// encode codes every whole frame and drops a trailing partial one: the output
// of n samples is that of the first 320 * floor(n / 320) samples.
TEST(FrameBoundaries, EncodeCodesEveryWholeFrameAndDropsTheRest) {
  const auto pcm = testing::speech_sample();
  for (const int syntax : {0, 1}) {
    std::vector<std::uint8_t> whole[3];  // outputs for 0, 1 and 2 whole frames
    for (const int n : {0, 320, 640, 1, 319, 321, 639}) {
      SCOPED_TRACE("syntax " + std::to_string(syntax) + ", " + std::to_string(n) + " samples");
      ScratchDir dir;
      write_words(dir / "in.raw", {pcm.begin(), pcm.begin() + n});
      const auto r = run_program("encode", {std::to_string(syntax), dir / "in.raw", dir / "out", "16000"}, dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, banner_of("encode", syntax, 16000));
      const auto out = read_bytes(dir / "out");
      const int frames = n / kSamplesPerFrame;
      EXPECT_EQ(out.size(), static_cast<std::size_t>(frames * (syntax == 0 ? 40 : 644)));
      if (n % kSamplesPerFrame == 0) {
        whole[frames] = out;
      } else {
        EXPECT_EQ(out, whole[frames]);
      }
    }
  }
}

// decode decodes every whole frame and stops at a partial one, in words or
// bytes, in both formats; the output of a file is that of its whole frames.
TEST(FrameBoundaries, DecodeDecodesEveryWholeFrameAndStopsAtAPartialOne) {
  const int rate = 24000;
  const auto packed = packed_speech(2, rate);
  const auto soft = softbit_of(packed, rate);
  for (const int syntax : {0, 1}) {
    const int frame_words = syntax == 0 ? rate / 800 : rate / 50 + 2;
    const auto& file = syntax == 0 ? packed : soft;
    std::vector<std::uint8_t> whole[3];
    // Lengths in bytes: whole frames first, then one byte or word short or long.
    const int fb = 2 * frame_words;
    for (const int bytes : {0, fb, 2 * fb, 1, 2, fb - 2, fb - 1, fb + 1, fb + 2, 2 * fb - 2, 2 * fb - 1}) {
      SCOPED_TRACE("syntax " + std::to_string(syntax) + ", " + std::to_string(bytes) + " bytes");
      ScratchDir dir;
      std::vector<std::uint8_t> content(static_cast<std::size_t>(bytes));
      if (bytes > 0) std::memcpy(content.data(), file.data(), content.size());
      testing::write_bytes(dir / "in.bit", content);
      const auto r = run_program("decode", {std::to_string(syntax), dir / "in.bit", dir / "out", std::to_string(rate)},
                                 dir.path());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, banner_of("decode", syntax, rate));
      const auto out = read_bytes(dir / "out");
      const int frames = bytes / fb;
      EXPECT_EQ(out.size(), static_cast<std::size_t>(frames * 2 * kSamplesPerFrame));
      if (bytes % fb == 0) {
        whole[frames] = out;
      } else {
        EXPECT_EQ(out, whole[frames]);
      }
    }
  }
}

}  // namespace
}  // namespace wbmlt
