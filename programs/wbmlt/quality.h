// How close the decoded audio is to the codec's input, measured as the two
// stream by.
#pragma once

#include <cstdint>
#include <span>

namespace wbmlt::tool {

struct Quality {
  double snr_db = 0;            // +inf for identical signals, NaN for a silent reference
  double segmental_snr_db = 0;  // NaN when no segment is loud enough
  std::uint64_t segments = 0;   // segments that went into segmental_snr_db
};

// The segments of the segmental SNR are 320 samples (20 ms at 16 kHz); each
// one's SNR is clamped to -10..35 dB, and segments whose reference is below
// -60 dB of full scale (silence) are left out.
inline constexpr int kSegmentSamples = 320;
inline constexpr double kSegmentMinDb = -10.0;
inline constexpr double kSegmentMaxDb = 35.0;
inline constexpr double kSilenceDbfs = -60.0;

// Takes time-aligned reference and decoded audio in pieces of any size.
class QualityMeter {
 public:
  // reference and decoded have the same length.
  void add(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded);
  // The measures of everything added; a last partial segment counts.
  [[nodiscard]] Quality result() const;

 private:
  void close_segment(double& segment_sum, std::uint64_t& segments) const;

  double signal_ = 0;
  double noise_ = 0;
  double segment_sum_ = 0;
  std::uint64_t segments_ = 0;
  // The segment being filled.
  double segment_signal_ = 0;
  double segment_noise_ = 0;
  int segment_fill_ = 0;
};

// reference and decoded are time-aligned; the shorter length counts.
[[nodiscard]] Quality measure_quality(std::span<const std::int16_t> reference, std::span<const std::int16_t> decoded);

}  // namespace wbmlt::tool
