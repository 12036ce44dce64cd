// encoder_report on two seconds of the speech sample: a row per encoder, the
// tuned encoder's frames never cut, the streams it writes with --write
// whole, and clear refusals of what it cannot do.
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
  return support::run_child(support::build_path("tools/encoder_report"), args);
}

// The cells of the table row that starts with prefix ("| speech | 16000 |
// tuned |"), empty when there is none.
std::vector<std::string> row(const std::string& table, const std::string& prefix) {
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '|');) {
      const std::size_t first = cell.find_first_not_of(' ');
      if (first != std::string::npos) cells.push_back(cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    return cells;
  }
  return {};
}

class EncoderReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(speech_);
    std::vector<std::int16_t> pcm = support::speech_sample();
    pcm.resize(100 * 320 + 17);  // a last frame that is not whole
    support::write_words(speech_ / "part.raw", pcm);
    std::filesystem::create_directory(out_);
  }
  support::ScratchDir dir_{"encoder_report"};
  const std::filesystem::path speech_ = dir_.path() / "speech";
  const std::filesystem::path out_ = dir_.path() / "out";
};

TEST_F(EncoderReport, ComparesTheEncodersAndWritesWholeStreams) {
  const support::ChildResult r = run_tool({"--rates", "16000,32000", "--write", out_.string(), speech_.string()});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  for (const char* rate : {"16000", "32000"}) {
    const std::vector<std::string> reference = row(r.out, std::string("| speech | ") + rate + " | reference |");
    const std::vector<std::string> tuned = row(r.out, std::string("| speech | ") + rate + " | tuned |");
    ASSERT_EQ(reference.size(), 11u) << r.out;
    ASSERT_EQ(tuned.size(), 11u) << r.out;
    // NMR below the reference's, no frame cut or bad.
    EXPECT_LT(std::stod(tuned[5]), std::stod(reference[5])) << rate;
    EXPECT_EQ(tuned[7], "0.000") << rate;
    EXPECT_EQ(tuned[8], "0") << rate;
    // 101 frames and the flush frame; the decoded output as long as the input.
    for (const char* encoder : {"reference", "tuned"}) {
      const std::string stem = (out_ / (std::string("part.") + rate + "." + encoder)).string();
      EXPECT_EQ(std::filesystem::file_size(stem + ".bit"), 102u * std::stoul(rate) / 800 * 2) << stem;
      EXPECT_EQ(std::filesystem::file_size(stem + ".pcm"), (100u * 320 + 17) * 2) << stem;
    }
  }
}

TEST_F(EncoderReport, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A group whose second file is not 16-bit samples, which every job of its
  // rates and encoders would read.
  const std::filesystem::path odd = dir_.path() / "odd";
  std::filesystem::create_directory(odd);
  support::write_words(odd / "a.raw", std::vector<std::int16_t>(640, 100));
  support::write_bytes(odd / "odd.raw", std::vector<std::uint8_t>(201, 0));
  for (const Case& c :
       {Case{{"--encoders", "fastest", "x.raw"}, "no encoder fastest"},
        Case{{"--rates", "16100", "x.raw"}, "not a bit rate: 16100 (16000 to 32000 in steps of 800)"},
        Case{{"--rates", "24k", "x.raw"}, "not a bit rate: 24k"},
        Case{{"--rates", "", "x.raw"}, "--rates needs at least one bit rate"},
        Case{{"--write", "/nonexistent/dir", "x.raw"}, "not a directory"},
        Case{{(dir_.path() / "missing").string()}, "no such file or directory"},
        Case{{"--verbose", "x.raw"}, "usage: encoder_report"},
        Case{{"--jobs", "8", "--rates", "16000,16800,17600,18400,19200,20000,20800,21600", odd.string()},
             "odd.raw has an odd number of bytes"}}) {
    const support::ChildResult r = run_tool(c.args);
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.message), r.err.rfind(c.message)) << "said more than once:\n" << r.err;
  }
  // The files are read before any work: nothing of the good file is written.
  const std::filesystem::path written = dir_.path() / "written";
  std::filesystem::create_directory(written);
  EXPECT_EQ(run_tool({"--jobs", "1", "--write", written.string(), odd.string()}).exit_status, 1);
  EXPECT_TRUE(std::filesystem::is_empty(written));
}

}  // namespace
}  // namespace wbmlt
