// Encode then decode audio through the public API at the lowest, a middle and
// the highest bit rate: recorded speech and the synthetic speech-like test
// signal. The decoded samples are pinned by a checksum, and their distance
// from the input by a floor on the SNR.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/signals.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

// Puts each sample together from two bytes, low byte first, so the result doesn't depend on the
// host's byte order: 0xFE, 0xFF gives 0xFFFE, which is -2. An odd last byte is dropped. If the
// file can't be opened the result is empty, and the test's size check then fails.
std::vector<std::int16_t> recorded_speech() {
  std::ifstream in(WBMLT_SOURCE_DIR "/samples/speech.raw", std::ios::binary);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return samples;
}

// One encoder and one decoder serve the whole signal, so whatever they carry from frame to frame
// runs on unbroken. Only whole frames are coded; a shorter remainder at the end would be left out
// of the output.
std::vector<std::int16_t> round_trip(const std::vector<std::int16_t>& input, int bit_rate) {
  Encoder encoder(bit_rate);
  Decoder decoder(bit_rate);
  std::vector<std::int16_t> output;
  std::array<std::int16_t, kMaxFrameWords> words;
  std::array<std::int16_t, kSamplesPerFrame> samples;
  for (std::size_t start = 0; start + kSamplesPerFrame <= input.size(); start += kSamplesPerFrame) {
    encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(input.data() + start, kSamplesPerFrame), words);
    decoder.decode(words, samples);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  return output;
}

// FNV-1a over the samples' 16-bit patterns, low byte first.
std::uint64_t checksum(const std::vector<std::int16_t>& samples) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    // The cast gives both list elements the type unsigned, which the braced list needs to deduce a
    // single element type.
    for (const unsigned byte : {u & 0xFFu, static_cast<unsigned>(u >> 8)}) {
      h ^= byte;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Output sample n + 320 against input sample n (the codec's delay).
double snr_db(const std::vector<std::int16_t>& input, const std::vector<std::int16_t>& output) {
  double signal = 0.0;
  double noise = 0.0;
  // Stopping one frame early keeps n + kSamplesPerFrame inside the output: 96000 samples give
  // 95680 compared pairs. The first output frame and the last input frame are left out of the
  // measure.
  for (std::size_t n = 0; n + kSamplesPerFrame < output.size(); ++n) {
    const double x = input[n];
    const double e = x - output[n + kSamplesPerFrame];
    signal += x * x;
    noise += e * e;
  }
  return 10.0 * std::log10(signal / noise);
}

// Both signals are built on the first call, whichever is asked for, and then shared by all cases;
// the returned references stay valid between tests.
const std::vector<std::int16_t>& input(bool recorded) {
  static const std::vector<std::int16_t> speech = recorded_speech();
  static const std::vector<std::int16_t> speech_like =
      support::make_signal("speech_like", 4 * support::kSignalSampleRate);
  return recorded ? speech : speech_like;
}

struct RoundTripCase {
  bool recorded;  // samples/speech.raw, else the speech_like test signal
  int bit_rate;
  std::uint64_t checksum;
  double min_snr_db;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, DecodesSpeech) {
  const auto& c = GetParam();
  const std::vector<std::int16_t>& in = input(c.recorded);
  ASSERT_EQ(in.size(), c.recorded ? 96000u : 64000u);
  const std::vector<std::int16_t> output = round_trip(in, c.bit_rate);
  ASSERT_EQ(output.size(), in.size());
  // Each output sample must be a multiple of 4. The mask also works for negative values: -4 & 3 is
  // 0, -3 & 3 is 1.
  for (std::int16_t s : output) ASSERT_EQ(s & 3, 0);
  EXPECT_GE(snr_db(in, output), c.min_snr_db);
  // Any changed output bit fails here, while the SNR floor above shows separately whether the
  // quality held.
  EXPECT_EQ(checksum(output), c.checksum) << std::hex << "got 0x" << checksum(output);
}

INSTANTIATE_TEST_SUITE_P(BitRates, RoundTrip,
                         ::testing::Values(RoundTripCase{true, 16000, 0x9600278ca4845a17ull, 18.5},
                                           RoundTripCase{true, 24000, 0x2e6366e33f710db5ull, 19.5},
                                           RoundTripCase{true, 32000, 0xe2210cbd636000beull, 19.8},
                                           RoundTripCase{false, 16000, 0x4b9f24eb90229a34ull, 12.8},
                                           RoundTripCase{false, 24000, 0x845d003bbc0b3d98ull, 15.3},
                                           RoundTripCase{false, 32000, 0xe85ac518cd138fdcull, 17.5}),
                         [](const auto& test) {
                           // Gives names such as recorded_16000; they must be unique within the
                           // suite.
                           return std::string(test.param.recorded ? "recorded_" : "speech_like_") +
                                  std::to_string(test.param.bit_rate);
                         });

}  // namespace
}  // namespace wbmlt
