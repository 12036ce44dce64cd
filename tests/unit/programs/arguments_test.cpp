// The command line of encode and decode as a user meets it: the real
// executables, their exit status, the exact bytes on standard output and what
// happened to the files.
#include "programs/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/scratch_dir.h"

namespace wbmlt {
namespace {

using support::read_bytes;
using support::run_program;
using support::ScratchDir;
using support::write_bytes;

// The two usage lines differ in more than the program name: this one has two blanks after "encode"
// and angle brackets around its arguments. Output is compared byte for byte, so the two cannot
// share one template.
constexpr const char* kEncodeUsage =
    "Usage: encode  <0(packed)/1> <input-audio-file> <output-bitstream-file> <bit-rate>\n";
constexpr const char* kDecodeUsage = "Usage: decode 0(packed)/1 input-audio-file output-bitstream-file bit-rate\n";
constexpr const char* kSyntaxMessage = "syntax must be 0 for packed or 1 for soft-bit format\n";
// Three rows of the table below bracket this rule: 15200 and 32800 are multiples of 800 (19 and 41
// times) one step outside the range, while 16001 is inside it but not a multiple.
constexpr const char* kRateMessage = "codec: Error. bit-rate must be multiple of 800 between 16000 and 32000\n";

// Builds the text expected on standard output. `program` is the title in capitals, ENCODER or
// DECODER, not the name of the executable. A frame of 320 samples at 16000 Hz lasts 1/50 s, hence
// bit_rate / 50 bits per frame: 24000 gives 480. The blank after the syntax number and the one
// that starts the next string together make the two blanks of the real output.
std::string banner(const std::string& program, int syntax, int bit_rate) {
  return std::string("*************** WIDEBAND ") + program + " *********************\n" + "bandwidth = 7 khz\n" +
         "syntax = " + std::to_string(syntax) + " " +
         (syntax == 0 ? " packed bitstream\n" : " soft-bit test bitstream\n") +
         "sample_rate = 16000    bit_rate = " + std::to_string(bit_rate) + "\n" + "framesize = 320 samples\n" +
         "number_of_regions = 14\n" + "number_of_bits_per_frame = " + std::to_string(bit_rate / 50) + " bits\n\n\n";
}

// Placeholders in a case's arguments and message: <in> an existing input
// file, <out> the output file, <missing> a file that does not exist, <nodir> a
// path in a directory that does not exist.
struct BadCommandLine {
  const char* name;
  std::vector<std::string> args;
  // Other messages may hold placeholders too, and go through substitute() before they are
  // compared.
  std::string message;  // "USAGE" stands for the program's usage line
};

// Most rows spoil a single argument and keep the rest valid, so the message tells which check
// stopped the program. The last three rows spoil two arguments each, and there the message shows
// which check comes first. A new row runs against both programs, so its message must be the same
// for both unless it is "USAGE".
const std::vector<BadCommandLine> kBadCommandLines = {
    {"no arguments", {}, "USAGE"},
    {"three arguments", {"0", "<in>", "<out>"}, "USAGE"},
    {"syntax 2", {"2", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax -1", {"-1", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"bit rate 15200", {"0", "<in>", "<out>", "15200"}, kRateMessage},
    {"bit rate 16001", {"0", "<in>", "<out>", "16001"}, kRateMessage},
    {"bit rate 32800", {"1", "<in>", "<out>", "32800"}, kRateMessage},
    {"bit rate not a number", {"0", "<in>", "<out>", "fast"}, kRateMessage},
    {"bit rate empty", {"0", "<in>", "<out>", ""}, kRateMessage},
    // Numbers count whole or not at all: no low 16 bits, no digits before
    // other text, no value beyond int.
    {"bit rate 81536 (16000 in its low 16 bits)", {"0", "<in>", "<out>", "81536"}, kRateMessage},
    {"bit rate -49536", {"0", "<in>", "<out>", "-49536"}, kRateMessage},
    {"bit rate 4294983296", {"0", "<in>", "<out>", "4294983296"}, kRateMessage},
    {"bit rate 24000abc", {"0", "<in>", "<out>", "24000abc"}, kRateMessage},
    {"bit rate with a trailing blank", {"0", "<in>", "<out>", "24000 "}, kRateMessage},
    {"bit rate 24000.0", {"0", "<in>", "<out>", "24000.0"}, kRateMessage},
    {"bit rate sign alone", {"0", "<in>", "<out>", "-"}, kRateMessage},
    {"syntax 65536 (0 in its low 16 bits)", {"65536", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax -65535", {"-65535", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax empty", {"", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax not a number", {"packed", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax 1x", {"1x", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"syntax two signs", {"--1", "<in>", "<out>", "16000"}, kSyntaxMessage},
    {"input cannot be opened", {"0", "<missing>", "<out>", "16000"}, "codec: error opening <missing>.\n"},
    {"output cannot be opened", {"0", "<in>", "<nodir>", "16000"}, "codec: error opening <nodir>.\n"},
    // The checks run in a fixed order: syntax, input, bit rate, output.
    {"syntax before input", {"7", "<missing>", "<out>", "16000"}, kSyntaxMessage},
    {"input before bit rate", {"0", "<missing>", "<out>", "99"}, "codec: error opening <missing>.\n"},
    {"bit rate before output", {"0", "<in>", "<nodir>", "99"}, kRateMessage},
};

// Turns the placeholders of an argument or message into paths inside `dir`. The keys include their
// angle brackets, so plain arguments such as "16000" or "packed" pass through unchanged.
std::string substitute(std::string text, const ScratchDir& dir) {
  const std::vector<std::pair<std::string, std::string>> names = {{"<missing>", dir / "missing.raw"},
                                                                  {"<nodir>", dir / "no/such/dir/out.bit"},
                                                                  {"<in>", dir / "in.raw"},
                                                                  {"<out>", dir / "out.bit"}};
  for (const auto& [key, value] : names) {
    // The search resumes behind the inserted path, not at its start, so a path that happened to
    // contain a key could not make the loop run forever.
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size())) {
      text.replace(pos, key.size(), value);
    }
  }
  return text;
}

// The parameter is the name of the executable. The table is walked inside the test, so there is
// one test per program and not one per row; SCOPED_TRACE names the row that failed.
class BadCommandLineTest : public ::testing::TestWithParam<const char*> {};

// Each row runs the program twice, first with no output file and then with one already there,
// because creating a file and truncating one are separate ways to touch it. The checks are
// EXPECTs, so a failing row does not stop the later ones.
TEST_P(BadCommandLineTest, PrintsOneMessageExitsWithOneAndTouchesNoFile) {
  const std::string program = GetParam();
  const std::string usage = program == "encode" ? kEncodeUsage : kDecodeUsage;
  for (const auto& c : kBadCommandLines) {
    SCOPED_TRACE(c.name);
    // Each row needs its own directory: the second half of the loop body writes out.bit, which
    // would break the next row's check that no output file was created.
    ScratchDir dir;
    const std::vector<std::uint8_t> input(1280, 0x11);  // two frames of anything
    write_bytes(dir / "in.raw", input);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(substitute(a, dir));
    // The usage line is the only expected text that depends on the program, so the table holds a
    // marker for it, resolved here.
    const std::string expected = c.message == "USAGE" ? usage : substitute(c.message, dir);

    // Without an output file: none is created.
    auto r = run_program(program, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bit"));

    // With an existing output file: it keeps its content.
    const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p', '\n'};
    write_bytes(dir / "out.bit", precious);
    r = run_program(program, args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, expected);
    // This fails if a program opens its output for writing before the last argument check has
    // passed, since opening truncates the file.
    EXPECT_EQ(read_bytes(dir / "out.bit"), precious);
    EXPECT_EQ(read_bytes(dir / "in.raw"), input);
    // "no" is the topmost missing directory of the <nodir> path; its absence shows that the
    // program does not create directories to make an output path work.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, BadCommandLineTest, ::testing::Values("encode", "decode"));

// A numeric argument may have leading white space and one sign; the banner
// shows the values the program works with.
struct Accepted {
  // The arguments stay text here because their exact spelling is what is tested; `syntax` and
  // `bit_rate` are the numbers that spelling must yield.
  const char* syntax_arg;
  const char* rate_arg;
  int syntax;
  int bit_rate;
};

// "+016000" must be read as decimal: taken as octal it would be 7168 and be refused. "-0" must
// come out as plain 0, in the banner too.
const std::vector<Accepted> kAccepted = {
    {"0", "16000", 0, 16000},    {"1", "32000", 1, 32000},     {" +1", "24000", 1, 24000},
    {"-0", "  23200", 0, 23200}, {"\t1", "+016000", 1, 16000},
};

class AcceptedArgumentsTest : public ::testing::TestWithParam<const char*> {};

// The banner is built from the expected numbers, not from the argument text, so " +1" has to
// appear as "syntax = 1".
TEST_P(AcceptedArgumentsTest, ValuesAreUsedAndPrinted) {
  const std::string program = GetParam();
  const std::string title = program == "encode" ? "ENCODER" : "DECODER";
  for (const auto& c : kAccepted) {
    SCOPED_TRACE(std::string(c.syntax_arg) + " / " + c.rate_arg);
    ScratchDir dir;
    // With no input there are no frames to process, and standard output must hold the banner and
    // nothing else.
    write_bytes(dir / "in.raw", {});
    // A fifth argument is ignored.
    const auto r = run_program(program, {c.syntax_arg, dir / "in.raw", dir / "out", c.rate_arg, "extra"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, banner(title, c.syntax, c.bit_rate));
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, AcceptedArgumentsTest, ::testing::Values("encode", "decode"));

// Spells the text out instead of calling banner(), so that a mistake in that helper, which the
// other tests rely on, shows up here. One run per program, with different syntaxes, covers both
// titles and both format names.
TEST(Banner, IsExactByteForByte) {
  ScratchDir dir;
  write_bytes(dir / "empty", {});
  const auto enc = run_program("encode", {"0", dir / "empty", dir / "a", "16000"});
  EXPECT_EQ(enc.out,
            "*************** WIDEBAND ENCODER *********************\n"
            "bandwidth = 7 khz\n"
            "syntax = 0  packed bitstream\n"
            "sample_rate = 16000    bit_rate = 16000\n"
            "framesize = 320 samples\n"
            "number_of_regions = 14\n"
            "number_of_bits_per_frame = 320 bits\n"
            "\n"
            "\n");
  const auto dec = run_program("decode", {"1", dir / "empty", dir / "b", "24000"});
  EXPECT_EQ(dec.out,
            "*************** WIDEBAND DECODER *********************\n"
            "bandwidth = 7 khz\n"
            "syntax = 1  soft-bit test bitstream\n"
            "sample_rate = 16000    bit_rate = 24000\n"
            "framesize = 320 samples\n"
            "number_of_regions = 14\n"
            "number_of_bits_per_frame = 480 bits\n"
            "\n"
            "\n");
}

// The counterpart of the bad command lines, which leave an existing output alone: once the
// arguments are accepted, the old content goes even though no frame is written.
TEST(EmptyInput, GivesTheBannerAndAnEmptyOutput) {
  for (const char* program : {"encode", "decode"}) {
    for (const char* syntax : {"0", "1"}) {
      SCOPED_TRACE(std::string(program) + " syntax " + syntax);
      ScratchDir dir;
      write_bytes(dir / "empty", {});
      write_bytes(dir / "out", {'o', 'l', 'd'});  // an existing output is truncated
      const auto r = run_program(program, {syntax, dir / "empty", dir / "out", "32000"});
      EXPECT_EQ(r.exit_status, 0);
      // `syntax` is a one-digit string here, so subtracting '0' gives its number.
      EXPECT_EQ(r.out, banner(std::string(program) == "encode" ? "ENCODER" : "DECODER", syntax[0] - '0', 32000));
      EXPECT_TRUE(read_bytes(dir / "out").empty());
    }
  }
}

// Calls parse_number directly, without starting a program. White space is accepted in front but
// not behind, and the limits of int are tested on both sides: 2147483647 is a number, 2147483648
// is not.
TEST(ParseNumber, TakesWholeDecimalNumbersOnly) {
  // An empty optional stands for "not a number", which keeps a refused text apart from a valid
  // "0".
  const std::vector<std::pair<const char*, std::optional<int>>> cases = {
      {"0", 0},
      {"16000", 16000},
      {"-1", -1},
      {"  \t+7", 7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"+", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"7 ", std::nullopt},
      {"--5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e4", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_number(text), value) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace wbmlt
