/*
 * Walks both signals once in segments and keeps two tallies: energy totals over the whole length
 * for the plain SNR, and a sum of per-segment SNRs for the segmental one.
 */
#include "programs/wbmlt/quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wbmlt::tool {
namespace {

// The signal test comes first, so silence against silence gives NaN, not infinity. A signal energy
// 100 times the noise gives 20 dB.
double ratio_db(double signal, double noise) {
  if (signal == 0) return std::numeric_limits<double>::quiet_NaN();
  if (noise == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(signal / noise);
}

}  // namespace

Quality measure_quality(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded) {
  const std::size_t n = std::min(reference.size(), decoded.size());
  // Mean square of a segment at the silence threshold.
  const double silence = std::pow(32768.0 * std::pow(10.0, kSilenceDbfs / 20.0), 2.0);
  Quality q;
  double signal = 0;
  double noise = 0;
  double segment_sum = 0;
  for (std::size_t begin = 0; begin < n; begin += kSegmentSamples) {
    const std::size_t end = std::min(n, begin + kSegmentSamples);
    double s = 0;
    double e = 0;
    for (std::size_t i = begin; i < end; ++i) {
      const double x = reference[i];
      const double d = static_cast<double>(decoded[i]) - x;
      s += x * x;
      e += d * d;
    }
    signal += s;
    noise += e;
    // Dividing by the real length judges a short last segment fairly. The threshold is 32.768
    // squared, about 1073.7, so s is above zero here and ratio_db cannot return NaN; the infinity
    // of an error-free segment clamps to 35.
    if (s / static_cast<double>(end - begin) >= silence) {
      segment_sum += std::clamp(ratio_db(s, e), kSegmentMinDb, kSegmentMaxDb);
      ++q.segments;
    }
  }
  q.snr_db = ratio_db(signal, noise);
  q.segmental_snr_db =
      q.segments == 0 ? std::numeric_limits<double>::quiet_NaN() : segment_sum / static_cast<double>(q.segments);
  return q;
}

}  // namespace wbmlt::tool
