// A whole frame shifted by a signed number of places with the basic
// operators: the analysis raises its folded values by 2^scale_shift, the
// synthesis takes the same factor off again.
#pragma once

#include "basic_op/basic_op.h"
#include "common/codec_params.h"

namespace wbmlt {

using ShiftOperator = Word16 (*)(Word16, Word16) noexcept;

// Every value through positive(v, shift) for a shift above 0, through
// negative(v, -shift) for one below 0; a shift of 0 leaves them. The tests
// and the negate are counted as written.
template <ShiftOperator positive, ShiftOperator negative>
void shift_frame(FrameSpan values, Word16 shift) {
  test();
  if (shift > 0) {
    for (int i = 0; i < kFrameSize; ++i) values[i] = positive(values[i], shift);
  } else {
    test();
    if (shift < 0) {
      const Word16 n = negate(shift);
      for (int i = 0; i < kFrameSize; ++i) values[i] = negative(values[i], n);
    }
  }
}

}  // namespace wbmlt
