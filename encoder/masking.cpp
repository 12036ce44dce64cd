// The masking model of the NMR measure (tools/nmr_meter.h, docs/ENCODER.md),
// in integers. Four analysis frames of 256 samples, Hann-windowed, tile the
// 640-sample window at 0, 128, 256 and 384. For each, the power spectrum up
// to 7 kHz is summed into Bark bands; each band's threshold is the spread
// band powers lowered by an offset (5.5 dB for a noise, 14.5 + band dB for a
// tone, by the frame's spectral flatness), and never below the threshold of
// hearing. The frame's coding noise follows the squared transform window, so
// a share of it falls into each analysis frame: the weight of a band is the
// sum over the four frames of share / threshold, plus the plain-error term.
//
// Arithmetic is plain 64-bit integer arithmetic with floor shifts; the bounds
// in the comments show that nothing overflows.
#include "encoder/masking.h"

#include <array>
#include <bit>
#include <cstdint>

#include "encoder/masking_tables.h"

namespace wbmlt {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;
namespace m = masking;

constexpr int kFrame = m::kFrame;
constexpr int kQuarters = 4;
constexpr int kHop = kFrame / 2;
constexpr int kBands = m::kBands;
constexpr i64 kMax = i64{1} << 62;
static_assert(3 * kHop + kFrame == kWindowSamples);

constexpr std::array<std::uint8_t, kFrame> bit_reverse = [] {
  std::array<std::uint8_t, kFrame> r{};
  for (int i = 0; i < kFrame; ++i) {
    int v = 0;
    for (int b = 0; b < 8; ++b) v |= ((i >> b) & 1) << (7 - b);
    r[i] = static_cast<std::uint8_t>(v);
  }
  return r;
}();
static_assert(kFrame == 256);

// floor(a * b / 2^s) for a < 2^52, 0 <= b < 2^15 + 1, 15 <= s < 64, exactly:
// the product is split at bit 15 of a so that no partial product passes 2^63.
inline i64 mul_shift(i64 a, i64 b, int s) {
  const i64 high = (a >> 15) * b;
  const i64 low = ((a & 0x7FFF) * b) >> 15;
  return (high + low) >> (s - 15);
}

inline int bit_length(u64 v) { return 64 - std::countl_zero(v); }

// log2(v) in Q8 for v >= 1, from the bit length and the next 8 bits.
inline int log2_q8(u64 v) {
  const int n = bit_length(v) - 1;
  const u64 mantissa = n >= 8 ? (v >> (n - 8)) & 0xFF : (v << (8 - n)) & 0xFF;
  return n * 256 + m::log2_fraction[static_cast<std::size_t>(mantissa)];
}

// Two real frames at once: a in the real part, b in the imaginary part.
// Samples times the Q15 window, shifted right by 9, are below 2^21 in
// magnitude; an FFT of 256 of them stays below 2^29 at every stage.
struct Complex {
  std::int32_t re;
  std::int32_t im;
};

void fft(std::array<Complex, kFrame>& z) {
  for (int i = 0; i < kFrame; ++i) {
    const int j = bit_reverse[i];
    if (i < j) std::swap(z[i], z[j]);
  }
  for (int len = 2; len <= kFrame; len <<= 1) {
    const int step = kFrame / len;
    for (int i = 0; i < kFrame; i += len) {
      for (int k = 0; k < len / 2; ++k) {
        const i64 c = m::twiddle_cos[k * step];
        const i64 s = m::twiddle_sin[k * step];
        Complex& a = z[i + k];
        Complex& b = z[i + k + len / 2];
        // b times (c - i s), rounded.
        const auto t_re = static_cast<std::int32_t>((b.re * c + b.im * s + (1 << 14)) >> 15);
        const auto t_im = static_cast<std::int32_t>((b.im * c - b.re * s + (1 << 14)) >> 15);
        b = {a.re - t_re, a.im - t_im};
        a = {a.re + t_re, a.im + t_im};
      }
    }
  }
}

struct FramePowers {
  std::array<i64, kBands> band{};  // below 2^48
  int tonality_q15 = 0;            // 0 (noise) .. 32767 (pure tone)
};

// Band powers (|X|^2 / 2^16) and tonality of two analysis frames.
void analyse_pair(const Word16* a, const Word16* b, FramePowers& pa, FramePowers& pb) {
  std::array<Complex, kFrame> z;
  for (int n = 0; n < kFrame; ++n) {
    const Word32 h = m::hann[n];
    z[n] = {(a[n] * h) >> 9, (b[n] * h) >> 9};
  }
  fft(z);
  std::array<i64, 2> log_sum{};
  std::array<i64, 2> sum{};
  std::array<FramePowers*, 2> out = {&pa, &pb};
  for (int k = m::kFirstBin; k <= m::kLastBin; ++k) {
    const Complex& p = z[k];
    const Complex& q = z[kFrame - k];
    // 2X = Z(k) + conj(Z(N - k)), 2iY = Z(k) - conj(Z(N - k)); each part of
    // 2X below 2^30, so |2X|^2 < 2^61.
    const i64 xr = i64{p.re} + q.re;
    const i64 xi = i64{p.im} - q.im;
    const i64 yr = i64{p.im} + q.im;
    const i64 yi = i64{q.re} - p.re;
    const std::array<i64, 2> power = {(xr * xr + xi * xi) >> 18, (yr * yr + yi * yi) >> 18};
    const int band = m::band_of_bin[k];
    for (int f = 0; f < 2; ++f) {
      out[f]->band[band] += power[f];
      log_sum[f] += log2_q8(static_cast<u64>(power[f]) + 1);
      sum[f] += power[f] + 1;
    }
  }
  constexpr int kBins = m::kLastBin - m::kFirstBin + 1;
  // log2(kBins) in Q8.
  const int log2_bins = log2_q8(kBins);
  for (int f = 0; f < 2; ++f) {
    // Spectral flatness in log2 units (Q8, <= 0): mean log minus log of mean.
    const i64 flatness = log_sum[f] / kBins - (log2_q8(static_cast<u64>(sum[f])) - log2_bins);
    // A flatness of -60 dB (-19.93 in log2) counts as a pure tone:
    // tonality = -flatness * 3.0103 / 60, in Q15: -flatness_q8 * 1644 / 2^8.
    const i64 t = flatness < 0 ? (-flatness * 1644) >> 8 : 0;
    out[f]->tonality_q15 = static_cast<int>(t < 32767 ? t : 32767);
  }
}

// The masking threshold of each band of one analysis frame (at least 1).
void thresholds(const FramePowers& p, std::array<i64, kBands>& threshold) {
  for (int i = 0; i < kBands; ++i) {
    i64 spread = 0;
    for (int j = 0; j < kBands; ++j) {
      spread += mul_shift(p.band[j], m::spread[i][j], 15);
    }
    // Offset in dB (Q8): tonality * (15.5 + i) + (1 - tonality) * 5.5.
    const i64 tone = (15 * 256 + 128) + 256 * i;
    const i64 noise = 5 * 256 + 128;
    const i64 offset = (p.tonality_q15 * tone + (32768 - p.tonality_q15) * noise) >> 15;
    // 10^(-offset / 10) = 2^(-offset * 0.33219), the exponent in Q8.
    const i64 e = (offset * 21771) >> 16;
    const i64 fraction = m::exp2_fraction[e & 0xFF] >> 15;  // Q15
    i64 t = mul_shift(spread, fraction, 15 + static_cast<int>(e >> 8));
    const i64 quiet = m::quiet[i];
    if (t < quiet) t = quiet;
    threshold[i] = t > 0 ? t : 1;
  }
}

}  // namespace

void perceptual_weights(std::span<const Word16, kWindowSamples> window, Word16 scale_shift, ConstFrameSpan coefficients,
                        const MaskingOptions& options, std::span<std::int32_t, kCodedCoefs> weight) {
  if (!options.perceptual) {
    for (auto& w : weight) w = 1;
    return;
  }
  std::array<FramePowers, kQuarters> frame;
  analyse_pair(window.data(), window.data() + kHop, frame[0], frame[1]);
  analyse_pair(window.data() + 2 * kHop, window.data() + 3 * kHop, frame[2], frame[3]);
  if (!options.temporal) {
    // One threshold for the whole window, from the mean band powers.
    FramePowers mean;
    int tonality = 0;
    for (const FramePowers& f : frame) {
      for (int b = 0; b < kBands; ++b) mean.band[b] += f.band[b] / kQuarters;
      tonality += f.tonality_q15;
    }
    mean.tonality_q15 = tonality / kQuarters;
    frame.fill(mean);
  }
  // sum over frames of share (Q15) * 2^40 / threshold: below 2^57.
  std::array<i64, kBands> inverse{};
  for (int q = 0; q < kQuarters; ++q) {
    std::array<i64, kBands> t;
    thresholds(frame[q], t);
    for (int b = 0; b < kBands; ++b) {
      inverse[b] += (i64{m::share[q]} << 40) / t[b];
    }
  }

  // The plain-error term in the same units. A unit of inverse is 2^-59 of
  // share / threshold in the measure's units, and one unit of error energy
  // of the Q4 coefficients (16 times the coefficients) shows in the measure
  // as 96 * 512 / 2.5 / (256 * 4^scale_shift) (the noise of one coefficient
  // spreads over 2.5 frequency bins, a unit of noise power per sample reaches
  // an analysis frame as 96, and the transform has a gain of 1/512). The
  // weighted error is inverse * 76.8 / (2^59 * 4^scale_shift * kBands) per
  // unit; the plain error is plain_weight / (256 * energy). Relative to the
  // first: plain = plain_weight * kBands * 10 * 2^(51 + 2 scale_shift) /
  // (768 * energy), energy the sum of squares of the Q4 coefficients.
  i64 energy = 0;
  for (int k = 0; k < kCodedCoefs; ++k) {
    energy += i64{coefficients[k]} * coefficients[k];
  }
  energy *= 256;  // below 2^47
  i64 plain = 0;
  if (energy == 0) {
    plain = kMax;
  } else if (options.plain_weight_q8 > 0) {
    const i64 numerator = i64{options.plain_weight_q8} * kBands * 10;  // below 2^31
    const i64 denominator = 768 * energy;                              // below 2^57
    const int r = bit_length(static_cast<u64>(denominator)) > 24 ? bit_length(static_cast<u64>(denominator)) - 24 : 0;
    const i64 q = (numerator << 30) / (denominator >> r);  // below 2^61
    const int shift = 21 + 2 * scale_shift - r;
    if (shift >= 0) {
      plain = shift >= 62 || q > (kMax >> shift) ? kMax : q << shift;
    } else {
      plain = q >> -shift;
    }
  }
  i64 top = 1;
  for (i64& v : inverse) {
    v = v > kMax - plain ? kMax : v + plain;
    if (v > top) top = v;
  }
  const int shift =
      bit_length(static_cast<u64>(top)) > kWeightBits ? bit_length(static_cast<u64>(top)) - kWeightBits : 0;
  for (int k = 0; k < kCodedCoefs; ++k) {
    const i64 w = inverse[m::band_of_coefficient[k]] >> shift;
    weight[k] = static_cast<std::int32_t>(w > 0 ? w : 1);
  }
}

}  // namespace wbmlt
