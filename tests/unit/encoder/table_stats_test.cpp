// table_stats on a file whose every frame is the silent frame: the counts
// and the figures follow from that frame alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wbmlt {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

ToolRun run_tool(const std::string& arguments) {
  const std::string command = std::string(WBMLT_BINARY_DIR) + "/tools/table_stats " + arguments + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  return {pclose(pipe), out};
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
    // One directory per test: ctest runs the tests in parallel.
    dir_ = fs::path(testing::TempDir()) /
           ("table_stats_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_ / "quiet");
    // Ten whole frames of silence and a partial one, completed with zeros.
    std::ofstream(dir_ / "quiet" / "silence.raw", std::ios::binary) << std::string(2 * (3200 + 100), '\0');
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(TableStats, CountsTheSymbolsOfSilentFrames) {
  const ToolRun r = run_tool("counts --rates 16000 " + (dir_ / "quiet").string());
  ASSERT_EQ(r.status, 0) << r.out;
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
  const ToolRun r = run_tool("report --rates 16000,32000 " + (dir_ / "quiet").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // 320 bits: 42 envelope bits, 4 rate-control bits, 110 bits of region
  // codes, 164 bits of fill; 640 bits: 140 bits of region codes.
  EXPECT_NE(r.out.find("| quiet | 16000 | 11 | 164.0 | 0 |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| quiet | 32000 | 11 | 454.0 | 0 |"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| quiet | 16000 | 100.0 | 0.0 |"), std::string::npos) << r.out;
}

TEST_F(TableStats, RefusesBadArguments) {
  for (const std::string& args :
       std::vector<std::string>{"", "count x", "counts --rates 16100 " + (dir_ / "quiet").string(),
                                "counts " + (dir_ / "missing").string(), "report --rates 16000"}) {
    EXPECT_NE(run_tool(args).status, 0) << args;
  }
}

}  // namespace
}  // namespace wbmlt
