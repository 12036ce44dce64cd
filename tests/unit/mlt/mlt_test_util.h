// Helpers shared by the transform tests: random frames, a direct
// double-precision DCT-IV and test signals.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "support/random.h"

namespace wbmlt::mlt_test {

using Frame = std::array<Word16, kFrameSize>;
using RealFrame = std::array<double, kFrameSize>;

using support::Lcg;

inline Frame random_frame(Lcg& rng, int lo, int hi) {
  Frame f;
  for (Word16& v : f) v = static_cast<Word16>(rng.uniform(lo, hi));
  return f;
}

// gain * sum over n of x[n] cos(pi (2n + 1) (2k + 1) / 1280), k = 0..319.
inline RealFrame reference_dct4(const Frame& x, double gain) {
  RealFrame out{};
  for (int k = 0; k < kFrameSize; ++k) {
    double s = 0;
    for (int n = 0; n < kFrameSize; ++n) {
      s += x[n] * std::cos(std::numbers::pi * (2 * n + 1) * (2 * k + 1) / (4.0 * kFrameSize));
    }
    out[k] = gain * s;
  }
  return out;
}

// Two sines of the given amplitude each (peak up to twice that).
inline std::vector<Word16> two_tone(double amplitude, double f1, double f2, int frames) {
  std::vector<Word16> x(static_cast<std::size_t>(frames * kFrameSize));
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = 2.0 * std::numbers::pi * static_cast<double>(n) / kSampleRate;
    x[n] = static_cast<Word16>(std::lround(amplitude * (std::sin(f1 * t) + std::sin(f2 * t + 1.0))));
  }
  return x;
}

// FNV-1a over 16-bit words, low byte first.
inline constexpr std::uint32_t kFnvStart = 2166136261u;
inline std::uint32_t fnv1a(std::uint32_t h, Word16 v) {
  for (int byte = 0; byte < 2; ++byte) {
    h ^= (static_cast<std::uint16_t>(v) >> (8 * byte)) & 0xFFu;
    h *= 16777619u;
  }
  return h;
}

// Nine frames made with integer arithmetic only: silence, quiet noise, a
// sawtooth, two frames of full-scale noise, an impulse in noise, a square
// wave, a parabola, silence.
inline std::vector<Frame> golden_frames() {
  Lcg rng{2024};
  std::vector<Frame> frames(9);
  for (int n = 0; n < kFrameSize; ++n) {
    frames[1][n] = static_cast<Word16>(rng.uniform(-40, 40));
    frames[2][n] = static_cast<Word16>((n * 97) % 6000 - 3000);
    frames[3][n] = (rng.next() >> 31) != 0 ? 32767 : -32768;
    frames[4][n] = (rng.next() >> 31) != 0 ? 32767 : -32768;
    frames[5][n] = static_cast<Word16>(n == 100 ? 32767 : rng.uniform(-300, 300));
    frames[6][n] = static_cast<Word16>((n / 20) % 2 == 0 ? 9000 : -9000);
    frames[7][n] = static_cast<Word16>(((319 - n) * (319 - n)) / 5 - 5000);
  }
  return frames;
}

}  // namespace wbmlt::mlt_test
