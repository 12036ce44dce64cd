#include "programs/arguments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <limits>

#include "common/codec_params.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

constexpr const char* kEncodeUsage =
    "Usage: encode  <0(packed)/1> <input-audio-file> <output-bitstream-file> <bit-rate>\n";
constexpr const char* kDecodeUsage = "Usage: decode 0(packed)/1 input-audio-file output-bitstream-file bit-rate\n";

void print_opening_error(const char* name, std::ostream& out) { out << "codec: error opening " << name << ".\n"; }

void print_banner(Program program, const ProgramArguments& a, std::ostream& out) {
  out << (program == Program::encode ? "*************** WIDEBAND ENCODER *********************\n"
                                     : "*************** WIDEBAND DECODER *********************\n");
  out << "bandwidth = 7 khz\n";
  out << "syntax = " << a.syntax << " " << (a.syntax == 0 ? " packed bitstream\n" : " soft-bit test bitstream\n");
  out << "sample_rate = 16000    bit_rate = " << a.bit_rate << "\n";
  out << "framesize = 320 samples\n";
  out << "number_of_regions = 14\n";
  out << "number_of_bits_per_frame = " << a.number_of_bits_per_frame << " bits\n";
  out << "\n\n";
  out.flush();
}

// Takes what is written to it and keeps none of it.
std::ostream& nowhere() {
  static std::ostream stream(nullptr);
  return stream;
}

// True when descriptor fd is closed (a file opened later would take its
// number) or leads to the input or the output, so that text written to it
// would land in the data or in the file being read: it is one of them and
// holds data (a regular file, a pipe), or, with by_name, the output is a name
// of that descriptor (/dev/stdout, /dev/fd/1), whatever the file is.
bool holds_data(int fd, const char* input_name, const char* output_name, bool by_name) {
  struct stat stream {};
  if (::fstat(fd, &stream) != 0) return true;
  struct stat input {};
  if (::stat(input_name, &input) == 0 && same_data_file(input, stream)) return true;
  const std::optional<OutputRoute> output = route_output(output_name);
  return output && output->existing && (by_name ? output->reaches(stream) : same_data_file(*output->existing, stream));
}

std::ostream& message_stream(const char* input_name, const char* output_name, std::ostream& out, std::ostream& err) {
  if (!holds_data(STDOUT_FILENO, input_name, output_name, true)) return out;
  // A terminal that is also the output still shows the messages.
  if (!holds_data(STDERR_FILENO, input_name, output_name, false)) return err;
  return nowhere();
}

}  // namespace

std::optional<int> parse_number(const char* text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p) != 0) ++p;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p == '\0') return std::nullopt;
  // Accumulated as a negative number, whose range holds INT_MIN.
  int value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const int digit = *p - '0';
    if (value < (std::numeric_limits<int>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<int>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

int read_arguments(Program program, std::span<const char* const> args, ProgramArguments& a, std::ostream& out,
                   std::ostream& err) {
  if (args.size() < 5) {
    out << (program == Program::encode ? kEncodeUsage : kDecodeUsage);
    return 1;
  }
  // Chosen before any file is opened, while a closed descriptor is still seen
  // as closed.
  a.messages = &message_stream(args[2], args[3], out, err);
  std::ostream& messages = *a.messages;
  const std::optional<int> syntax = parse_number(args[1]);
  if (syntax != 0 && syntax != 1) {
    messages << "syntax must be 0 for packed or 1 for soft-bit format\n";
    return 1;
  }
  a.syntax = static_cast<Word16>(*syntax);
  a.input_name = args[2];
  a.input = std::fopen(a.input_name, "rb");
  struct stat input_status {};
  if (a.input == nullptr || !is_readable_input(a.input, input_status)) {
    print_opening_error(a.input_name, messages);
    if (a.input != nullptr) std::fclose(a.input);
    a.input = nullptr;
    return 1;
  }
  const std::optional<int> bit_rate = parse_number(args[4]);
  if (!bit_rate || !is_valid_bit_rate(*bit_rate)) {
    messages << "codec: Error. bit-rate must be multiple of 800 between 16000 and 32000\n";
    std::fclose(a.input);
    a.input = nullptr;
    return 1;
  }
  a.bit_rate = static_cast<Word16>(*bit_rate);
  a.output_name = args[3];
  if (a.output.open(a.output_name, input_status) != OutputFile::Opened::ok) {
    print_opening_error(a.output_name, messages);
    std::fclose(a.input);
    a.input = nullptr;
    return 1;
  }
  a.number_of_bits_per_frame = static_cast<Word16>(bits_per_frame(a.bit_rate));
  print_banner(program, a, messages);
  return 0;
}

int finish_frame_loop(ProgramArguments& a, bool write_ok) {
  std::ostream& out = *a.messages;
  const bool read_ok = std::ferror(a.input) == 0;
  std::fclose(a.input);
  a.input = nullptr;
  bool written = false;
  if (read_ok && write_ok) {
    written = a.output.commit();
  } else {
    a.output.discard();
  }
  int status = 0;
  if (!read_ok) {
    out << "codec: error reading " << a.input_name << ".\n";
    status = 1;
  }
  if (!write_ok || (read_ok && !written)) {
    out << "codec: error writing " << a.output_name << ".\n";
    status = 1;
  }
  return status;
}

}  // namespace wbmlt
