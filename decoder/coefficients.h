// Coefficient decoding with noise fill.
#pragma once

#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"
#include "decoder/noise.h"

namespace wbmlt {

// Splits a vector index of the category into coefs_per_vector magnitudes
// (first coefficient most significant); returns the number of non-zero ones.
Word16 expand_vector_index(Word16 index, std::span<Word16, kMaxCoefsPerVector> k, Word16 category);

// Rebuilds coefficients 0..279; regions after the one where the bits ran out
// become category 7. The fast path looks each code word up by its first bits
// while at least 16 frame bits are left (near the frame's end it walks the
// tree bit by bit), takes the sign bits in one read, rebuilds vectors and
// noise in plain arithmetic without a branch on the data, and adds the
// operators' counts once per frame.
void read_region_coefficients(BitReader& reader, NoiseGenerator& noise,
                              std::span<const Word16, kNumRegions> region_amplitude,
                              std::span<Word16, kNumRegions> region_category, FrameSpan coefficients,
                              Path path = Path::fast);

}  // namespace wbmlt
