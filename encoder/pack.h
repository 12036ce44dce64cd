// Frame packing: envelope fields, rate control and region codes into words.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/envelope.h"
#include "encoder/quantize.h"

namespace wbmlt {

// The envelope, the rate_control_index and the region codes in this order,
// cut after number_of_bits_per_frame bits or filled up to them with 1 bits:
// exactly number_of_bits_per_frame / 16 words of output. The fast path packs
// with plain integers (the fields and pieces are disjoint bit fields of a
// word) and adds the operators' counts in bulk.
void pack_frame_bits(const EnvelopeCode& envelope, Word16 rate_control_index, const RegionCodes& region_codes,
                     std::span<Word16, kMaxWordsPerFrame> output, Word16 number_of_bits_per_frame,
                     Path path = Path::fast);

}  // namespace wbmlt
