// make_signal NAME SECONDS OUT.raw: writes a test signal as 16 kHz mono
// 16-bit little-endian raw PCM. SECONDS is decimal, with up to three
// decimals (2, 0.5, 1.125).
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/signals.h"

namespace {

// Checks the arguments, builds the whole signal and its bytes in memory, and only then opens the
// output, so a bad length or unknown name leaves an existing file untouched. Failures detected
// along the way go to stderr with exit status 1.
void print_usage() {
  std::fprintf(stderr, "usage: make_signal NAME SECONDS OUT.raw\nsignals:");
  for (const std::string_view name : wbmlt::support::test_signal_names()) {
    std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
  }
  std::fprintf(stderr, "\n");
}

// Milliseconds in a decimal number of seconds, or nothing if it is malformed
// or longer than an hour.
std::optional<int> parse_milliseconds(std::string_view text) {
  std::int64_t ms = 0;
  // -1 until a point is seen, then the count of digits after it; a second point is rejected.
  int decimals = -1;
  for (const char c : text) {
    if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9' && decimals < 3) {
      ms = ms * 10 + (c - '0');
      if (decimals >= 0) ++decimals;
      // Stops long digit strings before they can overflow; the one-hour limit needs the scaled
      // value below.
      if (ms > 3'600'000'000) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (text.empty() || text == ".") return std::nullopt;
  // Pads to three decimals: "0.5" has gathered 5 with one decimal, so two rounds give 500.
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) ms *= 10;
  if (ms > 3'600'000) return std::nullopt;
  return static_cast<int>(ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    print_usage();
    return 1;
  }
  const std::optional<int> ms = parse_milliseconds(argv[2]);
  if (!ms) {
    std::fprintf(stderr, "make_signal: bad length in seconds: %s\n", argv[2]);
    return 1;
  }
  std::vector<std::int16_t> samples;
  try {
    samples = wbmlt::support::make_signal(argv[1], *ms * (wbmlt::support::kSignalSampleRate / 1000));
  } catch (const std::invalid_argument&) {
    std::fprintf(stderr, "make_signal: unknown signal %s\n", argv[1]);
    print_usage();
    return 1;
  }

  std::vector<unsigned char> bytes;
  bytes.reserve(samples.size() * 2);
  for (const std::int16_t s : samples) {
    // Conversion wraps modulo 65536, so -2 becomes 0xFFFE and is stored as FE FF whatever the
    // host's byte order.
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_signal: cannot open %s\n", argv[3]);
    return 1;
  }
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // Closing comes first so that it happens even after a short write; it can also report buffered
  // data that failed to reach the file.
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_signal: error writing %s\n", argv[3]);
    return 1;
  }
  return 0;
}
