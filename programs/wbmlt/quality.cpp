/*
 * Sums signal energy and error energy on two levels, the segment being filled and the totals of
 * those already closed. A full segment is scored by close_segment and then folded into the totals,
 * so a piece may end anywhere within one. result() scores the open segment into local copies,
 * which lets more audio be added afterwards.
 */
#include "programs/wbmlt/quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wbmlt::tool {
namespace {

// The signal is tested first, so silence decoded as silence (0/0) is NaN, not infinity.
double ratio_db(double signal, double noise) {
  if (signal == 0) return std::numeric_limits<double>::quiet_NaN();
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}

// Mean square of a segment at the silence threshold.
const double kSilence = std::pow(32768.0 * std::pow(10.0, kSilenceDbfs / 20.0), 2.0);

}  // namespace

void QualityMeter::close_segment(double& segment_sum, std::uint64_t& segments) const {
  if (segment_fill_ == 0) return;
  // The threshold is about 1073.7 (32.768 squared): a steady level of 33 counts, 32 does not. An
  // error-free segment's infinity is clamped to 35 dB.
  if (segment_signal_ / segment_fill_ >= kSilence) {
    segment_sum += std::clamp(ratio_db(segment_signal_, segment_noise_), kSegmentMinDb, kSegmentMaxDb);
    ++segments;
  }
}

void QualityMeter::add(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded) {
  const std::size_t n = std::min(reference.size(), decoded.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double x = reference[i];
    const double d = static_cast<double>(decoded[i]) - x;
    segment_signal_ += x * x;
    segment_noise_ += d * d;
    if (++segment_fill_ == kSegmentSamples) {
      close_segment(segment_sum_, segments_);
      signal_ += segment_signal_;
      noise_ += segment_noise_;
      segment_signal_ = 0;
      segment_noise_ = 0;
      segment_fill_ = 0;
    }
  }
}

Quality QualityMeter::result() const {
  double segment_sum = segment_sum_;
  std::uint64_t segments = segments_;
  close_segment(segment_sum, segments);
  Quality q;
  // Unlike the segmental figure, this includes silent segments.
  q.snr_db = ratio_db(signal_ + segment_signal_, noise_ + segment_noise_);
  q.segments = segments;
  q.segmental_snr_db =
      segments == 0 ? std::numeric_limits<double>::quiet_NaN() : segment_sum / static_cast<double>(segments);
  return q;
}

Quality measure_quality(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded) {
  QualityMeter meter;
  const std::size_t n = std::min(reference.size(), decoded.size());
  meter.add(reference.first(n), decoded.first(n));
  return meter.result();
}

}  // namespace wbmlt::tool
