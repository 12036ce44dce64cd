#include "encoder/quantize.h"

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "encoder/encoder_tables.h"

namespace wbmlt {

Word16 quantize_region(Word16 category, Word16 power_index,
                       std::span<const Word16, kCoefsPerRegion> coefficients,
                       std::span<UWord32, kStoreWordsPerRegion> store, Word16* vector_indices) {
  const int per_vector = coefs_per_vector[category];
  const int vectors = vectors_per_region[category];
  const Word16 top = top_level[category];
  const Word16 radix = add(top, 1);
  const Word16 offset = rounding_offset[category];
  const Word16* const code_lengths = vector_code_lengths[category];
  const Word16* const code_words = vector_code_words[category];

  // Step size and region RMS in one factor, rounded, and truncated to 16
  // bits: in the finest categories at low power indices the product does
  // not fit and the multiplier wraps (27129, -11, -19202, ...).
  Word16 multiplier = extract_l(L_shr(
      L_add(L_shr(L_mult(step_reciprocal[category], rms_reciprocal[power_index]), 1), 4096), 13));
  // A multiplier that wrapped negative gives every coefficient a magnitude
  // of 0 or below; magnitudes below 0 count as 0 (no sign bit, not
  // non-zero), which is exactly what a multiplier of 0 gives.
  test();
  if (multiplier < 0) {
    multiplier = 0;
    move16();
  }

  UWord32 word = 0;
  Word16 free = 32;
  Word16 bits = 0;
  int position = 0;
  move32();
  move16();
  move16();

  const Word16* x = coefficients.data();
  for (int v = 0; v < vectors; ++v) {
    Word16 index = 0;
    Word16 signs = 0;
    Word16 nonzero = 0;
    move16();
    move16();
    move16();
    for (int j = 0; j < per_vector; ++j, ++x) {
      Word16 k = abs_s(*x);
      k = extract_l(L_shr(L_add(L_shr(L_mult(k, multiplier), 1), offset), 15));
      test();
      if (k != 0) {
        nonzero = add(nonzero, 1);
        signs = shl(signs, 1);
        test();
        if (*x > 0) signs = add(signs, 1);
        // A magnitude above top_level keeps its sign bit and is coded as
        // top_level.
        test();
        if (sub(k, top) > 0) {
          k = top;
          move16();
        }
      }
      index = add(extract_l(L_shr(L_mult(index, radix), 1)), k);
    }

    // Recording for statistics only; not part of the coding work.
    if (vector_indices != nullptr) vector_indices[v] = index;
    const UWord32 code = static_cast<UWord16>(code_words[index]);
    const Word16 length = add(code_lengths[index], nonzero);
    bits = add(bits, length);
    // The code word followed by the sign bits, first coefficient first.
    logic32();
    const UWord32 combined =
        static_cast<UWord32>(L_add(static_cast<Word32>(code << nonzero), L_deposit_l(signs)));

    const Word16 room = sub(free, length);
    test();
    logic32();
    if (room >= 0) {
      word = static_cast<UWord32>(
          L_add(static_cast<Word32>(word), static_cast<Word32>(combined << room)));
      free = room;
      move16();
    } else {
      const Word16 spill = negate(room);
      word = static_cast<UWord32>(
          L_add(static_cast<Word32>(word), L_shr(static_cast<Word32>(combined), spill)));
      store[position++] = word;
      move32();
      free = sub(32, spill);
      // The bits shifted out at the top were stored already.
      word = combined << free;
    }
  }
  store[position] = word;
  move32();
  return bits;
}

}  // namespace wbmlt
