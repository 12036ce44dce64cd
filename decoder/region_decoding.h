// read_region_coefficients with a choice of how the vector code trees are
// walked. The decoder uses the table walk; tests compare it with the walk
// one bit at a time, which must give the same coefficients, reader state,
// counts and flags.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "decoder/bit_reader.h"

namespace wbmlt {

// table: while at least 16 frame bits are left, each code word is looked up
// by its first bits and its sign bits are taken in one step; near the
// frame's end, and always with bit_by_bit, every bit is read on its own.
enum class TreeWalk { table, bit_by_bit };

void read_region_coefficients_walk(BitReader& reader, NoiseGenerator& noise,
                                   std::span<const Word16, kNumRegions> region_amplitude,
                                   std::span<Word16, kNumRegions> region_category,
                                   std::span<Word16, kFrameSize> coefficients, TreeWalk walk);

}  // namespace wbmlt
