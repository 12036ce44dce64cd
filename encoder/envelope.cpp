#include "encoder/envelope.h"

#include <array>
#include <bit>
#include <cstdint>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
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

Word16 measure_envelope_operators(ConstFrameSpan coefficients, Word16 scale_shift, EnvelopeCode& envelope,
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

  return code_envelope(region_power_index, envelope);
}

// A region's sum of squares only grows, so the saturating L_mac0 chain is
// the sum limited to kMax32. The normalization loops then take as many steps
// as the sum's bit length says: down to below 65536, then up to above 32767
// (16 steps for a sum of 0). The indices stay within a few dozen of 0, so
// no later operator saturates; every add and sub leaves Overflow at 0, the
// last of them clearing any flag the sum set. The counts follow from the
// steps and branches taken.
struct EnvelopeCounts {
  PathCount down;     // first loop's halvings
  PathCount up;       // second loop's doublings
  PathCount silent;   // regions whose sum was 0 (second loop stops on e)
  PathCount rounded;  // regions whose exponent rounds up
  PathCount moves;    // limits and differences applied
};

Word16 region_power_fast(const Word16* region, int scale_shift, EnvelopeCounts& n) {
  std::int64_t energy = 0;
  for (int i = 0; i < kCoefsPerRegion; ++i) energy += std::int32_t{region[i]} * region[i];
  auto s = static_cast<UWord32>(energy < kMax32 ? energy : kMax32);
  // The loops bring the sum's bit length to 16: the shift is how many steps
  // down (above 0) or up (below 0) they take. A sum of 0 has length 0 and
  // takes the 16 steps up that stop on e; without a branch on the data.
  const int shift = 16 - std::countl_zero(s);
  s = shift >= 0 ? s >> shift : s << -shift;
  n.down += static_cast<UWord32>(shift > 0 ? shift : 0);
  n.up += static_cast<UWord32>(shift < 0 ? -shift : 0);
  n.silent += static_cast<UWord32>(s == 0);
  const bool round_up = (s >> 1) >= static_cast<UWord32>(kRoundUpMantissa);
  n.rounded += static_cast<UWord32>(round_up);
  return static_cast<Word16>(shift + static_cast<int>(round_up) + 35 - 2 * scale_shift - 24);
}

void add_envelope_counts(const EnvelopeCounts& n) {
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  constexpr auto kCoded = kRegions - 1;  // regions with a difference code
  // region_power: the sum, the first loop (its steps and last test), the
  // second loop (its steps; a stop on the mantissa, or on e for a sum of 0),
  // the halving, the round-up test and the index.
  count(Op::L_mac0, kRegions * kCoefsPerRegion);
  count(Op::move32, kRegions);
  count(Op::move16, kRegions);
  count(Op::logic32, n.down + kRegions);
  count(Op::test, n.down + kRegions);
  count(Op::L_shr, n.down + kRegions);
  count(Op::add, n.down + n.up + n.silent + n.rounded);
  count(Op::test, 2 * n.up + kRegions + n.silent);
  count(Op::L_sub, n.up + kRegions);
  count(Op::L_shl, n.up);
  count(Op::sub, n.up);
  count(Op::test, kRegions);
  count(Op::L_sub, kRegions);
  count(Op::L_deposit_l, kRegions);
  count(Op::L_shl, kRegions);
  count(Op::L_sub, 2 * kRegions);
  count(Op::L_add, kRegions);
  count(Op::extract_l, kRegions);
  // The limits: the downward propagation, the three range constants and the
  // two range tests per region.
  count(Op::sub, 2 * kCoded + 3 + 2 * kRegions);
  count(Op::test, kCoded + 2 * kRegions);
  // The codes: region 0's field, then per region the difference, its lower
  // limit, the symbol, the rebuilt index and the bit count.
  count(Op::move16, 2 + 2 * kCoded + n.moves);
  count(Op::add, 1 + 3 * kCoded);
  count(Op::sub, 3 * kCoded);
  count(Op::test, kCoded);
}

Word16 measure_envelope_fast(ConstFrameSpan coefficients, Word16 scale_shift, EnvelopeCode& envelope,
                             std::span<Word16, kNumRegions> region_power_index) {
  EnvelopeCounts n;
  std::array<int, kNumRegions> p;
  for (int i = 0; i < kNumRegions; ++i) {
    p[static_cast<std::size_t>(i)] = region_power_fast(coefficients.data() + i * kCoefsPerRegion, scale_shift, n);
  }
  for (int i = kNumRegions - 2; i >= 0; --i) {
    const auto r = static_cast<std::size_t>(i);
    const int t = p[r + 1] - kMaxPowerDiff;
    n.moves += p[r] < t;
    p[r] = p[r] < t ? t : p[r];
  }
  const int region0_min = 1 - kRegion0PowerOffset;
  const int max_index = 31 - kRegion0PowerOffset;
  const int other_min = -8 - kRegion0PowerOffset;
  for (std::size_t r = 0; r < kNumRegions; ++r) {
    const int lo = r == 0 ? region0_min : other_min;
    n.moves += (p[r] < lo) + (p[r] > max_index);
    p[r] = p[r] < lo ? lo : (p[r] > max_index ? max_index : p[r]);
  }
  int bits = kRegion0PowerBits;
  envelope.lengths[0] = kRegion0PowerBits;
  envelope.words[0] = static_cast<Word16>(p[0] + kRegion0PowerOffset);
  for (std::size_t r = 1; r < kNumRegions; ++r) {
    int d = p[r] - p[r - 1];
    n.moves += d < kMinPowerDiff;
    d = d < kMinPowerDiff ? kMinPowerDiff : d;
    const int symbol = d - kMinPowerDiff;
    p[r] = p[r - 1] + symbol - kPowerDiffOffset;
    const Word16 length = power_diff_code_lengths[r][static_cast<std::size_t>(symbol)];
    bits += length;
    envelope.lengths[r] = length;
    envelope.words[r] = power_diff_code_words[r][static_cast<std::size_t>(symbol)];
  }
  for (std::size_t r = 0; r < kNumRegions; ++r) region_power_index[r] = static_cast<Word16>(p[r]);
  add_envelope_counts(n);
  Overflow = 0;
  return static_cast<Word16>(bits);
}

}  // namespace

Word16 code_envelope(std::span<Word16, kNumRegions> region_power_index, EnvelopeCode& envelope) {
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

Word16 measure_envelope(ConstFrameSpan coefficients, Word16 scale_shift, EnvelopeCode& envelope,
                        std::span<Word16, kNumRegions> region_power_index, Path path) {
  if (path == Path::fast)
    return run_fast<measure_envelope_fast>(coefficients, scale_shift, envelope, region_power_index);
  return measure_envelope_operators(coefficients, scale_shift, envelope, region_power_index);
}

}  // namespace wbmlt
