// Round-trip SNR and segmental SNR of decoded audio against its reference,
// shared by the measuring tools.
//
// The SNR is taken over all compared samples. The segmental SNR is the mean
// of the SNRs of the 320-sample segments, each clamped to -10..35 dB, leaving
// out segments whose reference is silent (mean square below 1) and a last
// segment that is not whole. Several files can be added to one meter; each
// file's segments start at its first compared sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wbmlt::tools {

class SnrMeter {
 public:
  static constexpr std::size_t kSegment = 320;
  static constexpr double kMinSegmentSnr = -10.0;
  static constexpr double kMaxSegmentSnr = 35.0;

  // Compares reference[n] with decoded[n] for n below the shorter length;
  // the caller has already taken the codec's delay off the decoded audio.
  void add(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded) {
    const std::size_t count = std::min(reference.size(), decoded.size());
    for (std::size_t start = 0; start < count; start += kSegment) {
      const std::size_t end = std::min(start + kSegment, count);
      double s = 0.0;
      double n = 0.0;
      for (std::size_t i = start; i < end; ++i) {
        const double r = reference[i];
        const double e = r - decoded[i];
        s += r * r;
        n += e * e;
      }
      signal_ += s;
      noise_ += n;
      if (end - start == kSegment && s >= static_cast<double>(kSegment)) {
        segment_sum_ += std::clamp(db(s, n), kMinSegmentSnr, kMaxSegmentSnr);
        ++segments_;
      }
    }
    samples_ += count;
  }

  // Adds what another meter has measured.
  void merge(const SnrMeter& other) {
    signal_ += other.signal_;
    noise_ += other.noise_;
    segment_sum_ += other.segment_sum_;
    segments_ += other.segments_;
    samples_ += other.samples_;
  }

  [[nodiscard]] std::size_t samples() const { return samples_; }
  [[nodiscard]] std::size_t segments() const { return segments_; }
  [[nodiscard]] double snr() const { return db(signal_, noise_); }
  // NaN when no segment counted.
  [[nodiscard]] double segmental_snr() const {
    return segments_ == 0 ? NAN : segment_sum_ / static_cast<double>(segments_);
  }

  static double db(double signal, double noise) {
    if (noise == 0.0) return INFINITY;
    if (signal == 0.0) return -INFINITY;
    return 10.0 * std::log10(signal / noise);
  }

 private:
  double signal_ = 0.0;
  double noise_ = 0.0;
  double segment_sum_ = 0.0;
  std::size_t segments_ = 0;
  std::size_t samples_ = 0;
};

}  // namespace wbmlt::tools
