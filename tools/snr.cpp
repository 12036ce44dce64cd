// snr REFERENCE.raw DECODED.raw [DELAY=320]
//
// Measures how closely decoded audio follows its reference: both files are
// headerless 16-bit little-endian PCM; decoded sample n + DELAY is compared
// with reference sample n (the codec lags its input by one 320-sample frame).
// Prints the SNR over all compared samples and the segmental SNR, the mean
// of the SNRs of the 320-sample frames, each clamped to -10..35 dB, leaving
// out frames whose reference is silent (mean square below 1).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/snr_meter.h"

namespace {

std::optional<std::vector<std::int16_t>> read_pcm(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::printf("snr: cannot open %s\n", path);
    return std::nullopt;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::printf("snr: cannot read %s\n", path);
    return std::nullopt;
  }
  if (bytes.size() % 2 != 0) {
    std::printf("snr: %s has an odd number of bytes, not 16-bit samples\n", path);
    return std::nullopt;
  }
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::printf("usage: snr REFERENCE.raw DECODED.raw [DELAY=320]\n");
    return 1;
  }
  std::size_t delay = 320;
  if (argc == 4) {
    const std::string_view text = argv[3];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
    if (error != std::errc() || end != text.data() + text.size()) {
      std::printf("snr: DELAY must be a number of samples, not %s\n", argv[3]);
      return 1;
    }
  }
  const auto reference = read_pcm(argv[1]);
  if (!reference) return 1;
  const auto decoded = read_pcm(argv[2]);
  if (!decoded) return 1;
  if (decoded->size() <= delay || reference->empty()) {
    std::printf("snr: nothing to compare after a delay of %zu samples\n", delay);
    return 1;
  }
  wbmlt::tools::SnrMeter meter;
  meter.add(*reference, std::span<const std::int16_t>(*decoded).subspan(delay));
  const std::size_t count = meter.samples();
  std::printf("SNR %.2f dB, segmental SNR ", meter.snr());
  if (meter.segments() == 0) {
    std::printf("n/a");
  } else {
    std::printf("%.2f dB", meter.segmental_snr());
  }
  std::printf(" (%zu samples, delay %zu)\n", count, delay);
  return 0;
}
