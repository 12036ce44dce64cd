// The wbmlt command line: its commands, its options (one table, from which
// the help of every command is written) and the checks of their values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "programs/wbmlt/audio_file.h"
#include "programs/wbmlt/coded_stream.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {

// A bad command line: exit status 2, with a pointer to the help.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum Command : unsigned { kEncode = 1, kDecode = 2, kRoundtrip = 4, kInfo = 8 };
inline constexpr unsigned kCoding = kEncode | kDecode | kRoundtrip;
inline constexpr unsigned kAllCommands = kCoding | kInfo;

struct OptionSpec {
  std::string_view name;
  char short_name;         // '\0': none
  std::string_view value;  // the value's name in the help; empty: takes none
  unsigned commands;       // where it may be given
  std::string_view help;   // one line or several, for the help
};

// Every option of the tool, in the order the help lists them.
[[nodiscard]] std::span<const OptionSpec> option_table();

struct Options {
  unsigned command = 0;  // 0: none (wbmlt --help, wbmlt --version)
  std::string command_name;
  std::vector<std::string> files;
  int bit_rate = 0;  // 0: not given
  EncoderType encoder = EncoderType::reference;
  std::optional<StreamFormat> format;
  int rate = 0;  // 0: not given
  bool rate_source = false;
  std::optional<AudioType> type;
  std::string plot;
  std::string save;
  std::optional<double> packet_loss;  // percent
  std::uint64_t seed = 1;
  RawPcmFormat raw;
  std::string output_dir;
  bool no_clobber = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The command a command line names, after any options given before it;
// empty when it names none.
[[nodiscard]] std::string_view command_named_in(std::span<const char* const> args);

// Throws UsageError.
[[nodiscard]] Options parse_command_line(std::span<const char* const> args);

// The tool's help (command 0) or a command's: usage lines, what it does, its
// options and an example.
[[nodiscard]] std::string help_text(unsigned command);

// Bit rates as people write them: 24000, 24k, 24kbit, 24.8k. Throws
// UsageError with a hint for a bare number that looks like kbit/s.
[[nodiscard]] int parse_bit_rate(std::string_view text);

}  // namespace wbmlt::tool
