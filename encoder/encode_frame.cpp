#include "encoder/encode_frame.h"

#include <array>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/categorize.h"
#include "common/frame_layout.h"
#include "encoder/envelope.h"
#include "encoder/pack.h"
#include "encoder/quantize.h"
#include "encoder/rate_control.h"

namespace wbmlt {
namespace {

// Regions with a scaled power index above 40 are divided by a power of two,
// which brings the index to 39 (odd) or 40 (even).
constexpr Word16 kLoudIndexBase = 39;

// The envelope as coded: the indices as the decoder rebuilds them.
void record_envelope(FrameTrace& trace, Word16 envelope_bits, std::span<const Word16, kNumRegions> region_power_index) {
  trace.envelope_bits = envelope_bits;
  for (int r = 0; r < kNumRegions; ++r) {
    trace.region_power_index[r] = region_power_index[r];
    trace.power_diff_index[r] =
        r == 0 ? Word16{0}
               : static_cast<Word16>(region_power_index[r] - region_power_index[r - 1] + kNumPowerDiffSymbols / 2);
  }
}

// The regions once their codes are final. The vector indices come from
// coding each region once more in its final category, which gives exactly
// the bits the rate control search left for it.
void record_regions(FrameTrace& trace, std::span<const Word16, kNumRegions> scaled_power_index,
                    ConstFrameSpan coefficients, std::span<const Word16, kNumRegions> region_category,
                    const RegionCodes& codes) {
  for (int r = 0; r < kNumRegions; ++r) {
    trace.region_category[r] = region_category[r];
    trace.region_code_bits[r] = codes.bits[r];
    trace.vector_index[r].fill(0);
    if (region_category[r] < kUncodedCategory) {
      std::array<UWord32, kStoreWordsPerRegion> scratch;
      quantize_region(region_category[r], scaled_power_index[r],
                      coefficients.subspan(r * kCoefsPerRegion).first<kCoefsPerRegion>(), scratch,
                      trace.vector_index[r].data());
    }
  }
}

}  // namespace

namespace {

void scale_loud_regions_operators(std::span<Word16, kNumRegions> indices, FrameSpan coefficients) {
  for (int i = 0; i < kNumRegions; ++i) {
    const Word16 shift = shr(sub(indices[i], kLoudIndexBase), 1);
    test();
    if (shift > 0) {
      const Word16 first = extract_l(L_mult0(static_cast<Word16>(i), kCoefsPerRegion));
      for (int n = 0; n < kCoefsPerRegion; ++n) {
        Word16& c = coefficients[first + n];
        // floor((c + 1/2) / 2^shift)
        c = extract_l(L_shr(L_shr(L_add(L_shl(c, 16), 32768), shift), 16));
      }
      // One index step is a factor 2 in power.
      indices[i] = sub(indices[i], shl(shift, 1));
    }
  }
}

// The same in plain integers: c * 2^16 + 2^15 fits 32 bits, so the shifts
// left and the add never saturate, and the two shifts right are one, of at
// most 31 (beyond that both leave the sign). Twice the shift and the index
// minus it stay in range too, so only the first sub of each region can
// saturate (for an index below -32728), and the last sub sets Overflow.
void scale_loud_regions_fast(std::span<Word16, kNumRegions> indices, FrameSpan coefficients) {
  PathCount loud;
  int overflow = 0;
  for (std::size_t i = 0; i < kNumRegions; ++i) {
    const int shift = clamp16(indices[i] - kLoudIndexBase) >> 1;
    overflow = indices[i] - kLoudIndexBase < kMin16;
    if (shift > 0) {
      const int down = shift + 16 < 31 ? shift + 16 : 31;
      Word16* const c = coefficients.data() + i * kCoefsPerRegion;
      for (int n = 0; n < kCoefsPerRegion; ++n) {
        c[n] = static_cast<Word16>((static_cast<Word32>(static_cast<UWord32>(c[n]) << 16) + 32768) >> down);
      }
      indices[i] = static_cast<Word16>(indices[i] - 2 * shift);
      ++loud;
    }
  }
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  constexpr auto kCoefs = static_cast<UWord32>(kCoefsPerRegion);
  count(Op::shr, kRegions);
  count(Op::sub, kRegions + loud);
  count(Op::test, kRegions);
  count(Op::L_mult0, loud);
  count(Op::extract_l, loud * (1 + kCoefs));
  count(Op::L_shl, loud * kCoefs);
  count(Op::L_add, loud * kCoefs);
  count(Op::L_shr, loud * 2 * kCoefs);
  count(Op::shl, loud);
  Overflow = overflow;
}

}  // namespace

void scale_loud_regions(std::span<Word16, kNumRegions> indices, FrameSpan coefficients, Path path) {
  if (path == Path::operators) {
    scale_loud_regions_operators(indices, coefficients);
  } else {
    run_fast<scale_loud_regions_fast>(indices, coefficients);
  }
}

int encode_frame(Word16 number_of_bits_per_frame, FrameSpan coefficients, Word16 scale_shift,
                 std::span<Word16, kMaxWordsPerFrame> output, FrameTrace* trace) {
  EnvelopeCode envelope;
  std::array<Word16, kNumRegions> power_index;
  std::array<Word16, kNumRegions> region_category;
  std::array<Word16, kNumRateControlOrder> rate_control_order;
  RegionCodes region_codes;
  region_codes.store.fill(0);
  move16();  // rate_control_index
  for (int r = 0; r < kNumRegions; ++r) {
    region_codes.bits[r] = 0;
    move16();
  }

  const Word16 envelope_bits = measure_envelope(coefficients, scale_shift, envelope, power_index);
  if (trace != nullptr) record_envelope(*trace, envelope_bits, power_index);
  const Word16 region_bit_budget = sub(sub(number_of_bits_per_frame, envelope_bits), kRateControlFieldBits);

  // The categorization sees the indices as coded, exactly as the decoder
  // will.
  plan_categories(region_bit_budget, power_index, region_category, rate_control_order);

  // From here on the indices describe the block-scaled coefficients.
  const Word16 offset = add(shl(scale_shift, 1), 24);
  for (int i = 0; i < kNumRegions; ++i) power_index[i] = add(power_index[i], offset);
  scale_loud_regions(power_index, coefficients);

  const Word16 rate_control_index = choose_rate_control(region_bit_budget, coefficients, power_index, region_category,
                                                        rate_control_order, region_codes);
  pack_frame_bits(envelope, rate_control_index, region_codes, output, number_of_bits_per_frame);
  if (trace != nullptr) {
    trace->rate_control_index = rate_control_index;
    record_regions(*trace, power_index, coefficients, region_category, region_codes);
  }
  // Bookkeeping for the caller, not codec arithmetic: not counted.
  int code_bits = envelope_bits + kRateControlFieldBits;
  for (const Word16 bits : region_codes.bits) code_bits += bits;
  return code_bits;
}

}  // namespace wbmlt
