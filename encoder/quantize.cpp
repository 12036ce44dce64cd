#include "encoder/quantize.h"

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "encoder/encoder_tables.h"

namespace wbmlt {

namespace {

// One vector through the basic operators: its index, sign bits and number of
// magnitudes that are not 0.
inline void quantize_vector_operators(const Word16* x, int per_vector, Word16 multiplier, Word16 offset, Word16 top,
                                      Word16 radix, Word16& index, Word16& signs, Word16& nonzero) {
  for (int j = 0; j < per_vector; ++j) {
    Word16 k = abs_s(x[j]);
    k = extract_l(L_shr(L_add(L_shr(L_mult(k, multiplier), 1), offset), 15));
    test();
    if (k != 0) {
      nonzero = add(nonzero, 1);
      signs = shl(signs, 1);
      test();
      if (x[j] > 0) signs = add(signs, 1);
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
}

// The same in plain arithmetic. With 0 <= multiplier <= 32767,
// |x| <= 32767 and offset < 32768, |x| * multiplier + offset < 2^30: no
// operator of the loop saturates (L_mult saturates only for -32768 squared),
// the magnitude stays below 32768, and index * radix + k below 32768 (the
// largest index is 624). The operators' counts follow from three numbers:
// the magnitudes that are not 0, the positive ones among them and the ones
// above top_level.
inline void quantize_vector_fast(const Word16* x, int per_vector, Word16 multiplier, Word16 offset, Word16 top,
                                 Word16 radix, Word16& index, Word16& signs, Word16& nonzero) {
  int idx = 0;
  int sign_bits = 0;
  int nz = 0;
  int positive = 0;
  int limited = 0;
  for (int j = 0; j < per_vector; ++j) {
    const int v = x[j];
    const int magnitude = v < 0 ? (v == kMin16 ? kMax16 : -v) : v;
    int k = (magnitude * multiplier + offset) >> 15;
    const int is_nonzero = k != 0;
    const int is_positive = v > 0;
    nz += is_nonzero;
    sign_bits = is_nonzero != 0 ? (sign_bits << 1) + is_positive : sign_bits;
    positive += is_nonzero & is_positive;
    limited += k > top;
    k = k > top ? top : k;
    idx = idx * radix + k;
  }
  index = static_cast<Word16>(idx);
  signs = static_cast<Word16>(sign_bits);
  nonzero = static_cast<Word16>(nz);
  const auto n = static_cast<UWord32>(per_vector);
  const auto z = static_cast<UWord32>(nz);
  count(Op::abs_s, n);
  count(Op::L_mult, 2 * n);
  count(Op::L_shr, 3 * n);
  count(Op::L_add, n);
  count(Op::extract_l, 2 * n);
  count(Op::test, n + 2 * z);
  count(Op::add, n + z + static_cast<UWord32>(positive));
  count(Op::shl, z);
  count(Op::sub, z);
  count(Op::move16, static_cast<UWord32>(limited));
  // Every add leaves Overflow at 0.
  Overflow = 0;
}

}  // namespace

Word16 quantize_region(Word16 category, Word16 power_index, std::span<const Word16, kCoefsPerRegion> coefficients,
                       std::span<UWord32, kStoreWordsPerRegion> store, Word16* vector_indices, Path path) {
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
  Word16 multiplier =
      extract_l(L_shr(L_add(L_shr(L_mult(step_reciprocal[category], rms_reciprocal[power_index]), 1), 4096), 13));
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
    if (path == Path::fast) {
      quantize_vector_fast(x, per_vector, multiplier, offset, top, radix, index, signs, nonzero);
    } else {
      quantize_vector_operators(x, per_vector, multiplier, offset, top, radix, index, signs, nonzero);
    }
    x += per_vector;

    // Recording for statistics only; not part of the coding work.
    if (vector_indices != nullptr) vector_indices[v] = index;
    const UWord32 code = static_cast<UWord16>(code_words[index]);
    const Word16 length = add(code_lengths[index], nonzero);
    bits = add(bits, length);
    // The code word followed by the sign bits, first coefficient first.
    logic32();
    const UWord32 combined = static_cast<UWord32>(L_add(static_cast<Word32>(code << nonzero), L_deposit_l(signs)));

    const Word16 room = sub(free, length);
    test();
    logic32();
    if (room >= 0) {
      word = static_cast<UWord32>(L_add(static_cast<Word32>(word), static_cast<Word32>(combined << room)));
      free = room;
      move16();
    } else {
      const Word16 spill = negate(room);
      word = static_cast<UWord32>(L_add(static_cast<Word32>(word), L_shr(static_cast<Word32>(combined), spill)));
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
