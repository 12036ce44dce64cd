#include "encoder/envelope.h"

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "common/frame_layout.h"

namespace wbmlt {
namespace {

// Mantissas of at least 28963 / 16384 (about 2^(1/2) in the 16 leading bits
// of the sum) round the exponent up.
constexpr Word32 kRoundUpMantissa = 28963;

// The quantized log power of one region, before the envelope limits:
// about log2(sum of squares) - 4 - 2 * scale_shift.
Word16 region_power(std::span<const Word16, kCoefsPerRegion> region, Word16 scale_shift) {
  Word32 s = 0;
  move32();
  for (Word16 c : region) s = L_mac0(s, c, c);

  Word16 e = 0;
  move16();
  // Bring the sum below 65536 ...
  for (;;) {
    logic32();
    test();
    if ((s & static_cast<Word32>(0x7FFF0000)) <= 0) break;
    s = L_shr(s, 1);
    e = add(e, 1);
  }
  // ... then above 32767, unless it is 0 (e stops at -16).
  for (;;) {
    test();
    if (L_sub(s, 32767) > 0) break;
    test();
    if (add(e, 15) < 0) break;
    s = L_shl(s, 1);
    e = sub(e, 1);
  }
  s = L_shr(s, 1);
  test();
  if (L_sub(s, kRoundUpMantissa) >= 0) e = add(e, 1);

  return extract_l(L_sub(L_add(35, L_sub(e, L_shl(L_deposit_l(scale_shift), 1))), 24));
}

}  // namespace

Word16 measure_envelope(ConstFrameSpan coefficients, Word16 scale_shift, EnvelopeCode& envelope,
                        std::span<Word16, kNumRegions> region_power_index) {
  for (int i = 0; i < kNumRegions; ++i) {
    region_power_index[i] =
        region_power(coefficients.subspan(i * kCoefsPerRegion).first<kCoefsPerRegion>(), scale_shift);
  }

  // No region may lie more than 11 below its upper neighbour: the limit
  // propagates down from region 13.
  for (int i = kNumRegions - 2; i >= 0; --i) {
    const Word16 t = sub(region_power_index[i + 1], kMaxPowerDiff);
    test();
    if (sub(region_power_index[i], t) < 0) {
      region_power_index[i] = t;
      move16();
    }
  }

  // The ranges the frame can carry; region 0's field holds index + 7 in 1..31.
  const Word16 region0_min = sub(1, kRegion0PowerOffset);
  const Word16 max_index = sub(31, kRegion0PowerOffset);
  const Word16 other_min = sub(-8, kRegion0PowerOffset);
  test();
  if (sub(region_power_index[0], region0_min) < 0) {
    region_power_index[0] = region0_min;
    move16();
  }
  test();
  if (sub(region_power_index[0], max_index) > 0) {
    region_power_index[0] = max_index;
    move16();
  }
  for (int i = 1; i < kNumRegions; ++i) {
    test();
    if (sub(region_power_index[i], other_min) < 0) {
      region_power_index[i] = other_min;
      move16();
    }
    test();
    if (sub(region_power_index[i], max_index) > 0) {
      region_power_index[i] = max_index;
      move16();
    }
  }

  Word16 envelope_bits = kRegion0PowerBits;
  envelope.lengths[0] = kRegion0PowerBits;
  move16();
  move16();
  envelope.words[0] = add(region_power_index[0], kRegion0PowerOffset);

  // Differences below -12 cannot be sent: such a region is raised to its
  // predecessor minus 12, the value the decoder will reconstruct.
  for (int i = 1; i < kNumRegions; ++i) {
    Word16 d = sub(region_power_index[i], region_power_index[i - 1]);
    test();
    if (sub(d, kMinPowerDiff) < 0) {
      d = kMinPowerDiff;
      move16();
    }
    const Word16 symbol = sub(d, kMinPowerDiff);
    region_power_index[i] = add(add(region_power_index[i - 1], symbol), -kPowerDiffOffset);
    const Word16 length = power_diff_code_lengths[i][symbol];
    envelope_bits = add(envelope_bits, length);
    envelope.lengths[i] = length;
    envelope.words[i] = power_diff_code_words[i][symbol];
    move16();
    move16();
  }
  return envelope_bits;
}

}  // namespace wbmlt
