// Noise-to-mask ratio of decoded audio against its reference: a perceptually
// weighted error for 16 kHz mono audio, shared by the measuring tools. The
// definition, its constants and its limits are in docs/ENCODER.md.
//
// The error signal (decoded minus reference) and the reference are cut into
// frames of 256 samples (16 ms) every 128 samples and weighted with a Hann
// window. For each frame a masking threshold is estimated from the
// reference's power spectrum in bands one Bark wide, from 62.5 Hz to 7 kHz
// (the codec's audio band): the band powers are spread over neighbouring bands
// with a fixed spreading function, lowered by an offset that depends on how
// tonal the frame is, and never put below the threshold of hearing. The
// frame's NMR is the mean over the bands of error power / threshold; the
// meter's NMR is the mean over all frames, in dB. Lower is better; below
// 0 dB the error is estimated to be masked on average.
//
// Plain double arithmetic: this measures, it decides no bit of the codec.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wbmlt::tools {

class NmrMeter {
 public:
  static constexpr std::size_t kFrame = 256;
  static constexpr std::size_t kHop = 128;
  static constexpr double kSampleRate = 16000.0;
  static constexpr double kTopHz = 7000.0;
  // A full-scale sine (amplitude 32768) plays at this level.
  static constexpr double kFullScaleDbSpl = 96.0;

  // Compares reference[n] with decoded[n] for n below the shorter length;
  // the caller has already taken the codec's delay off the decoded audio.
  // Frames start at the first sample; a last frame that is not whole is left
  // out.
  void add(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded) {
    const Model& m = model();
    const std::size_t count = std::min(reference.size(), decoded.size());
    for (std::size_t start = 0; start + kFrame <= count; start += kHop) {
      frame_sum_ += frame_nmr(m, reference.subspan(start, kFrame), decoded.subspan(start, kFrame));
      ++frames_;
    }
  }

  // Adds what another meter has measured.
  void merge(const NmrMeter& other) {
    frame_sum_ += other.frame_sum_;
    frames_ += other.frames_;
  }

  [[nodiscard]] std::size_t frames() const { return frames_; }
  // NaN when no frame was measured; -inf when every frame was error-free.
  [[nodiscard]] double nmr() const {
    if (frames_ == 0) return NAN;
    return 10.0 * std::log10(frame_sum_ / static_cast<double>(frames_));
  }

  static constexpr std::size_t kBins = kFrame / 2 + 1;
  static constexpr std::size_t kMaxBands = 24;
  // Tonal maskers mask less than noise: the threshold lies 14.5 + band dB
  // below a pure tone's spread power (band counted from 1) and 5.5 dB below
  // a noise's.
  static constexpr double kToneOffsetDb = 14.5;
  static constexpr double kNoiseOffsetDb = 5.5;
  // A spectral flatness of -60 dB counts as a pure tone.
  static constexpr double kToneFlatnessDb = -60.0;

  // The model's tables, built once; the encoder's table generator reads them.
  struct Model {
    std::array<double, kFrame> window{};
    std::array<std::complex<double>, kFrame / 2> twiddle{};
    std::size_t first_bin = 1;
    std::size_t last_bin = 0;                      // inclusive
    std::array<std::size_t, kBins> band_of_bin{};  // for first_bin..last_bin
    std::size_t bands = 0;
    std::array<double, kMaxBands> centre{};  // Bark
    // spread[i][j]: how much of band j's power reaches band i, divided by
    // what a flat spectrum would give band i (the spreading's own gain).
    std::array<std::array<double, kMaxBands>, kMaxBands> spread{};
    std::array<double, kMaxBands> quiet{};  // threshold of hearing, band power
    double full_scale = 0;                  // power of a full-scale sine in its bin
  };

  static const Model& model() {
    static const Model m = make_model();
    return m;
  }

  // The spreading function: dB at a Bark distance dz from masker to maskee.
  static double spreading_db(double dz) {
    const double d = dz + 0.474;
    return 15.81 + 7.5 * d - 17.5 * std::sqrt(1.0 + d * d);
  }

  // The Bark value of a frequency.
  static double bark(double hz) {
    return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0));
  }

  // The threshold of hearing in dB SPL.
  static double hearing_threshold_db(double hz) {
    const double k = hz / 1000.0;
    return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
  }

 private:
  static Model make_model() {
    Model m;
    const double pi = std::acos(-1.0);
    for (std::size_t n = 0; n < kFrame; ++n) {
      m.window[n] = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / static_cast<double>(kFrame));
    }
    for (std::size_t k = 0; k < kFrame / 2; ++k) {
      m.twiddle[k] = std::polar(1.0, -2.0 * pi * static_cast<double>(k) / static_cast<double>(kFrame));
    }
    const double bin_hz = kSampleRate / static_cast<double>(kFrame);
    m.last_bin = static_cast<std::size_t>(kTopHz / bin_hz);
    std::array<double, kMaxBands> low{};
    std::array<double, kMaxBands> high{};
    for (std::size_t k = m.first_bin; k <= m.last_bin; ++k) {
      const double z = bark(static_cast<double>(k) * bin_hz);
      const auto b = static_cast<std::size_t>(z);
      m.band_of_bin[k] = b;
      if (m.bands <= b) {
        m.bands = b + 1;
        low[b] = z;
      }
      high[b] = z;
    }
    // Power of a sine of amplitude 32768 in its bin: (32768 * sum(window) / 2)^2.
    m.full_scale = std::pow(32768.0 * static_cast<double>(kFrame) / 4.0, 2.0);
    for (std::size_t k = m.first_bin; k <= m.last_bin; ++k) {
      const double db = hearing_threshold_db(static_cast<double>(k) * bin_hz);
      m.quiet[m.band_of_bin[k]] += m.full_scale * std::pow(10.0, (db - kFullScaleDbSpl) / 10.0);
    }
    // Spreading between band centres.
    for (std::size_t b = 0; b < m.bands; ++b) m.centre[b] = (low[b] + high[b]) / 2.0;
    for (std::size_t i = 0; i < m.bands; ++i) {
      double gain = 0.0;
      for (std::size_t j = 0; j < m.bands; ++j) {
        m.spread[i][j] = std::pow(10.0, spreading_db(m.centre[i] - m.centre[j]) / 10.0);
        gain += m.spread[i][j];
      }
      for (std::size_t j = 0; j < m.bands; ++j) m.spread[i][j] /= gain;
    }
    return m;
  }

  // In-place radix-2 FFT of kFrame points.
  static void fft(const Model& m, std::array<std::complex<double>, kFrame>& x) {
    for (std::size_t i = 1, j = 0; i < kFrame; ++i) {
      std::size_t bit = kFrame >> 1;
      for (; (j & bit) != 0; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= kFrame; len <<= 1) {
      const std::size_t step = kFrame / len;
      for (std::size_t i = 0; i < kFrame; i += len) {
        for (std::size_t k = 0; k < len / 2; ++k) {
          const std::complex<double> t = m.twiddle[k * step] * x[i + k + len / 2];
          x[i + k + len / 2] = x[i + k] - t;
          x[i + k] += t;
        }
      }
    }
  }

  // The error power / threshold of one frame, averaged over the bands.
  static double frame_nmr(const Model& m, std::span<const std::int16_t> reference,
                          std::span<const std::int16_t> decoded) {
    // Reference in the real part, error in the imaginary part: one FFT.
    std::array<std::complex<double>, kFrame> z;
    for (std::size_t n = 0; n < kFrame; ++n) {
      const double r = reference[n];
      const double e = static_cast<double>(decoded[n]) - r;
      z[n] = {m.window[n] * r, m.window[n] * e};
    }
    fft(m, z);
    std::array<double, kMaxBands> signal{};
    std::array<double, kMaxBands> noise{};
    double log_sum = 0.0;
    double sum = 0.0;
    for (std::size_t k = m.first_bin; k <= m.last_bin; ++k) {
      const std::complex<double> a = z[k];
      const std::complex<double> b = std::conj(z[kFrame - k]);
      const double s = std::norm(a + b) / 4.0;  // |reference spectrum|^2
      const double e = std::norm(a - b) / 4.0;  // |error spectrum|^2
      signal[m.band_of_bin[k]] += s;
      noise[m.band_of_bin[k]] += e;
      // A floor far below any audible level keeps the logarithm finite.
      log_sum += std::log(s + 1e-3);
      sum += s + 1e-3;
    }
    const double bins = static_cast<double>(m.last_bin - m.first_bin + 1);
    const double flatness_db = 10.0 * (log_sum / bins - std::log(sum / bins)) / std::log(10.0);
    const double tonality = std::min(flatness_db / kToneFlatnessDb, 1.0);

    double ratio = 0.0;
    for (std::size_t i = 0; i < m.bands; ++i) {
      double spread = 0.0;
      for (std::size_t j = 0; j < m.bands; ++j) spread += m.spread[i][j] * signal[j];
      const double offset_db =
          tonality * (kToneOffsetDb + static_cast<double>(i + 1)) + (1.0 - tonality) * kNoiseOffsetDb;
      const double threshold = std::max(spread * std::pow(10.0, -offset_db / 10.0), m.quiet[i]);
      ratio += noise[i] / threshold;
    }
    return ratio / static_cast<double>(m.bands);
  }

  double frame_sum_ = 0.0;
  std::size_t frames_ = 0;
};

}  // namespace wbmlt::tools
