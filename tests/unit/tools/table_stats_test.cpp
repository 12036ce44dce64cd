// table_stats on a file whose every frame is the silent frame: the counts
// and the figures follow from that frame alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt {
namespace {

support::ChildResult run_tool(const std::vector<std::string>& args) {
  return support::run_child(support::build_path("tools/table_stats"), args);
}

// One line of a count file, as numbers.
std::vector<long> counts_of(const std::string& file, const std::string& code) {
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(code + " ", 0) != 0) continue;
    std::istringstream fields(line.substr(code.size()));
    std::vector<long> values;
    for (long v; fields >> v;) values.push_back(v);
    return values;
  }
  return {};
}

class TableStats : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(quiet_);
    // Ten whole frames of silence and a partial one, completed with zeros.
    support::write_words(quiet_ / "silence.raw", std::vector<std::int16_t>(3200 + 100, 0));
  }
  support::ScratchDir dir_{"table_stats"};
  const std::filesystem::path quiet_ = dir_.path() / "quiet";
};

TEST_F(TableStats, CountsTheSymbolsOfSilentFrames) {
  const support::ChildResult r = run_tool({"counts", "--rates", "16000", quiet_});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Region 1 sends symbol 3, regions 2 to 13 symbol 12; region 0 is coded in
  // category 1, regions 1 to 12 in 5 and region 13 in 6, every vector all
  // zero.
  std::vector<long> want(24, 0);
  want[3] = 11;
  EXPECT_EQ(counts_of(r.out, "power_diff 1"), want);
  want[3] = 0;
  want[12] = 11;
  for (int region = 2; region <= 13; ++region) {
    EXPECT_EQ(counts_of(r.out, "power_diff " + std::to_string(region)), want) << region;
  }
  const int indices[7] = {196, 100, 49, 625, 256, 243, 32};
  const long zero_vectors[7] = {0, 10 * 11, 0, 0, 0, 12 * 4 * 11, 4 * 11};
  for (int c = 0; c < 7; ++c) {
    std::vector<long> v(static_cast<std::size_t>(indices[c]), 0);
    v[0] = zero_vectors[c];
    EXPECT_EQ(counts_of(r.out, "vector " + std::to_string(c)), v) << c;
  }
}

TEST_F(TableStats, ReportsRateControlAndFillOfSilentFrames) {
  const support::ChildResult r = run_tool({"report", "--rates", "16000,32000", quiet_});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // 320 bits: 42 envelope bits, 4 rate-control bits, 110 bits of region
  // codes, 164 bits of fill; 640 bits: 140 bits of region codes.
  EXPECT_NE(r.out.find("| quiet | 16000 | 11 | 164.0 | 0 |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| quiet | 32000 | 11 | 454.0 | 0 |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| quiet | 16000 | 100.0 | 0.0 |"), std::string::npos) << r.out;
}

TEST_F(TableStats, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"count", "x"},
                                                       {"counts", "--rates", "16100", quiet_},
                                                       {"counts", dir_ / "missing"},
                                                       {"report", "--rates", "16000"}};
  for (const std::vector<std::string>& args : cases) {
    EXPECT_NE(run_tool(args).exit_status, 0) << (args.empty() ? "no arguments" : args[0]);
  }
}

}  // namespace
}  // namespace wbmlt
