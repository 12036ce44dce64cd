// Test signals: golden tests are built on them, so every named signal is
// pinned by a checksum of its first five seconds.
#include "support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace wbmlt {
namespace {

constexpr int kFiveSeconds = 5 * support::kSignalSampleRate;  // beyond one 4 s cycle

std::uint64_t checksum(const std::vector<std::int16_t>& samples) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (const std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    h = (h ^ (u & 0xFF)) * 0x100000001B3ull;
    h = (h ^ (u >> 8)) * 0x100000001B3ull;
  }
  return h;
}

struct Pinned {
  const char* name;
  std::uint64_t checksum;
};

const Pinned kPinned[] = {
    {"silence", 0x5d221d5070447725},         {"dc_max", 0xc80ecbdf4c33025},
    {"dc_min", 0xc03ca6e7a4e47725},          {"alternating", 0xd0f29fcffd3aca5},
    {"square_400hz", 0x1e09c40a6ddb24a5},    {"impulse", 0xcfad553f0b1d93ab},
    {"impulses", 0x3c70809d71c53943},        {"sine_100hz", 0x84994b27364002fd},
    {"sine_1khz", 0x25106182b69a52c5},       {"sine_1khz_full", 0xb1ee31d09d9212d5},
    {"sine_1khz_quiet", 0xf870810db08425a5}, {"sine_3khz", 0x43eea45057e2d285},
    {"sine_7khz", 0x563ae4f754f3205},        {"two_tone", 0x2565b65aff84e7ca},
    {"sweep", 0x3f78fc447ad6ce03},           {"noise", 0x2b71ec382203868},
    {"noise_full", 0xca5a67a53c659846},      {"noise_quiet", 0x187ec68498794c20},
    {"speech_like", 0x294143cd52b12840},
};

TEST(TestSignals, EveryNamedSignalIsPinned) {
  const auto names = support::test_signal_names();
  ASSERT_EQ(names.size(), std::size(kPinned)) << "a signal was added: pin it below";
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(kPinned[i].name);
    EXPECT_EQ(names[i], kPinned[i].name);
    const auto samples = support::make_signal(names[i], kFiveSeconds);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(kFiveSeconds));
    const std::uint64_t h = checksum(samples);
    EXPECT_EQ(h, kPinned[i].checksum) << "samples changed: checksum 0x" << std::hex << h;
  }
}

// A golden test may take any length: a shorter signal is a prefix of a longer one.
TEST(TestSignals, ShorterSignalIsPrefixOfLonger) {
  for (const std::string_view name : support::test_signal_names()) {
    SCOPED_TRACE(std::string(name));
    const auto full = support::make_signal(name, kFiveSeconds);
    for (const int n : {0, 1, 321, 64001}) {
      const auto part = support::make_signal(name, n);
      ASSERT_EQ(part.size(), static_cast<std::size_t>(n));
      EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << n << " samples";
    }
  }
}

TEST(TestSignals, RejectsUnknownNameAndNegativeLength) {
  EXPECT_THROW(support::make_signal("sine", 10), std::invalid_argument);
  EXPECT_THROW(support::make_signal("", 10), std::invalid_argument);
  EXPECT_THROW(support::make_signal("noise", -1), std::invalid_argument);
}

// The sine table holds the rounded sine at each of its 16384 points, limited
// to +-32767 so that it is symmetric, and support::phase_step rounds the exact step.
TEST(TestSignals, SineIsTheRoundedSineAtEveryTablePoint) {
  for (std::uint32_t k = 0; k < 16384; ++k) {
    const std::uint32_t phase = k << 18;
    const double x = 2.0 * 3.14159265358979323846 * k / 16384.0;
    const long want = std::clamp(std::lround(std::sin(x) * 32768.0), -32767L, 32767L);
    ASSERT_EQ(support::sine_q15(phase), want) << "point " << k;
    // Between table points the value of the point below is held.
    ASSERT_EQ(support::sine_q15(phase | 0x3FFFF), want) << "point " << k;
  }
  EXPECT_EQ(support::phase_step(1'000'000), 1u << 28);  // 1 kHz: a turn per 16 samples
  EXPECT_EQ(support::phase_step(8'000'000), 1u << 31);  // Nyquist
  EXPECT_EQ(support::phase_step(440'000), 118111601u);  // 440/16000 * 2^32 = 118111600.64
}

TEST(TestSignals, NoiseFillsItsRangeAndToneReachesItsAmplitude) {
  // Every value of a narrow range appears, and nothing outside it.
  for (const int amplitude : {0, 1, 3}) {
    const auto noise = support::white_noise(7, amplitude, 2000);
    std::vector<int> seen(2 * amplitude + 1);
    for (const std::int16_t s : noise) {
      ASSERT_LE(std::abs(s), amplitude);
      ++seen[static_cast<std::size_t>(s + amplitude)];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0) << "amplitude " << amplitude;
  }
  // A full-scale range reaches both ends of the 16-bit range in a few seconds.
  const auto full = support::make_signal("noise_full", kFiveSeconds);
  const auto [lo, hi] = std::minmax_element(full.begin(), full.end());
  EXPECT_LT(*lo, -32700);
  EXPECT_GT(*hi, 32700);
  EXPECT_EQ(support::white_noise(0, 100, 50), support::white_noise(1, 100, 50));  // seed 0 is taken as 1

  const auto t = support::tone(1000, 20000, 16);  // one period, peak at sample 4
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[4], 20000);
  EXPECT_EQ(t[12], -20000);
}

}  // namespace
}  // namespace wbmlt
