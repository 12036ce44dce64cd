#include "encoder/quantize.h"

#include <cstdint>
#include <cstring>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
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

// The whole region through the operators.
Word16 quantize_region_operators(Word16 category, Word16 power_index,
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
    quantize_vector_operators(x, per_vector, multiplier, offset, top, radix, index, signs, nonzero);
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

// The step size and RMS factor of a region is the product of two positive
// table entries (no L_mult saturates), halved exactly, rounded and truncated
// to 16 bits; a negative (wrapped) multiplier counts as 0.
static_assert([] {
  for (Word16 s : step_reciprocal)
    if (s <= 0) return false;
  for (Word16 r : rms_reciprocal)
    if (r < 0) return false;
  return true;
}());

// The fields of a QuantizeTally, lowest first: calls, calls whose
// multiplier wrapped negative, code words that spilled into the next store
// word, vectors, then magnitudes not 0, positive ones among them and
// magnitudes above top_level. Each is wide enough for kMaxTalliedCalls calls
// at the most a call adds to it. The last three are the sum of the tally's
// event lanes (see quantize_category), shifted to the top, when the counts
// are added.
struct TallyField {
  int shift;
  int width;
  int most_per_call;
};
inline constexpr TallyField kCallsField{0, 6, 1};
inline constexpr TallyField kWrappedField{6, 6, 1};
inline constexpr TallyField kSpillsField{12, 8, kStoreWordsPerRegion - 1};
inline constexpr TallyField kVectorsField{20, 10, kMaxVectorsPerRegion};
inline constexpr int kEventsShift = 34;
inline constexpr int kEventBits = 10;
inline constexpr TallyField kNonzeroField{kEventsShift, kEventBits, kCoefsPerRegion};
inline constexpr TallyField kPositiveField{kEventsShift + kEventBits, kEventBits, kCoefsPerRegion};
inline constexpr TallyField kLimitedField{kEventsShift + 2 * kEventBits, kEventBits, kCoefsPerRegion};
static_assert([] {
  constexpr std::array fields = {kCallsField,   kWrappedField,  kSpillsField, kVectorsField,
                                 kNonzeroField, kPositiveField, kLimitedField};
  int next = 0;
  for (const TallyField& f : fields) {
    if (f.shift < next || kMaxTalliedCalls * f.most_per_call >= (1 << f.width)) return false;
    next = f.shift + f.width;
  }
  return next <= 64;
}());
// An event lane: a sum over coefficients of 1 (not 0), 1 << 10 (positive)
// and 1 << 20 (above top_level); all lanes together hold at most
// kMaxTalliedCalls * 20 of each, which stays within its 10 bits.
static_assert(3 * kEventBits <= 32);

constexpr UWord32 field_of(std::uint64_t fields, TallyField f) {
  return static_cast<UWord32>((fields >> f.shift) & ((std::uint64_t{1} << f.width) - 1));
}

// One call's fields below the events.
template <int kVectors>
inline std::uint64_t call_fields(bool wrapped, int spills) {
  constexpr std::uint64_t kFixed =
      (std::uint64_t{1} << kCallsField.shift) | (static_cast<std::uint64_t>(kVectors) << kVectorsField.shift);
  return kFixed + (static_cast<std::uint64_t>(wrapped) << kWrappedField.shift) +
         (static_cast<std::uint64_t>(spills) << kSpillsField.shift);
}

// Eight coefficients in 32-bit lanes, and their 16-bit samples.
using CoefLanes = std::int32_t __attribute__((vector_size(32)));
using SampleLanes = std::int16_t __attribute__((vector_size(16)));
constexpr int kCoefLanes = 8;
static_assert(std::tuple_size_v<decltype(QuantizeTally::event_lanes)> == kCoefLanes);

// The region in plain arithmetic. With 0 <= multiplier <= 32767, |x| <=
// 32767 and offset < 32768, |x| * multiplier + offset < 2^30: no operator of
// the coefficient loop saturates (L_mult saturates only for -32768
// squared), the magnitude stays below 32768, and index * radix + k below
// 32768 (the largest index is 624). The packing's sums join disjoint bit
// fields and never overflow either, and every add leaves Overflow at 0.
// Branch-free per coefficient, so that the signs and sizes of the data cost
// nothing. The counts follow from the numbers of magnitudes that are not 0,
// of positive ones among them, of magnitudes above top_level and of code
// words that spill into the next store word, which the call adds to its
// tally.
template <int kCategory, bool kWide>
Word16 quantize_category(Word16 power_index, const Word16* x, UWord32* store, Word16* vector_indices,
                         QuantizeTally& tally) {
  constexpr int kPerVector = coefs_per_vector[kCategory];
  constexpr int kVectors = vectors_per_region[kCategory];
  constexpr int kTop = top_level[kCategory];
  constexpr int kRadix = kTop + 1;
  constexpr int kOffset = rounding_offset[kCategory];
  static_assert(kPerVector * kVectors == kCoefsPerRegion);
  const Word16* const code_lengths = vector_code_lengths[kCategory];
  const Word16* const code_words = vector_code_words[kCategory];
  const int product = step_reciprocal[kCategory] * rms_reciprocal[static_cast<std::size_t>(power_index)];
  const auto wrapped = static_cast<Word16>((product + 4096) >> 13);
  const int multiplier = wrapped < 0 ? 0 : wrapped;

  // Every coefficient: its limited magnitude, and whether it is not 0 and
  // positive; for the counts only, the numbers of magnitudes not 0, of
  // positive ones among them and of magnitudes above top_level, in one sum
  // (per lane). kWide: eight lanes at a time in vectors (the region padded
  // with zeros to whole vectors, which quantize to 0 and add no events), as
  // AVX2 runs them; otherwise a plain loop that the compiler vectorizes for
  // its own width (a region is five vectors of four with SSE2).
  constexpr int kPadded = (kCoefsPerRegion + kCoefLanes - 1) / kCoefLanes * kCoefLanes;
  constexpr int kLoopCoefs = kWide ? kPadded : kCoefsPerRegion;
  alignas(32) int k[kLoopCoefs];
  alignas(32) int nonzero[kLoopCoefs];
  alignas(32) int positive[kLoopCoefs];
  CoefLanes events{};
  if constexpr (kWide) {
    Word16 padded[kPadded] = {};
    std::memcpy(padded, x, sizeof(Word16) * kCoefsPerRegion);
    for (int b = 0; b < kPadded / kCoefLanes; ++b) {
      SampleLanes samples;
      std::memcpy(&samples, padded + b * kCoefLanes, sizeof samples);
      const CoefLanes v = __builtin_convertvector(samples, CoefLanes);
      const CoefLanes magnitude = v < 0 ? (v == kMin16 ? kMax16 : -v) : v;
      const CoefLanes q = (magnitude * multiplier + kOffset) >> 15;
      const CoefLanes not_zero = -(q != 0);
      const CoefLanes is_positive = -((v > 0) & (q != 0));
      const CoefLanes above_top = -(q > kTop);
      const CoefLanes limited = q > kTop ? kTop : q;
      std::memcpy(k + b * kCoefLanes, &limited, sizeof limited);
      std::memcpy(nonzero + b * kCoefLanes, &not_zero, sizeof not_zero);
      std::memcpy(positive + b * kCoefLanes, &is_positive, sizeof is_positive);
      events += not_zero + (is_positive << kEventBits) + (above_top << (2 * kEventBits));
    }
  } else {
    UWord32 sum = 0;
    for (int i = 0; i < kCoefsPerRegion; ++i) {
      const int v = x[i];
      const int magnitude = v < 0 ? (v == kMin16 ? kMax16 : -v) : v;
      const int q = (magnitude * multiplier + kOffset) >> 15;
      nonzero[i] = q != 0;
      positive[i] = (v > 0) & (q != 0);
      sum += static_cast<UWord32>(nonzero[i] + (positive[i] << kEventBits) +
                                  (static_cast<int>(q > kTop) << (2 * kEventBits)));
      k[i] = q > kTop ? kTop : q;
    }
    events[0] = static_cast<std::int32_t>(sum);
  }

  // The code words and sign bits go into a 64-bit accumulator whose high
  // half is the store word being filled; a word that fills up is stored and
  // the accumulator moves on by 32 bits.
  std::uint64_t acc = 0;
  int free = 32;
  int bits = 0;
  int position = 0;
  for (int v = 0; v < kVectors; ++v) {
    int index = 0;
    unsigned signs = 0;
    int nz = 0;
    for (int j = v * kPerVector; j < (v + 1) * kPerVector; ++j) {
      index = index * kRadix + k[j];
      // The sign bit of a value that is not 0, first coefficient first.
      signs = (signs << nonzero[j]) | static_cast<unsigned>(positive[j]);
      nz += nonzero[j];
    }
    // Recording for statistics only; not part of the coding work.
    if (vector_indices != nullptr) vector_indices[v] = static_cast<Word16>(index);
    const int length = code_lengths[index] + nz;
    bits += length;
    const std::uint64_t combined = (static_cast<std::uint64_t>(static_cast<UWord16>(code_words[index])) << nz) | signs;
    acc |= combined << (32 + free - length);
    const bool spill = free < length;
    store[position] = static_cast<UWord32>(acc >> 32);
    position += spill;
    acc = spill ? acc << 32 : acc;
    free += spill ? 32 - length : -length;
  }
  store[position] = static_cast<UWord32>(acc >> 32);

  if constexpr (kCountOps) {
    // Every spill moved the store position on by one word.
    tally.fields += call_fields<kVectors>(wrapped < 0, position);
    // The events lane by lane.
    CoefLanes sum;
    std::memcpy(&sum, tally.event_lanes.data(), sizeof sum);
    sum += events;
    std::memcpy(tally.event_lanes.data(), &sum, sizeof sum);
  }
  Overflow = 0;
  return static_cast<Word16>(bits);
}

// The fast path of each category.
template <bool kWide>
Word16 quantize_region_fast(Word16 category, Word16 power_index, const Word16* x, UWord32* store,
                            Word16* vector_indices, QuantizeTally* tally) {
  switch (category) {
    case 0:
      return quantize_category<0, kWide>(power_index, x, store, vector_indices, *tally);
    case 1:
      return quantize_category<1, kWide>(power_index, x, store, vector_indices, *tally);
    case 2:
      return quantize_category<2, kWide>(power_index, x, store, vector_indices, *tally);
    case 3:
      return quantize_category<3, kWide>(power_index, x, store, vector_indices, *tally);
    case 4:
      return quantize_category<4, kWide>(power_index, x, store, vector_indices, *tally);
    case 5:
      return quantize_category<5, kWide>(power_index, x, store, vector_indices, *tally);
    default:
      return quantize_category<6, kWide>(power_index, x, store, vector_indices, *tally);
  }
}

// The wide loop where the fast paths run on AVX2, the plain one elsewhere;
// both give the same bits and counts.
Word16 run_quantizer(Word16 category, Word16 power_index, const Word16* x, UWord32* store, Word16* vector_indices,
                     QuantizeTally* tally) {
  return run_fast_with<quantize_region_fast<false>, quantize_region_fast<true>>(category, power_index, x, store,
                                                                                vector_indices, tally);
}

}  // namespace

Word16 quantize_region(Word16 category, Word16 power_index, std::span<const Word16, kCoefsPerRegion> coefficients,
                       std::span<UWord32, kStoreWordsPerRegion> store, Word16* vector_indices, Path path) {
  if (path == Path::operators)
    return quantize_region_operators(category, power_index, coefficients, store, vector_indices);
  QuantizeTally tally;
  const Word16 bits = run_quantizer(category, power_index, coefficients.data(), store.data(), vector_indices, &tally);
  add_quantize_counts(tally);
  return bits;
}

Word16 quantize_region_tallied(Word16 category, Word16 power_index,
                               std::span<const Word16, kCoefsPerRegion> coefficients,
                               std::span<UWord32, kStoreWordsPerRegion> store, QuantizeTally& tally) {
  return run_quantizer(category, power_index, coefficients.data(), store.data(), nullptr, &tally);
}

// Per call: the multiplier, the set-up, the radix and the last store; per
// coefficient the loop's fixed steps; per vector the code word's packing;
// and the steps that depend on the data.
void add_quantize_counts(const QuantizeTally& tally) {
  if constexpr (!kCountOps) return;
  UWord32 events = 0;
  for (const UWord32 lane : tally.event_lanes) events += lane;
  const std::uint64_t f = tally.fields + (std::uint64_t{events} << kEventsShift);
  const UWord32 calls = field_of(f, kCallsField);
  const UWord32 wrapped = field_of(f, kWrappedField);
  const UWord32 s = field_of(f, kSpillsField);
  const UWord32 vectors = field_of(f, kVectorsField);
  const UWord32 z = field_of(f, kNonzeroField);
  const UWord32 positive = field_of(f, kPositiveField);
  const UWord32 limited = field_of(f, kLimitedField);
  constexpr auto n = static_cast<UWord32>(kCoefsPerRegion);
  count(Op::L_mult, calls * (1 + 2 * n));
  count(Op::L_shr, calls * (2 + 3 * n) + s);
  count(Op::L_add, calls * (1 + n) + 2 * vectors);
  count(Op::extract_l, calls * (1 + 2 * n));
  count(Op::test, calls * (1 + n) + 2 * z + vectors);
  count(Op::move16, wrapped + 2 * calls + limited + 4 * vectors - s);
  count(Op::move32, 2 * calls + s);
  count(Op::add, calls * (1 + n) + z + positive + 2 * vectors);
  count(Op::abs_s, calls * n);
  count(Op::shl, z);
  count(Op::sub, z + vectors + s);
  count(Op::logic32, 2 * vectors);
  count(Op::L_deposit_l, vectors);
  count(Op::negate, s);
}

}  // namespace wbmlt
