// Failure injection for both programs: files that cannot be read or written,
// and inputs of every length around the frame boundaries. Every run ends with
// the documented message and exit status, and nothing is lost silently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/codec_params.h"
#include "programs/bitstream_format.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using support::read_bytes;
using support::read_words;
using support::run_program;
using support::ScratchDir;
using support::write_words;
namespace fs = std::filesystem;

std::string banner_of(const std::string& program, int syntax, int bit_rate) {
  const auto r = [&] {
    ScratchDir dir;
    support::write_bytes(dir / "empty", {});
    return run_program(program, {std::to_string(syntax), dir / "empty", dir / "o", std::to_string(bit_rate)});
  }();
  EXPECT_EQ(r.exit_status, 0);
  return r.out;
}

// Packed bitstream of the first `frames` frames of the speech sample.
std::vector<std::int16_t> packed_speech(int frames, int bit_rate) {
  const auto pcm = support::speech_sample();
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
  const int bits = bits_per_frame(bit_rate);
  const int wpf = bits / 16;
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> block(static_cast<std::size_t>(bits + 2));
  for (std::size_t f = 0; f + static_cast<std::size_t>(wpf) <= packed.size(); f += static_cast<std::size_t>(wpf)) {
    softbit_from_frame(std::span(packed).subspan(f, static_cast<std::size_t>(wpf)), static_cast<Word16>(bits), block);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

TEST(ReadError, AnUnreadableInputCannotBeOpened) {
  if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  for (const char* program : {"encode", "decode"}) {
    ScratchDir dir;
    support::write_bytes(dir / "locked", std::vector<std::uint8_t>(1280, 0));
    fs::permissions(dir / "locked", fs::perms::none);
    const auto r = run_program(program, {"0", dir / "locked", dir / "out", "16000"});
    EXPECT_EQ(r.exit_status, 1);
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
      const auto pcm = support::speech_sample();
      ASSERT_GE(pcm.size(), static_cast<std::size_t>(frames) * kSamplesPerFrame);
      write_words(dir / "in.raw", {pcm.begin(), pcm.begin() + frames * kSamplesPerFrame});
      auto bits = packed_speech(frames, 16000);
      write_words(dir / "in.bit", syntax == 0 ? bits : softbit_of(bits, 16000));

      const std::string failure = "codec: error writing /dev/full.\n";
      const auto enc = run_program("encode", {std::to_string(syntax), dir / "in.raw", "/dev/full", "16000"});
      EXPECT_EQ(enc.exit_status, 1);
      EXPECT_EQ(enc.out, banner_of("encode", syntax, 16000) + failure);
      const auto dec = run_program("decode", {std::to_string(syntax), dir / "in.bit", "/dev/full", "16000"});
      EXPECT_EQ(dec.exit_status, 1);
      EXPECT_EQ(dec.out, banner_of("decode", syntax, 16000) + failure);
    }
  }
}

TEST(WriteError, NothingToWriteOnDevFullIsANormalEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  write_words(dir / "short", std::vector<std::int16_t>(19, 5));  // less than a frame for both
  for (const char* program : {"encode", "decode"}) {
    const auto r = run_program(program, {"0", dir / "short", "/dev/full", "16000"});
    EXPECT_EQ(r.exit_status, 0) << program;
    EXPECT_EQ(r.out, banner_of(program, 0, 16000)) << program;
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every byte at which writing the output can fail, found by running the
// program under a file size limit of every byte count short of its output:
// each run ends with the write error and status 1, leaves the previous output
// exactly as it was and no other file behind. Output is written in blocks of
// 4096 bytes: the encoder's outputs fit in one, so their writes fail at the
// close; the decoder's is a little longer, so its writes also fail inside the
// frame loop (the /dev/full test fails the encoder's there). A sanitizer
// build, which starts each program many times slower, sweeps a decoder output
// of one block.
TEST(WriteError, EveryFailurePointKeepsThePreviousOutput) {
  struct Sweep {
    const char* program;
    int syntax;
    int frames;
    std::size_t output_bytes;
  };
  const auto pcm = support::speech_sample();
  const int decoded_frames = kSanitized ? 1 : 7;
  const std::vector<Sweep> sweeps = {
      {"encode", 0, 4, 4 * 40}, {"encode", 1, 1, 644}, {"decode", 0, decoded_frames, decoded_frames * 640u}};
  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(std::string(s.program) + " syntax " + std::to_string(s.syntax));
    ScratchDir dir;
    if (std::string(s.program) == "encode") {
      write_words(dir / "in", {pcm.begin(), pcm.begin() + s.frames * kSamplesPerFrame});
    } else {
      write_words(dir / "in", packed_speech(s.frames, 16000));
    }
    const std::vector<std::string> args = {std::to_string(s.syntax), dir / "in", dir / "out", "16000"};
    const auto full = run_program(s.program, args);
    ASSERT_EQ(full.exit_status, 0);
    const auto output = read_bytes(dir / "out");
    ASSERT_EQ(output.size(), s.output_bytes);
    const std::vector<std::uint8_t> previous = {'p', 'r', 'e', 'v'};
    // Runs at the same time write into directories of their own.
    const auto run_dir = [&](std::uint64_t limit) { return dir.path() / ("run" + std::to_string(limit)); };
    int failures_seen = 0;
    support::sweep_file_size_limit(
        support::program_path(s.program), output.size(),
        [&](std::uint64_t limit) {
          fs::create_directory(run_dir(limit));
          support::write_bytes(run_dir(limit) / "out", previous);
          return std::vector<std::string>{std::to_string(s.syntax), dir / "in", run_dir(limit) / "out", "16000"};
        },
        [&](std::uint64_t limit, const support::ChildResult& r) {
          const fs::path out = run_dir(limit) / "out";
          const std::string failure = full.out + "codec: error writing " + out.string() + ".\n";
          const bool ok = r.exit_status == 1 && r.out == failure && read_bytes(out) == previous &&
                          std::distance(fs::directory_iterator(run_dir(limit)), fs::directory_iterator()) == 1;
          if (!ok && ++failures_seen <= 3) {
            ADD_FAILURE() << "limit " << limit << ": status " << r.exit_status << ", signal " << r.signal << ", output "
                          << read_bytes(out).size() << " bytes, printed\n"
                          << r.out;
          }
          fs::remove_all(run_dir(limit));
        });
    EXPECT_EQ(failures_seen, 0) << "runs that failed the check";
    // With room for the whole output, the run succeeds.
    support::ChildOptions room;
    room.file_size_limit = output.size();
    const auto r = support::run_child(support::program_path(s.program), args, room);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_bytes(dir / "out"), output);
  }
}

// encode codes every whole frame and drops a trailing partial one: the output
// of n samples is that of the first 320 * floor(n / 320) samples.
TEST(FrameBoundaries, EncodeCodesEveryWholeFrameAndDropsTheRest) {
  const auto pcm = support::speech_sample();
  for (const int syntax : {0, 1}) {
    std::vector<std::uint8_t> whole[3];  // outputs for 0, 1 and 2 whole frames
    for (const int n : {0, 320, 640, 1, 319, 321, 639}) {
      SCOPED_TRACE("syntax " + std::to_string(syntax) + ", " + std::to_string(n) + " samples");
      ScratchDir dir;
      write_words(dir / "in.raw", {pcm.begin(), pcm.begin() + n});
      const auto r = run_program("encode", {std::to_string(syntax), dir / "in.raw", dir / "out", "16000"});
      EXPECT_EQ(r.exit_status, 0);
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
    const int frame_words = syntax == 0 ? words_per_frame_at(rate) : bits_per_frame(rate) + 2;
    const auto& file = syntax == 0 ? packed : soft;
    std::vector<std::uint8_t> whole[3];
    // Lengths in bytes: whole frames first, then one byte or word short or long.
    const int fb = 2 * frame_words;
    for (const int bytes : {0, fb, 2 * fb, 1, 2, fb - 2, fb - 1, fb + 1, fb + 2, 2 * fb - 2, 2 * fb - 1}) {
      SCOPED_TRACE("syntax " + std::to_string(syntax) + ", " + std::to_string(bytes) + " bytes");
      ScratchDir dir;
      std::vector<std::uint8_t> content(static_cast<std::size_t>(bytes));
      if (bytes > 0) std::memcpy(content.data(), file.data(), content.size());
      support::write_bytes(dir / "in.bit", content);
      const auto r = run_program("decode", {std::to_string(syntax), dir / "in.bit", dir / "out", std::to_string(rate)});
      EXPECT_EQ(r.exit_status, 0);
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
