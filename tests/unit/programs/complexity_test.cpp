// The complexity report program: its command line and its two report lines.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basic_op/op_counters.h"
#include "programs/run_complexity.h"
#include "support/files.h"
#include "support/random.h"
#include "support/scratch_dir.h"
#include "support/signals.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

// Runs the complexity report inside the test process and checks its exit status, its report text
// and its error text; a last test pins the codec's raw operation counts. The fixture writes the
// input files, and complexity() turns an argument list into a ToolRun that the program tests
// compare. The pinning test bypasses the program: it drives Encoder and Decoder directly and reads
// the global op_tally, which has to be cleared before each half. The kCountOps build setting
// decides which tests run and which skip.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

ToolRun complexity(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"wbmlt-complexity"};
  // The pointers refer to the strings in args, so args must outlive the call below.
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::ostringstream out;
  ::testing::internal::CaptureStderr();
  const int status = run_complexity(argv, out);
  // Fetching the captured text also ends the capture, so it happens once per run, after the
  // program has returned.
  return {status, out.str(), ::testing::internal::GetCapturedStderr()};
}

class ComplexityProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // 30 frames of a loud, changing signal and a trailing partial frame.
    std::vector<std::int16_t> pcm(30 * 320 + 100);
    support::Lcg noise{1};
    for (std::size_t n = 0; n < pcm.size(); ++n) {
      // The divisor changes at each frame boundary and runs from 1 to 7: frame 0 divides by 1,
      // frame 3 (samples 960 to 1279) by 4, and frame 7 by 1 again. Neighbouring frames therefore
      // differ in level.
      pcm[n] =
          static_cast<std::int16_t>(static_cast<int>(noise.next() >> 16) / (static_cast<int>(n / 320) % 7 + 1) - 16384);
    }
    support::write_words(file("in.pcm"), pcm);
    support::write_bytes(file("empty.pcm"), std::vector<std::uint8_t>(10, '0'));  // no whole frame
  }
  std::string file(const std::string& name) const { return dir_ / name; }

 private:
  support::ScratchDir dir_;
};

TEST_F(ComplexityProgram, RefusesABadCommandLine) {
  if constexpr (!kCountOps) GTEST_SKIP() << "built without operation counting";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // 81536 is 65536 + 16000, so a rate cut down to 16 bits would pass as the valid 16000. "24000k"
  // checks that text after the number is refused. A null message means the output only has to name
  // the input path.
  const Case cases[] = {
      {{}, "Usage: wbmlt-complexity SYNTAX BIT_RATE INPUT.pcm\n"},
      {{"0", "24000"}, "Usage: wbmlt-complexity SYNTAX BIT_RATE INPUT.pcm\n"},
      {{"2", "24000", file("in.pcm")}, "syntax must be 0 for packed or 1 for soft-bit format\n"},
      {{"x", "24000", file("in.pcm")}, "syntax must be 0 for packed or 1 for soft-bit format\n"},
      {{"0", "24001", file("in.pcm")}, "bit rate must be a multiple of 800 between 16000 and 32000\n"},
      {{"0", "24000k", file("in.pcm")}, "bit rate must be a multiple of 800 between 16000 and 32000\n"},
      {{"0", "81536", file("in.pcm")}, "bit rate must be a multiple of 800 between 16000 and 32000\n"},
      {{"0", "24000", file("missing.pcm")}, nullptr},
      {{"1", "16000", file("empty.pcm")}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[0] + " " + c.args[1] + " " + c.args[2] : "short");
    const ToolRun r = complexity(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    if (c.message != nullptr) {
      EXPECT_EQ(r.out, c.message);
    } else {
      // Reading args[2] relies on each case with a null message having three arguments.
      EXPECT_NE(r.out.find(c.args[2]), std::string::npos) << r.out;
    }
  }
}

// One line per side in the counters' report format; every frame is counted
// from cleared counters, so the largest frame is of the order of the
// average; the file format does not change the figures.
TEST_F(ComplexityProgram, ReportsEncoderAndDecoderSeparately) {
  if constexpr (!kCountOps) GTEST_SKIP() << "built without operation counting";
  const ToolRun packed = complexity({"0", "24000", file("in.pcm")});
  ASSERT_EQ(packed.status, 0) << packed.out;
  // The input has 9700 samples: 30 frames of 320, with the last 100 not counted.
  EXPECT_EQ(packed.out, "wbmlt-complexity: 30 frames of 20 ms at 24000 bit/s, syntax 0\n");
  const std::regex line(R"((encoder|decoder)  Average WMOPS=(\d+\.\d\d)  Max WMOPS=(\d+\.\d\d)\n)");
  std::smatch m;
  std::string rest = packed.err;
  for (const char* side : {"encoder", "decoder"}) {
    // match_continuous ties the match to the start of the remaining text, so nothing may stand
    // before or between the two lines.
    ASSERT_TRUE(std::regex_search(rest, m, line, std::regex_constants::match_continuous)) << rest;
    EXPECT_EQ(m[1], side);
    const double average = std::stod(m[2]);
    const double max = std::stod(m[3]);
    EXPECT_GT(average, 0.1);
    EXPECT_LE(average, max);
    EXPECT_LT(max, 3 * average);
    // The matches in m point into rest, so they are read before this assignment replaces it.
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "");

  const ToolRun softbit = complexity({"1", "24000", file("in.pcm")});
  ASSERT_EQ(softbit.status, 0);
  EXPECT_EQ(softbit.err, packed.err);
}

TEST_F(ComplexityProgram, RefusesABuildWithoutCounting) {
  if constexpr (kCountOps) GTEST_SKIP() << "built with operation counting";
  // The command line is a valid one, which leaves the build as the reason for the refusal.
  const ToolRun r = complexity({"0", "24000", file("in.pcm")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "wbmlt-complexity: this build does not count operations; configure with -DWBMLT_COUNT_OPS=ON\n");
  EXPECT_EQ(r.err, "");
}

// Every operation count of coding and decoding four seconds of the
// speech-like signal, pinned per slot: a fast path that counts differently
// from the operators, or any other change of the counted work, shows here.
// A deliberate change replaces the pinned hashes with the ones printed.
TEST(OperationCounts, PinnedForTheSpeechLikeSignal) {
  if constexpr (!kCountOps) GTEST_SKIP() << "built without operation counting";
  const std::vector<std::int16_t> pcm = support::make_signal("speech_like", 4 * support::kSignalSampleRate);
  const auto slots_hash = [] {
    std::uint64_t h = 14695981039346656037u;  // FNV-1a over the 45 counts
    for (UWord32 n : op_tally.n) {
      // Shifting takes the low byte first whatever the host's byte order: a count of 0x0102 is
      // hashed as 02, 01, 00, 00.
      for (int byte = 0; byte < 4; ++byte) h = (h ^ ((n >> (8 * byte)) & 0xFFu)) * 1099511628211u;
    }
    return h;
  };
  struct Golden {
    int bit_rate;
    std::uint64_t encoder, decoder;
  };
  const Golden golden[] = {{16000, 0xfa06e30e5454faceu, 0xde31022dd41e66afu},
                           {24000, 0xed34c766c2bd14b2u, 0x4279ef0ecc7ecc0eu},
                           {32000, 0xd01f32bd8c71573eu, 0xde8e17d97a69905au}};
  for (const Golden& g : golden) {
    Encoder encoder(g.bit_rate);
    Decoder decoder(g.bit_rate);
    std::vector<std::int16_t> stream(pcm.size() / kSamplesPerFrame * kMaxFrameWords);
    const auto frames = pcm.size() / kSamplesPerFrame;
    const auto words = static_cast<std::size_t>(encoder.words_per_frame());
    // Cleared after both coders are constructed, so that work done in their constructors stays out
    // of the encoder's counts.
    tally_clear();
    for (std::size_t f = 0; f < frames; ++f) {
      encoder.encode(
          std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f * kSamplesPerFrame, kSamplesPerFrame),
          std::span<std::int16_t>(stream).subspan(f * words, words));
    }
    const std::uint64_t encoder_hash = slots_hash();
    // The encoder's hash has to be taken before this clear, and the decoder's counts then start
    // from nothing.
    tally_clear();
    std::array<std::int16_t, kSamplesPerFrame> samples;
    for (std::size_t f = 0; f < frames; ++f) {
      // Every tenth frame is lost.
      if (f % 10 == 9) {
        decoder.conceal(samples);
      } else {
        decoder.decode(std::span<const std::int16_t>(stream).subspan(f * words, words), samples);
      }
    }
    const std::uint64_t decoder_hash = slots_hash();
    EXPECT_EQ(encoder_hash, g.encoder) << g.bit_rate << " bit/s, encoder: now " << std::hex << encoder_hash;
    EXPECT_EQ(decoder_hash, g.decoder) << g.bit_rate << " bit/s, decoder: now " << std::hex << decoder_hash;
  }
}

}  // namespace
}  // namespace wbmlt
