// The formulas behind the transform's constant tables, in double precision.
// tools/make_mlt_tables prints the tables from them, and the mlt tests
// recompute every committed entry from them.
#pragma once

#include <cmath>
#include <numbers>

namespace wbmlt::support {

// Gains of the 10x10 cores, in Q15 units.
inline constexpr double kAnalysisCoreScale = 32768.0 * 0.32;  // 10485.76
inline constexpr double kSynthesisCoreScale = 32768.0 * 0.9;  // 29491.2
// Gains of the rotation stages: the analysis side's five stages together
// give 0.625; the synthesis side's value is doubled again when rounded.
inline double analysis_rotation_scale() { return 32768.0 * std::pow(0.625, 0.2); }
inline constexpr double kSynthesisRotationScale = 18427.0;
// Peaks of the two sine windows.
inline constexpr double kAnalysisWindowPeak = 18318.0;
inline constexpr double kSynthesisWindowPeak = 18095.7185;

// Unrounded entry M[i][k] of a core matrix with scale k_scale.
inline double core_entry(double k_scale, int i, int k) {
  return k_scale * std::cos(std::numbers::pi * (2 * i + 1) * (2 * k + 1) / 40.0);
}

// Unrounded cosine and sine of pair j of the rotation table for block length n.
inline double rotation_cos(double scale, int n, int j) {
  return scale * std::cos(std::numbers::pi * (2 * j + 1) / (4.0 * n));
}
inline double rotation_sin(double scale, int n, int j) {
  return scale * std::sin(std::numbers::pi * (2 * j + 1) / (4.0 * n));
}

// Untruncated window value n (0..319) of a sine window with the given peak.
inline double window_entry(double peak, int n) { return peak * std::sin((n + 0.5) * std::numbers::pi / 640.0); }

}  // namespace wbmlt::support
