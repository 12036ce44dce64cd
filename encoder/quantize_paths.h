// quantize_region with a choice of arithmetic for the coefficient loop. The
// encoder uses plain integer arithmetic, which gives the operators' results,
// counts and flags (the loop provably never saturates); tests compare it
// with the operators.
#pragma once

#include <span>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "encoder/quantize.h"

namespace wbmlt {

enum class QuantizePath { plain, operators };

Word16 quantize_region_path(Word16 category, Word16 power_index, std::span<const Word16, kCoefsPerRegion> coefficients,
                            std::span<UWord32, kStoreWordsPerRegion> store, Word16* vector_indices, QuantizePath path);

}  // namespace wbmlt
