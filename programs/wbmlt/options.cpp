/*
 * Turns the words of the command line into one Options value and builds the help text, both driven
 * by a constant table of options and one of commands. parse_command_line finds the command behind
 * any leading options, puts it first, then looks up each option, checks it against the command's
 * bit and lets apply_option convert and store its value; the number of files is checked last. The
 * first thing found wrong ends the parse with a UsageError that carries the message for the user.
 * File names are collected as text and no file is opened here.
 */
#include "programs/wbmlt/options.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "api/checked_bit_rate.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {
namespace {

// An empty value name marks a flag, '\0' means there is no short form, and the mask holds the
// commands that take the option. The long name is also the key apply_option compares with, so a
// new entry needs a branch there or it would be accepted and ignored. The help lists options in
// this order.
constexpr std::array<OptionSpec, 16> kOptions = {{
    {"bitrate", 'b', "N", kCoding,
     "bit rate in bit/s, 16000 to 32000 in steps of 800, written 24000, 24k or 24kbit (default 24000); decode reads it "
     "from a .wbm or soft-bit file and needs it for a packed one"},
    {"encoder", 'e', "E", kEncode | kRoundtrip,
     "encoder: reference (default; the encode program's frames, bit for bit) or tuned (chooses by the decoded "
     "frame's error against a masking model: better sound at the same bit rate, no frame cut or judged bad; about "
     "30 times the reference encoder's time); every decoder reads both"},
    {"format", 'f', "F", kEncode | kDecode,
     "coded format: wbm (default), packed or softbit; decode tells it from the file unless it is given"},
    {"rate", 'r', "N", kDecode | kRoundtrip,
     "sample rate of the decoded audio, 8000 to 192000 Hz; decode: default 16000, 'source' for the rate a .wbm file "
     "was coded from; roundtrip: default the input's rate"},
    {"type", 't', "T", kDecode | kRoundtrip,
     "type of the audio output: wav, flac, aiff, rf64, w64 or raw (default: told by OUT's name; wav on standard "
     "output)"},
    {"plot", 'p', "FILE", kRoundtrip,
     "draw the spectrograms of the input and the decoded audio and their difference into a PNG picture of 1200 x 920 "
     "pixels"},
    {"save", '\0', "FILE", kRoundtrip, "keep the coded audio as a .wbm file as well"},
    {"packet-loss", '\0', "PERCENT", kDecode | kRoundtrip,
     "drop this share of the frames at random before decoding, to hear and measure a lossy channel (0 to 100)"},
    {"seed", '\0', "N", kDecode | kRoundtrip, "seed of --packet-loss's random choice (default 1)"},
    {"raw-rate", '\0', "N", kEncode | kRoundtrip | kInfo, "sample rate of raw PCM input (default 16000)"},
    {"raw-channels", '\0', "N", kEncode | kRoundtrip | kInfo, "channels of raw PCM input (default 1)"},
    {"output-dir", 'o', "DIR", kCoding, "write the outputs into DIR, named after the inputs (several inputs at once)"},
    {"no-clobber", 'n', "", kCoding, "never overwrite an existing file"},
    {"quiet", 'q', "", kAllCommands, "no report and no progress line (warnings and errors still show)"},
    {"help", 'h', "", kAllCommands, "show this help and exit"},
    {"version", 'V', "", kAllCommands, "show the version and exit"},
}};

// The views point at string literals, so they stay valid for the whole run.
struct CommandSpec {
  Command command;
  std::string_view name;
  std::string_view usage;  // after "wbmlt NAME "
  std::string_view summary;
  std::string_view description;
  std::string_view example;
};

constexpr std::array<CommandSpec, 4> kCommands = {{
    {kEncode, "encode", "[OPTIONS] IN OUT\n       wbmlt encode [OPTIONS] IN... -o DIR", "code an audio file",
     "Codes audio (WAV, FLAC, AIFF, Ogg Vorbis, MP3 or raw PCM, of any rate and channel count: mixed to mono and "
     "resampled to 16 kHz) into a coded file. OUT must not be named like an audio file.",
     "wbmlt encode speech.wav speech.wbm -b 24k\n"
     "  wbmlt encode speech.flac - | wbmlt decode - back.wav"},
    {kDecode, "decode", "[OPTIONS] IN OUT\n       wbmlt decode [OPTIONS] IN... -o DIR", "decode a coded file",
     "Decodes a .wbm file, a packed or a soft-bit bitstream into 16-bit mono audio of the type OUT's name tells (.wav, "
     ".flac, .aif/.aiff, .rf64, .w64, .raw/.pcm). Damaged and lost frames are concealed and counted.",
     "wbmlt decode speech.wbm speech.wav --rate source"},
    {kRoundtrip, "roundtrip", "[OPTIONS] IN OUT\n       wbmlt roundtrip [OPTIONS] IN... -o DIR",
     "code and decode, report sizes, speed, quality",
     "Codes and decodes IN, writes the decoded audio to OUT and reports the sizes, the speed of the codec and the "
     "quality (SNR and segmental SNR at 16 kHz mono against the codec's input).",
     "wbmlt roundtrip speech.wav decoded.wav --plot speech.png --packet-loss 5"},
    {kInfo, "info", "[OPTIONS] FILE...", "describe coded and audio files",
     "Describes coded files (.wbm and soft-bit; a packed bitstream has no header to describe) and audio files.",
     "wbmlt info speech.wbm speech.wav"},
}};

const CommandSpec* find_command(std::string_view name) {
  for (const CommandSpec& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Looks a command up by its bit. A value that matches no entry, such as several bits at once,
// falls back to the first entry; help_text deals with 0 before it comes here.
const CommandSpec& command_spec(unsigned command) {
  for (const CommandSpec& c : kCommands) {
    if (c.command == command) return c;
  }
  return kCommands[0];
}

// Words wrapped at 80 columns, the first line starting at column indent (its
// indent not included) and the others indented to it; ends with a newline.
std::string wrapped(std::string_view words, std::size_t indent) {
  constexpr std::size_t kWidth = 80;
  std::string text;
  std::size_t column = indent;
  bool line_empty = true;
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string_view word = words.substr(0, space);
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    // The 1 is the blank before the word. With column at 74 a word of 5 letters ends at 80 and
    // stays, one of 6 moves to the next line. A word too long for any line is not split: it stands
    // alone and sticks out.
    if (!line_empty && column + 1 + word.size() > kWidth) {
      text += '\n';
      text.append(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      text += ' ';
      ++column;
    }
    text += word;
    column += word.size();
    line_empty = false;
  }
  text += '\n';
  return text;
}

// "  -b, --bitrate N      help" with the help's further lines beneath.
void append_option(std::string& text, const OptionSpec& o) {
  std::string left = "  ";
  if (o.short_name != '\0') {
    left += '-';
    left += o.short_name;
    left += ", ";
  } else {
    // Four blanks stand in for "-b, " so that the long names line up.
    left += "    ";
  }
  left += "--";
  left += o.name;
  if (!o.value.empty()) {
    left += ' ';
    left += o.value;
  }
  // The help, wrapped at 80 columns beside the option or under it.
  constexpr std::size_t kHelpColumn = 24;
  // "  -b, --bitrate N" is 17 columns and is padded to 24, with the help beside it. "
  // --packet-loss PERCENT" is 27, so it gets a line of its own and the help starts beneath. A
  // width of exactly 24 also goes there, as no blank would be left between the two.
  if (left.size() < kHelpColumn) {
    left.resize(kHelpColumn, ' ');
  } else {
    text += left;
    text += '\n';
    left.assign(kHelpColumn, ' ');
  }
  text += left;
  text += wrapped(o.help, kHelpColumn);
}

constexpr std::string_view kFilesNote =
    "'-' as IN or OUT is standard input or output (reports then go to standard\n"
    "error). Outputs are written to a temporary file beside them and put in\n"
    "place only when the run succeeded; an output that is an input, or two\n"
    "outputs that are one file, are refused.\n";

constexpr std::string_view kExitNote =
    "Exit status: 0 on success, 1 when a file cannot be read, written or\n"
    "decoded, 2 for a bad command line or a refused output.\n";

std::string whole_number_error(std::string_view option, std::string_view text) {
  return "--" + std::string(option) + " needs a whole number, not '" + std::string(text) + "'";
}

// A decimal number of up to 18 digits, nothing else.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  // Eighteen digits stay below 2^63, so neither the sum below nor the cast to long long in
  // parse_sample_rate can overflow.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = 10 * v + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

int parse_sample_rate(std::string_view option, std::string_view text) {
  const auto v = whole_number(text);
  if (!v) throw UsageError(whole_number_error(option, text));
  if (!is_sample_rate(static_cast<long long>(*v))) {
    throw UsageError("--" + std::string(option) + " " + std::string(text) + ": sample rates are " +
                     std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) + " Hz");
  }
  // The range check above has passed, so the value fits an int.
  return static_cast<int>(*v);
}

double parse_percent(std::string_view option, std::string_view text) {
  std::string_view number = text;
  if (!number.empty() && number.back() == '%') number.remove_suffix(1);
  const std::string copy(number);
  char* end = nullptr;
  // Empty and signed text skips strtod and leaves end null, which the next test refuses. For text
  // without a number strtod leaves end at its start, so *end is not the terminator.
  const double v = copy.empty() || copy[0] == '-' || copy[0] == '+' ? -1 : std::strtod(copy.c_str(), &end);
  // Written as a negated range so that NaN, which strtod accepts as "nan" and which fails every
  // comparison, is refused too.
  if (end == nullptr || *end != '\0' || !(v >= 0 && v <= 100)) {
    throw UsageError("--" + std::string(option) + " needs a percentage from 0 to 100, not '" + std::string(text) + "'");
  }
  return v;
}

// Converts the text of one option and stores it. The caller has already made sure that the option
// belongs to the command and that a value is there exactly when the table asks for one.
void apply_option(Options& o, const OptionSpec& option, const std::string& value) {
  const std::string_view name = option.name;
  if (name == "bitrate") {
    o.bit_rate = parse_bit_rate(value);
  } else if (name == "encoder") {
    if (value == "reference") {
      o.encoder = EncoderType::reference;
    } else if (value == "tuned") {
      o.encoder = EncoderType::tuned;
    } else {
      throw UsageError("--encoder is reference or tuned, not '" + value + "'");
    }
  } else if (name == "format") {
    o.format = parse_stream_format(value);
    if (!o.format) throw UsageError("--format is wbm, packed or softbit, not '" + value + "'");
  } else if (name == "rate") {
    // For roundtrip the word "source" falls through to parse_sample_rate, which refuses it as not
    // a whole number.
    if (value == "source" && o.command == kDecode) {
      o.rate_source = true;
    } else {
      o.rate = parse_sample_rate(name, value);
    }
  } else if (name == "type") {
    o.type = parse_audio_type(value);
    if (!o.type) throw UsageError("--type is wav, flac, aiff, rf64, w64 or raw, not '" + value + "'");
  } else if (name == "plot") {
    o.plot = value;
  } else if (name == "save") {
    o.save = value;
  } else if (name == "packet-loss") {
    o.packet_loss = parse_percent(name, value);
  } else if (name == "seed") {
    const auto v = whole_number(value);
    if (!v) throw UsageError(whole_number_error(name, value));
    o.seed = *v;
  } else if (name == "raw-rate") {
    // Either of the two raw options marks the input as raw PCM, so giving one is enough and the
    // other setting keeps its default.
    o.raw.raw = true;
    o.raw.rate = parse_sample_rate(name, value);
  } else if (name == "raw-channels") {
    const auto v = whole_number(value);
    if (!v) throw UsageError(whole_number_error(name, value));
    if (*v < 1 || *v > 1024) throw UsageError("--raw-channels must be between 1 and 1024, not " + value);
    o.raw.raw = true;
    o.raw.channels = static_cast<int>(*v);
  } else if (name == "output-dir") {
    if (value.empty()) throw UsageError("--output-dir needs a directory");
    o.output_dir = value;
  } else if (name == "no-clobber") {
    o.no_clobber = true;
  } else if (name == "quiet") {
    o.quiet = true;
  } else if (name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  }
}

// A word that is an option ("-q", "--bitrate=24k"), not a file, "-" or "--".
bool is_option_word(std::string_view arg) { return arg.size() >= 2 && arg[0] == '-' && arg != "--"; }

// The option an option word names, or null; value is set for "--name=VALUE"
// and "-bVALUE".
const OptionSpec* lookup_option(const std::string& arg, std::optional<std::string>& value) {
  const OptionSpec* option = nullptr;
  // Reading arg[1] relies on the callers having tested is_option_word, which demands two
  // characters. A name is matched whole, so abbreviations are not found.
  if (arg[1] == '-') {
    const std::size_t eq = arg.find('=');
    // The word starts with "--", so an '=' is at index 2 or later and eq - 2 cannot wrap:
    // "--bitrate=24k" has it at 9, which leaves the 7 letters of the name.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (eq != std::string::npos) value = arg.substr(eq + 1);
    for (const OptionSpec& s : kOptions) {
      if (s.name == name) option = &s;
    }
  } else {
    for (const OptionSpec& s : kOptions) {
      if (s.short_name != '\0' && s.short_name == arg[1]) option = &s;
    }
    if (option != nullptr && arg.size() > 2) {
      if (option->value.empty()) {
        option = nullptr;  // -qn: flags are given one by one
      } else {
        // Everything after the letter is the value, an equals sign included: -b=24k yields "=24k",
        // which parse_bit_rate refuses.
        value = arg.substr(2);  // -b24000
      }
    }
  }
  return option;
}

// Where the command stands: after the options given before it, with their
// values ("wbmlt -q -b 24k encode ..."). Throws UsageError for an unknown one.
std::size_t command_position(std::span<const char* const> args) {
  std::size_t i = 1;
  while (i < args.size() && is_option_word(args[i])) {
    std::optional<std::string> value;
    const OptionSpec* option = lookup_option(args[i], value);
    if (option == nullptr) throw UsageError("unknown option '" + std::string(args[i]) + "'");
    // "-b 24k" takes two words, "-b24k", "--bitrate=24k" and "-q" take one. The loop in
    // parse_command_line must count the same way, or a value could be mistaken for the command.
    i += !option->value.empty() && !value ? 2 : 1;
  }
  return i;
}

}  // namespace

std::span<const OptionSpec> option_table() { return kOptions; }

// Finds the command's name without a full parse and does not pass on a UsageError: an unknown
// option before the command, or an unknown command, gives an empty view. The result points into
// args, not into the table.
std::string_view command_named_in(std::span<const char* const> args) {
  try {
    const std::size_t at = command_position(args);
    if (at < args.size() && find_command(args[at]) != nullptr) return args[at];
  } catch (const UsageError&) {
  }
  return {};
}

int parse_bit_rate(std::string_view text) {
  // Throws every time, so the code after a call to it runs only for text that passed the test.
  const auto fail = [&] {
    throw UsageError("--bitrate needs a number of bit/s like 24000 or 24k, not '" + std::string(text) + "'");
  };
  // The number: digits, and decimals only before a k.
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::size_t end = digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  }
  // Nine digits before the point keep whole * 1000 far inside 64 bits. end - digits counts the
  // point as well, so up to nine decimals are let through.
  if (digits == 0 || digits > 9 || end - digits > 10) fail();
  const std::string_view number = text.substr(0, end);
  const std::string_view unit = text.substr(end);
  const bool kilo = unit == "k" || unit == "kbit" || unit == "kbit/s" || unit == "kbps" || unit == "K";
  if (!kilo && !unit.empty() && unit != "bit/s") fail();
  if (!kilo && end != digits) fail();  // 24.5 bit/s is not a rate
  std::uint64_t whole = 0;
  for (const char c : number.substr(0, digits)) whole = 10 * whole + static_cast<std::uint64_t>(c - '0');
  std::uint64_t value = whole;
  if (kilo) {
    // Thousandths from the decimals, which must come out whole.
    std::uint64_t milli = 0;
    int places = 0;
    // Skips the point. Without one, digits + 1 would lie past the end and substr would throw,
    // hence the min; the loop then has nothing to do.
    for (const char c : number.substr(std::min(number.size(), digits + 1))) {
      if (places == 3) {
        // Decimals past the third would be fractions of a bit/s, so they may only be zeros:
        // 24.8000k passes, 24.8001k does not.
        if (c != '0') throw UsageError("bit rate " + std::string(text) + " is not a whole number of bit/s");
        continue;
      }
      milli = 10 * milli + static_cast<std::uint64_t>(c - '0');
      ++places;
    }
    // Fills up to thousandths: "24.8k" leaves milli at 8 after one place, then 80, then 800, which
    // gives 24 * 1000 + 800 = 24800.
    while (places < 3) {
      milli *= 10;
      ++places;
    }
    value = whole * 1000 + milli;
  }
  const std::string range = kBitRateRange;
  // A small number without a unit probably lacks its k: "24" leads to the question whether 24000
  // was meant. It is still an error, and the question is asked only when the multiplied value is a
  // rate the codec has.
  if (!kilo && value < 1000) {
    const std::uint64_t meant = value * 1000;
    if (meant <= 0x7FFFFFFF && is_valid_bit_rate(static_cast<int>(meant))) {
      throw UsageError("bit rate " + std::string(text) + ": bit rates are in bit/s: did you mean " +
                       std::to_string(meant) + "?");
    }
    throw UsageError("bit rate " + std::string(text) + ": bit rates are in bit/s, " + range);
  }
  // The limit is tested before the cast, since "999999999k" is near 10^12 and would not fit an
  // int.
  if (value > 0x7FFFFFFF || !is_valid_bit_rate(static_cast<int>(value))) {
    throw UsageError("bit rate " + std::string(text) + " is not one the codec has: " + range);
  }
  return static_cast<int>(value);
}

// A help or version word in first place is answered at once and, apart from the command after
// "help", the rest is not looked at. In any other place such an option goes through the normal
// loop.
Options parse_command_line(std::span<const char* const> args) {
  Options o;
  if (args.size() < 2) throw UsageError("no command given");
  const std::string_view first = args[1];
  if (first == "-h" || first == "--help") {
    o.help = true;
    return o;
  }
  if (first == "help") {
    o.help = true;
    if (args.size() > 2) {
      const CommandSpec* c = find_command(args[2]);
      if (c == nullptr) throw UsageError("unknown command '" + std::string(args[2]) + "'");
      o.command = c->command;
    }
    return o;
  }
  if (first == "-V" || first == "--version") {
    o.version = true;
    return o;
  }
  // Options may stand before the command as well as after it: they read as
  // if they followed it.
  const std::size_t at = command_position(args);
  std::vector<std::string> words;
  // The command goes first, then the options that stood before it, then the rest: "wbmlt -q encode
  // a b" becomes encode, -q, a, b. The command is thus known before any option is checked against
  // it.
  if (at < args.size()) words.emplace_back(args[at]);
  words.insert(words.end(), args.begin() + 1, args.begin() + static_cast<std::ptrdiff_t>(at));
  words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1, args.size())), args.end());
  if (at >= args.size()) {
    // Options alone: the tool's help or version, if they ask for it.
    for (const std::string& w : words) {
      o.help = o.help || w == "-h" || w == "--help";
      o.version = o.version || w == "-V" || w == "--version";
    }
    if (o.help || o.version) return o;
    throw UsageError("no command given");
  }
  const CommandSpec* command = find_command(words[0]);
  if (command == nullptr) {
    throw UsageError("unknown command '" + words[0] + "' (encode, decode, roundtrip or info)");
  }
  o.command = command->command;
  o.command_name = words[0];

  bool options_end = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& arg = words[i];
    // The first "--" is dropped and what follows counts as files, which allows names that begin
    // with a dash; a second "--" is then a file name itself.
    if (!options_end && arg == "--") {
      options_end = true;
      continue;
    }
    if (options_end || !is_option_word(arg)) {
      o.files.push_back(arg);
      continue;
    }
    std::optional<std::string> value;
    const OptionSpec* option = lookup_option(arg, value);
    if (option == nullptr) throw UsageError("unknown option '" + arg + "'");
    // Tested before the value is fetched, so an option of another command is reported as such even
    // when its value is missing too.
    if ((option->commands & o.command) == 0) {
      throw UsageError("--" + std::string(option->name) + " is not an option of " + o.command_name);
    }
    const bool takes_value = !option->value.empty();
    if (takes_value && !value) {
      if (i + 1 >= words.size()) throw UsageError("--" + std::string(option->name) + " needs a value");
      // The next word is taken whatever it looks like, so "-o -q" names a directory "-q".
      // Advancing i keeps it from being read again as an option or a file.
      value = words[++i];
    }
    // Catches "--quiet=yes"; a short flag with letters attached was already turned down by
    // lookup_option.
    if (!takes_value && value) throw UsageError("--" + std::string(option->name) + " takes no value");
    apply_option(o, *option, value.value_or(""));
  }
  // Leaves before the files are counted, so "encode --help" works without any. Options before this
  // point are still checked in full, and a wrong one is reported instead of the help.
  if (o.help || o.version) return o;

  if (o.command == kInfo) {
    if (o.files.empty()) throw UsageError("info takes one file or more");
  } else if (o.output_dir.empty()) {
    if (o.files.size() != 2) {
      throw UsageError(o.command_name + " takes two files, IN and OUT, not " + std::to_string(o.files.size()) +
                       (o.files.size() > 2 ? " (several inputs need -o DIR)" : ""));
    }
  } else {
    if (o.files.empty()) throw UsageError(o.command_name + " -o DIR takes one input or more");
    // This also catches a "-" given after "--", because the collected names are compared and not
    // the way they were written.
    if (std::find(o.files.begin(), o.files.end(), kStdioName) != o.files.end()) {
      throw UsageError("standard input has no name to derive an output name from: give IN OUT instead of -o DIR");
    }
    // Each further input would have to share the one picture or the one coded file named here.
    if (o.files.size() > 1 && (!o.plot.empty() || !o.save.empty())) {
      throw UsageError("--plot and --save name one file: give them with one input");
    }
  }
  return o;
}

// Command 0 gives the general help with the list of commands, and a command's bit gives the page
// of that command.
std::string help_text(unsigned command) {
  std::string text;
  if (command == 0) {
    text +=
        "Usage: wbmlt [OPTIONS] COMMAND [OPTIONS] FILES\n"
        "Codes audio files with the wbmlt codec (16 kHz mono, 16000 to 32000 bit/s).\n"
        "\n"
        "Commands:\n";
    for (const CommandSpec& c : kCommands) {
      std::string left = "  " + std::string(c.name);
      // Pads the name to column 14: "  roundtrip" is 11 long and gets 3 blanks. A name may have at
      // most 12 letters, because the subtraction is unsigned and would wrap beyond that.
      text += left + std::string(14 - left.size(), ' ') + std::string(c.summary) + "\n";
    }
    text +=
        "\n'wbmlt COMMAND --help' lists a command's options; they may stand before the\n"
        "command as well as after it (wbmlt -q encode IN OUT). Options of every command:\n";
    for (const OptionSpec& o : option_table()) {
      // Equality, not a bit test, picks the options that all commands share; the page of one
      // command below tests its bit and so lists these as well as its own.
      if (o.commands == kAllCommands) append_option(text, o);
    }
    text += "\n";
    text += kFilesNote;
    text += "\n";
    text += kExitNote;
    return text;
  }
  const CommandSpec& c = command_spec(command);
  text += "Usage: wbmlt " + std::string(c.name) + " " + std::string(c.usage) + "\n";
  text += wrapped(c.description, 0);
  text += "\nOptions:\n";
  for (const OptionSpec& o : option_table()) {
    if ((o.commands & command) != 0) append_option(text, o);
  }
  text += "\n";
  // The note is about outputs, and info takes none.
  if (command != kInfo) text += std::string(kFilesNote) + "\n";
  text += "Example:\n  " + std::string(c.example) + "\n\n";
  text += kExitNote;
  return text;
}

}  // namespace wbmlt::tool
