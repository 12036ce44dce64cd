#include "programs/wbmlt/cli.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/wbmlt/audio_file.h"
#include "programs/wbmlt/coded_stream.h"
#include "programs/wbmlt/plot.h"
#include "programs/wbmlt/quality.h"
#include "programs/wbmlt/tool_error.h"
#include "programs/wbmlt/transcode.h"
#include "programs/wbmlt/wbm_container.h"
#include "wbmlt/codec.h"

#ifndef WBMLT_VERSION
#define WBMLT_VERSION "unknown"
#endif

namespace wbmlt::tool {
namespace {

constexpr int kDefaultBitRate = 24000;
constexpr int kCodecRate = 16000;

constexpr const char* kHelp =
    "Usage: wbmlt COMMAND [OPTIONS] FILES\n"
    "Codes audio files with the wbmlt codec (16 kHz mono, 16000 to 32000 bit/s).\n"
    "\n"
    "Commands:\n"
    "  encode IN OUT       code an audio file (WAV, FLAC, AIFF, raw PCM) into OUT\n"
    "  decode IN OUT       decode a coded file into an audio file\n"
    "  roundtrip IN OUT    code and decode IN, write the decoded audio to OUT and\n"
    "                      report sizes, speed and quality\n"
    "  info FILE           describe a coded file or an audio file\n"
    "\n"
    "Options:\n"
    "  -b, --bitrate N     16000 to 32000 in steps of 800 (default 24000); decode\n"
    "                      reads it from a .wbm or soft-bit file and needs it for\n"
    "                      a packed one\n"
    "  -f, --format F      coded file format: wbm (default), packed or softbit;\n"
    "                      decode tells it from the file unless it is given\n"
    "  -r, --rate N        sample rate of the decoded audio; decode: default 16000,\n"
    "                      'source' for the rate of the audio a .wbm file was\n"
    "                      coded from; roundtrip: default the input's rate\n"
    "  -p, --plot FILE     roundtrip: draw the spectrograms of the input and the\n"
    "                      decoded audio and their difference into a PNG picture\n"
    "                      of 1200 x 920 pixels\n"
    "      --save FILE     roundtrip: keep the coded audio as a .wbm file as well\n"
    "      --raw-rate N    sample rate of raw PCM input (default 16000)\n"
    "      --raw-channels N  channels of raw PCM input (default 1)\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the version and exit\n"
    "\n"
    "Audio input of any rate and channel count is mixed to mono and resampled\n"
    "to 16 kHz. Audio output is 16-bit mono of the type its name tells: .wav,\n"
    ".flac, .aif/.aiff, or .raw/.pcm for raw PCM (signed 16-bit little-endian,\n"
    "also read for input with these names). Decoded audio lines up with the\n"
    "input: the codec's delay of 320 samples is taken out.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file cannot be read, written or\n"
    "decoded, 2 for a bad command line.\n";

enum Command : unsigned { kEncode = 1, kDecode = 2, kRoundtrip = 4, kInfo = 8 };

struct OptionSpec {
  std::string_view name;
  char short_name;
  bool takes_value;
  unsigned commands;
};

constexpr std::array<OptionSpec, 9> kOptions = {{
    {"bitrate", 'b', true, kEncode | kDecode | kRoundtrip},
    {"format", 'f', true, kEncode | kDecode},
    {"rate", 'r', true, kDecode | kRoundtrip},
    {"plot", 'p', true, kRoundtrip},
    {"save", '\0', true, kRoundtrip},
    {"raw-rate", '\0', true, kEncode | kRoundtrip | kInfo},
    {"raw-channels", '\0', true, kEncode | kRoundtrip | kInfo},
    {"help", 'h', false, kEncode | kDecode | kRoundtrip | kInfo},
    {"version", '\0', false, kEncode | kDecode | kRoundtrip | kInfo},
}};

struct Options {
  unsigned command = 0;
  std::string command_name;
  std::vector<std::string> files;
  int bit_rate = 0;  // 0: not given
  std::optional<StreamFormat> format;
  int rate = 0;  // 0: not given
  bool rate_source = false;
  std::string plot;
  std::string save;
  RawPcmFormat raw;
  bool help = false;
  bool version = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

int parse_count(std::string_view option, const std::string& text, int max) {
  long long v = 0;
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw UsageError("--" + std::string(option) + " needs a whole number, not '" + text + "'");
  }
  v = std::stoll(text);
  if (v < 1 || v > max) {
    throw UsageError("--" + std::string(option) + " must be between 1 and " + std::to_string(max) + ", not " + text);
  }
  return static_cast<int>(v);
}

void apply_option(Options& o, const OptionSpec& option, const std::string& value) {
  const std::string_view name = option.name;
  if (name == "bitrate") {
    o.bit_rate = parse_count(name, value, 1000000);
    if (!is_valid_bit_rate(o.bit_rate)) {
      throw UsageError("bit rate " + value + " is not one the codec has: 16000 to 32000 in steps of 800");
    }
  } else if (name == "format") {
    o.format = parse_stream_format(value);
    if (!o.format) throw UsageError("--format is wbm, packed or softbit, not '" + value + "'");
  } else if (name == "rate") {
    if (value == "source" && o.command == kDecode) {
      o.rate_source = true;
    } else {
      o.rate = parse_count(name, value, 768000);
    }
  } else if (name == "plot") {
    o.plot = value;
  } else if (name == "save") {
    o.save = value;
  } else if (name == "raw-rate") {
    o.raw.raw = true;
    o.raw.rate = parse_count(name, value, 768000);
  } else if (name == "raw-channels") {
    o.raw.raw = true;
    o.raw.channels = parse_count(name, value, 256);
  } else if (name == "help") {
    o.help = true;
  } else if (name == "version") {
    o.version = true;
  }
}

Options parse_command_line(std::span<const char* const> args) {
  Options o;
  std::size_t i = 1;
  if (i < args.size()) {
    const std::string_view first = args[i];
    if (first == "-h" || first == "--help" || first == "help") {
      o.help = true;
      return o;
    }
    if (first == "--version") {
      o.version = true;
      return o;
    }
    if (first == "encode")
      o.command = kEncode;
    else if (first == "decode")
      o.command = kDecode;
    else if (first == "roundtrip")
      o.command = kRoundtrip;
    else if (first == "info")
      o.command = kInfo;
    else
      throw UsageError("unknown command '" + std::string(first) + "' (encode, decode, roundtrip or info)");
    o.command_name = first;
    ++i;
  } else {
    throw UsageError("no command given");
  }

  bool options_end = false;
  for (; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      o.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> value;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      for (const auto& s : kOptions) {
        if (s.name == name) option = &s;
      }
    } else {
      if (arg.size() > 2) value = arg.substr(2);  // -b24000
      for (const auto& s : kOptions) {
        if (s.short_name != '\0' && s.short_name == arg[1]) option = &s;
      }
    }
    if (option == nullptr) throw UsageError("unknown option '" + arg + "'");
    if ((option->commands & o.command) == 0) {
      throw UsageError("--" + std::string(option->name) + " is not an option of " + o.command_name);
    }
    if (option->takes_value && !value) {
      if (i + 1 >= args.size()) throw UsageError("--" + std::string(option->name) + " needs a value");
      value = args[++i];
    }
    if (!option->takes_value && value) throw UsageError("--" + std::string(option->name) + " takes no value");
    apply_option(o, *option, value.value_or(""));
  }
  if (o.help || o.version) return o;
  const std::size_t wanted = o.command == kInfo ? 1 : 2;
  if (o.files.size() != wanted) {
    throw UsageError(o.command_name + " takes " + (wanted == 1 ? "one file" : "two files, IN and OUT") + ", not " +
                     std::to_string(o.files.size()));
  }
  return o;
}

// ---- reports ----

std::string seconds_text(double s) { return printf_string("%.3f s", s); }

std::string db_text(double db) {
  if (std::isnan(db)) return "n/a";
  if (std::isinf(db)) return "inf";
  return printf_string("%.2f dB", db);
}

std::string speed_text(double audio_seconds, double codec_seconds) {
  if (codec_seconds <= 0) return "n/a";
  return printf_string("%.0fx real time", audio_seconds / codec_seconds);
}

std::string channels_text(int channels) {
  return channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + " channels";
}

std::string audio_text(const AudioInfo& info) {
  return printf_string("%s, %d Hz, %s, %.3f s", info.format.c_str(), info.rate, channels_text(info.channels).c_str(),
                       static_cast<double>(info.frames) / info.rate);
}

std::size_t lost_frames(const CodedStream& s) {
  return static_cast<std::size_t>(std::count(s.lost.begin(), s.lost.end(), 1));
}

void print_warnings(const std::vector<std::string>& warnings, std::ostream& err) {
  for (const auto& w : warnings) err << "wbmlt: warning: " << w << "\n";
}

void warn_clipped(std::uint64_t clipped, const std::string& where, std::ostream& err) {
  if (clipped != 0) {
    err << "wbmlt: warning: " << clipped << " samples of " << where << " were beyond 16-bit full scale and clipped\n";
  }
}

double duration_16k(std::size_t samples) { return static_cast<double>(samples) / kCodecRate; }

// ---- commands ----

int run_encode(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string& in = o.files[0];
  const std::string& dest = o.files[1];
  const int bit_rate = o.bit_rate != 0 ? o.bit_rate : kDefaultBitRate;
  const StreamFormat format = o.format.value_or(StreamFormat::wbm);
  const AudioInput input = read_audio(in, o.raw);
  warn_clipped(input.clipped, in, err);
  double seconds = 0;
  const double duration = duration_16k(input.samples.size());
  CodedStream stream = encode_samples(input.samples, bit_rate, seconds, progress_stream(duration));
  stream.source_rate = static_cast<std::uint32_t>(input.info.rate);
  write_coded_stream(dest, format, stream);
  out << in << ": " << audio_text(input.info) << "\n";
  out << dest << ": " << stream_format_name(format) << ", " << bit_rate << " bit/s, " << stream.frame_count()
      << " frames, " << file_bytes(dest) << " bytes (coded at " << speed_text(duration, seconds) << ")\n";
  return kExitOk;
}

int run_decode(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string& in = o.files[0];
  const std::string& dest = o.files[1];
  check_audio_output_name(dest);
  std::vector<std::string> warnings;
  StreamFormat format = StreamFormat::packed;
  const CodedStream stream = read_coded_stream(in, ReadStreamOptions{o.format, o.bit_rate}, warnings, &format);
  print_warnings(warnings, err);
  int rate = o.rate != 0 ? o.rate : kCodecRate;
  if (o.rate_source) {
    if (stream.source_rate == 0) {
      throw ToolError(in + " does not record the rate of the audio it was coded from: give --rate N");
    }
    rate = static_cast<int>(stream.source_rate);
  }
  double seconds = 0;
  const std::vector<std::int16_t> samples =
      decode_stream(stream, seconds, progress_stream(duration_16k(stream.frame_count() * kSamplesPerFrame)));
  warn_clipped(write_audio(dest, samples, rate), dest, err);
  const double duration = duration_16k(samples.size());
  out << in << ": " << stream_format_name(format) << ", " << stream.bit_rate << " bit/s, " << stream.frame_count()
      << " frames";
  if (const std::size_t lost = lost_frames(stream); lost != 0) out << " (" << lost << " concealed)";
  out << "\n"
      << dest << ": " << rate << " Hz, mono, " << seconds_text(duration) << ", " << file_bytes(dest)
      << " bytes (decoded at " << speed_text(duration, seconds) << ")\n";
  return kExitOk;
}

int run_roundtrip(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string& in = o.files[0];
  const std::string& dest = o.files[1];
  check_audio_output_name(dest);
  const int bit_rate = o.bit_rate != 0 ? o.bit_rate : kDefaultBitRate;
  const AudioInput input = read_audio(in, o.raw);
  warn_clipped(input.clipped, in, err);
  const double duration = duration_16k(input.samples.size());
  std::FILE* progress = progress_stream(duration);

  double encode_seconds = 0;
  CodedStream stream = encode_samples(input.samples, bit_rate, encode_seconds, progress);
  stream.source_rate = static_cast<std::uint32_t>(input.info.rate);
  double decode_seconds = 0;
  const std::vector<std::int16_t> decoded = decode_stream(stream, decode_seconds, progress);
  if (!o.save.empty()) write_coded_stream(o.save, StreamFormat::wbm, stream);
  const int rate = o.rate != 0 ? o.rate : input.info.rate;
  warn_clipped(write_audio(dest, decoded, rate), dest, err);
  const Quality q = measure_quality(input.samples, decoded);
  if (!o.plot.empty()) {
    write_spectrogram_png(o.plot, input.samples, decoded, printf_string("decoded, %d bit/s", bit_rate));
  }

  const std::uint64_t in_bytes = input.info.file_bytes;
  const std::uint64_t coded_bytes = coded_file_bytes(StreamFormat::wbm, bit_rate, stream.frame_count());
  out << "input:     " << in << " (" << audio_text(input.info) << ", " << in_bytes << " bytes)\n";
  out << printf_string("coded:     %d bit/s, %zu frames of 20 ms, %llu bytes as .wbm", bit_rate, stream.frame_count(),
                       static_cast<unsigned long long>(coded_bytes));
  if (in_bytes != 0)
    out << printf_string(", %.2f%% of the input file",
                         100.0 * static_cast<double>(coded_bytes) / static_cast<double>(in_bytes));
  out << "\n";
  if (!o.save.empty()) out << "saved:     " << o.save << "\n";
  out << "output:    " << dest << " (" << rate << " Hz, mono, " << seconds_text(duration) << ", " << file_bytes(dest)
      << " bytes)\n";
  out << "duration:  " << seconds_text(duration) << "\n";
  out << "speed:     encode " << speed_text(duration, encode_seconds) << ", decode "
      << speed_text(duration, decode_seconds) << "\n";
  out << "quality:   SNR " << db_text(q.snr_db) << ", segmental SNR " << db_text(q.segmental_snr_db) << " ("
      << q.segments << " of " << (input.samples.size() + kSegmentSamples - 1) / kSegmentSamples
      << " segments of 20 ms above silence), at 16 kHz mono, codec delay removed\n";
  if (!o.plot.empty()) out << "plot:      " << o.plot << " (" << kPlotWidth << " x " << kPlotHeight << " pixels)\n";
  return kExitOk;
}

void print_coded_info(const std::string& path, StreamFormat format, std::ostream& out, std::ostream& err) {
  std::vector<std::string> warnings;
  const CodedStream s = read_coded_stream(path, ReadStreamOptions{format, 0}, warnings);
  print_warnings(warnings, err);
  out << path << ": "
      << (format == StreamFormat::wbm ? ".wbm file, version " + std::to_string(kWbmVersion)
                                      : std::string("soft-bit test bitstream"))
      << "\n";
  out << "  bit rate:    " << s.bit_rate << " bit/s (" << s.words_per_frame() << " words per frame)\n";
  out << "  frames:      " << s.frame_count();
  if (const std::size_t lost = lost_frames(s); lost != 0) out << " (" << lost << " damaged or incomplete)";
  out << "\n";
  const std::size_t decodable = s.frame_count() == 0 ? 0 : (s.frame_count() - 1) * kSamplesPerFrame;
  const std::size_t samples =
      std::min<std::size_t>(decodable, s.sample_count.value_or(static_cast<std::uint32_t>(decodable)));
  out << "  duration:    " << seconds_text(duration_16k(samples)) << " (" << samples << " samples at 16 kHz)";
  if (s.sample_count && samples < *s.sample_count)
    out << " of " << seconds_text(duration_16k(*s.sample_count)) << " coded";
  out << "\n";
  if (format == StreamFormat::wbm) {
    out << "  coded from:  ";
    if (s.source_rate != 0)
      out << s.source_rate << " Hz audio\n";
    else
      out << "audio of unknown rate\n";
  }
  out << "  size:        " << file_bytes(path) << " bytes\n";
}

int run_info(const Options& o, std::ostream& out, std::ostream& err) {
  const std::string& path = o.files[0];
  if (!o.raw.raw && !is_raw_pcm_name(path)) {
    const StreamFormat format = detect_stream_format(path);
    if (format != StreamFormat::packed) {
      print_coded_info(path, format, out, err);
      return kExitOk;
    }
  }
  AudioInfo info;
  try {
    info = probe_audio(path, o.raw);
  } catch (const ToolError&) {
    throw ToolError(path +
                    ": not a .wbm file, a soft-bit bitstream or an audio file that wbmlt reads "
                    "(a packed bitstream has no header to describe)");
  }
  out << path << ": " << audio_text(info) << ", " << info.file_bytes << " bytes\n";
  return kExitOk;
}

}  // namespace

int run_wbmlt(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  Options o;
  try {
    o = parse_command_line(args);
  } catch (const UsageError& e) {
    err << "wbmlt: " << e.what() << "\nTry 'wbmlt --help'.\n";
    return kExitUsage;
  }
  if (o.help) {
    out << kHelp;
    return kExitOk;
  }
  if (o.version) {
    out << "wbmlt " << WBMLT_VERSION << "\n";
    return kExitOk;
  }
  try {
    switch (o.command) {
      case kEncode:
        return run_encode(o, out, err);
      case kDecode:
        return run_decode(o, out, err);
      case kRoundtrip:
        return run_roundtrip(o, out, err);
      default:
        return run_info(o, out, err);
    }
  } catch (const std::exception& e) {
    err << "wbmlt: " << e.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace wbmlt::tool
