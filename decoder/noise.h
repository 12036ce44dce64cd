// The decoder's noise source for the run: the words that fill coarsely
// coded regions.
#pragma once

#include <array>

#include "basic_op/types.h"

namespace wbmlt {

struct NoiseGenerator {
  std::array<Word16, 4> state{1, 1, 1, 1};
  bool operator==(const NoiseGenerator&) const = default;
};

Word16 next_noise_word(NoiseGenerator& noise);

}  // namespace wbmlt
