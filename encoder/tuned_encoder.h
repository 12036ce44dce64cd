// The tuned frame encoder. Its frames follow the same layout as
// encode_frame's, so every decoder reads them, but it chooses by analysis by
// synthesis: for the envelope, the rate_control_index and every vector index
// it weighs the error of the frame as the decoder will rebuild it, with
// weights from a masking model (encoder/masking.h), and spends the frame's
// bits where they lower that error most. Its region codes always fit the
// frame: no frame is ever cut.
//
// Integer arithmetic only: every build gives the same bits.
#pragma once

#include <memory>
#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/masking.h"

namespace wbmlt {

// Which of the tuned encoder's choices are made; all on by default. The
// measuring tools turn single ones off to see what each contributes.
struct TunedChoices {
  MaskingOptions masking;
  bool rate_control_search = true;  // the index by weighted error (else the reference search's index)
  int nudge_passes = 1;             // passes of single-region envelope nudges (0: the measured envelope)
  // How many rate_control_indices on each side of the best so far a nudge is
  // tried at; -1: 2 up to 320 bits a frame (16000 bit/s), 1 above.
  int nudge_index_reach = -1;
};

// Working memory of the tuned encoder, reused from frame to frame so that
// coding a frame allocates nothing. It carries nothing from one frame to the
// next.
struct TunedScratch;
struct TunedScratchDeleter {
  void operator()(TunedScratch* scratch) const noexcept;
};
using TunedScratchPtr = std::unique_ptr<TunedScratch, TunedScratchDeleter>;
TunedScratchPtr make_tuned_scratch();

// window: the frame's 640 input samples (the previous frame's 320, then
// this frame's), whose transform coefficients and scale_shift come from
// analyze_frame. Writes the first number_of_bits_per_frame / 16 words of
// output. The coefficients are read only. Returns the bits the frame's codes
// take (envelope, rate control field and region codes), never more than
// number_of_bits_per_frame.
int encode_frame_tuned(Word16 number_of_bits_per_frame, std::span<const Word16, 2 * kFrameSize> window,
                       ConstFrameSpan coefficients, Word16 scale_shift, std::span<Word16, kMaxWordsPerFrame> output,
                       TunedScratch& scratch, const TunedChoices& choices = {});

}  // namespace wbmlt
