#include "programs/arguments.h"

#include <cctype>

#include "common/codec_params.h"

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

// Closes both files; false when closing the output failed, which means
// written data may be lost.
bool close_files(ProgramArguments& a) {
  bool ok = true;
  if (a.input != nullptr) std::fclose(a.input);
  a.input = nullptr;
  if (a.output != nullptr && std::fclose(a.output) != 0) ok = false;
  a.output = nullptr;
  return ok;
}

}  // namespace

Word16 parse_word16(const char* text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p) != 0) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // Unsigned arithmetic wraps modulo 2^32, which keeps the low 16 bits exact.
  std::uint32_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  if (negative) value = 0u - value;
  return static_cast<Word16>(static_cast<UWord16>(value & 0xFFFFu));
}

int read_arguments(Program program, std::span<const char* const> args, ProgramArguments& a, std::ostream& out) {
  if (args.size() < 5) {
    out << (program == Program::encode ? kEncodeUsage : kDecodeUsage);
    return 1;
  }
  a.syntax = parse_word16(args[1]);
  if (a.syntax != 0 && a.syntax != 1) {
    out << "syntax must be 0 for packed or 1 for soft-bit format\n";
    return 1;
  }
  a.input_name = args[2];
  a.input = std::fopen(a.input_name, "rb");
  if (a.input == nullptr) {
    print_opening_error(a.input_name, out);
    return 1;
  }
  a.bit_rate = parse_word16(args[4]);
  if (a.bit_rate < kMinBitRate || a.bit_rate > kMaxBitRate ||
      (a.bit_rate / kBitRateStep) * kBitRateStep != a.bit_rate) {
    out << "codec: Error. bit-rate must be multiple of 800 between 16000 and 32000\n";
    std::fclose(a.input);
    a.input = nullptr;
    return 1;
  }
  a.output_name = args[3];
  a.output = std::fopen(a.output_name, "wb");
  if (a.output == nullptr) {
    print_opening_error(a.output_name, out);
    std::fclose(a.input);
    a.input = nullptr;
    return 1;
  }
  a.number_of_bits_per_frame = static_cast<Word16>(a.bit_rate / 50);
  print_banner(program, a, out);
  return 0;
}

int finish_frame_loop(ProgramArguments& a, bool write_ok, std::ostream& out) {
  int status = 0;
  if (std::ferror(a.input) != 0) {
    out << "codec: error reading " << a.input_name << ".\n";
    status = 1;
  }
  const bool close_ok = close_files(a);
  if (!write_ok || !close_ok) {
    out << "codec: error writing " << a.output_name << ".\n";
    status = 1;
  }
  return status;
}

}  // namespace wbmlt
