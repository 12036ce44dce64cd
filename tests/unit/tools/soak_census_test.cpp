// soak --census on a frame the encoder makes and the decoder conceals: one
// frame of alternating full scale, starting at -32768, at 29600 bit/s from a
// new encoder (codes cut inside a vector's sign bits). The same frame
// starting at +32767 is cut too, but not in the sign bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt {
namespace {

support::ChildResult census(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--census"};
  all.insert(all.end(), args.begin(), args.end());
  return support::run_child(support::build_path("tools/soak"), all);
}

std::vector<std::int16_t> alternating(std::int16_t first) {
  std::vector<std::int16_t> pcm(320);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = i % 2 == 0 ? first : static_cast<std::int16_t>(-1 - first);
  return pcm;
}

class SoakCensus : public ::testing::Test {
 protected:
  void SetUp() override {
    support::write_words(low_, alternating(-32768));
    support::write_words(high_, alternating(32767));
    support::write_words(silence_, std::vector<std::int16_t>(640, 0));
  }
  support::ScratchDir dir_{"soak_census"};
  const std::string low_ = dir_.path() / "low.raw";
  const std::string high_ = dir_.path() / "high.raw";
  const std::string silence_ = dir_.path() / "silence.raw";
};

TEST_F(SoakCensus, NamesAndCountsTheFramesTheDecoderConceals) {
  const support::ChildResult r = census({"29600", low_, high_, silence_});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("29600 bit/s: " + low_ + ": frame 0 flagged\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(high_ + ": frame"), std::string::npos) << r.out;
  // The flagged file has its own column; the others are counted together.
  EXPECT_NE(r.out.find("| bit rate | low | other files | all |\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| 29600 | 1 of 1 | 0 of 3 | 1 of 4 |\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| all | 1 of 1 | 0 of 3 | 1 of 4 |\n"), std::string::npos) << r.out;
}

TEST_F(SoakCensus, EveryRateGivesARowEach) {
  const support::ChildResult r = census({"all", silence_});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  for (int rate = 16000; rate <= 32000; rate += 800) {
    EXPECT_NE(r.out.find("| " + std::to_string(rate) + " | 0 of 2 | 0 of 2 |\n"), std::string::npos) << rate;
  }
  EXPECT_NE(r.out.find("| all | 0 of 42 | 0 of 42 |\n"), std::string::npos) << r.out;
}

TEST_F(SoakCensus, RefusesBadRatesAndUnreadableFiles) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"29601", silence_}, {"29600abc", silence_}, {"", silence_}, {"29600", silence_ + ".missing"}}) {
    const support::ChildResult r = census(args);
    EXPECT_EQ(r.exit_status, 1) << args[0] << " " << args[1] << r.out;
    EXPECT_EQ(r.out.find("| bit rate"), std::string::npos) << args[0];
  }
}

}  // namespace
}  // namespace wbmlt
