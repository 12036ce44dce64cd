// The decoder's noise source for the run: the words that fill coarsely
// coded regions.
#pragma once

#include <array>

#include "basic_op/basic_op.h"
#include "basic_op/types.h"

namespace wbmlt {

struct NoiseGenerator {
  std::array<Word16, 4> state{1, 1, 1, 1};
  bool operator==(const NoiseGenerator&) const = default;
};

// The next word. Inline: it runs twice for every region filled with noise.
inline Word16 next_noise_word(NoiseGenerator& noise) {
  auto& s = noise.state;
  // The newest and the oldest word, wrapped to 16 bits; a negative sum is
  // moved one step towards zero.
  Word16 t = extract_l(L_add(s[0], s[3]));
  test();
  if (t < 0) {
    t = add(t, 1);
  }
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = t;
  move16();
  move16();
  move16();
  move16();
  return t;
}

}  // namespace wbmlt
