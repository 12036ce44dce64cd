// The tuned encoder's perceptual weights: how much the error of each coded
// MLT coefficient of a frame is heard, from a masking model of the frame's
// 640-sample window (integer arithmetic only, so every build weighs alike).
#pragma once

#include <cstdint>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

inline constexpr int kWindowSamples = 2 * kFrameSize;
// Weights lie within 1 .. 2^kWeightBits.
inline constexpr int kWeightBits = 10;

struct MaskingOptions {
  bool perceptual = true;  // false: every coefficient weighs the same (plain squared error)
  bool temporal = true;    // false: one threshold for the whole window instead of one per quarter
  // How much plain squared error relative to the frame's energy counts beside
  // the weighted error (Q8): it keeps the waveform, which the segmental SNR
  // measures.
  int plain_weight_q8 = 4096;
};

// window: the previous frame's 320 samples, then this frame's (what the
// transform windows); coefficients: the frame's MLT coefficients as the
// analysis left them (scaled by 2^scale_shift), whose energy scales the plain
// error. Writes the weight of each of the 280 coded coefficients.
void perceptual_weights(std::span<const Word16, kWindowSamples> window, Word16 scale_shift, ConstFrameSpan coefficients,
                        const MaskingOptions& options, std::span<std::int32_t, kCodedCoefs> weight);

}  // namespace wbmlt
