#include "mlt/synthesis.h"

#include <array>

#include "basic_op/basic_op.h"
#include "mlt/dct4.h"
#include "mlt/dct4_tables.h"

namespace wbmlt {

void descale_and_overlap(FrameSpan time_values, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                         Word16 scale_shift) {
  const auto& w = synthesis_window;
  const auto& t = time_values;
  const auto& old = overlap_samples;

  test();
  if (scale_shift > 0) {
    for (int i = 0; i < kFrameSize; ++i) t[i] = shr(t[i], scale_shift);
  } else {
    test();
    if (scale_shift < 0) {
      const Word16 up = negate(scale_shift);
      for (int i = 0; i < kFrameSize; ++i) t[i] = shl(t[i], up);
    }
  }

  // The first half of the time values, mirrored, completes the kept half of
  // the previous frame; the factor 4 restores unit gain.
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[m], t[159 - m]);
    acc = L_mac(acc, w[319 - m], old[m]);
    output[m] = round(L_shl(acc, 2));
  }
  for (int m = 0; m < kHalfFrame; ++m) {
    Word32 acc = L_mac(0, w[160 + m], t[m]);
    acc = L_mac(acc, negate(w[159 - m]), old[159 - m]);
    output[160 + m] = round(L_shl(acc, 2));
  }
  // The second half waits, unwindowed, for the next frame.
  for (int m = 0; m < kHalfFrame; ++m) {
    old[m] = t[160 + m];
    move16();
  }
}

void synthesize_frame(ConstFrameSpan coefficients, std::span<Word16, kHalfFrame> overlap_samples, FrameSpan output,
                      Word16 scale_shift) {
  std::array<Word16, kFrameSize> time_values;
  dct4_synthesis(coefficients, time_values);
  descale_and_overlap(time_values, overlap_samples, output, scale_shift);
}

}  // namespace wbmlt
