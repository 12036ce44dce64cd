// read_region_coefficients with a choice of arithmetic. The decoder uses the
// fast path; tests compare it with the operators, which must give the same
// coefficients, reader state, noise state, counts and flags.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

// fast: while at least 16 frame bits are left, each code word is looked up
// by its first bits (near the frame's end the tree is walked bit by bit), the
// sign bits are taken in one step, and vector indices, reconstruction and
// noise fill run in plain arithmetic with their counts added in bulk.
// operators: every bit read on its own, every step a basic operator.
enum class DecodePath { fast, operators };

void read_region_coefficients_path(BitReader& reader, NoiseGenerator& noise,
                                   std::span<const Word16, kNumRegions> region_amplitude,
                                   std::span<Word16, kNumRegions> region_category,
                                   std::span<Word16, kFrameSize> coefficients, DecodePath path);

}  // namespace wbmlt
