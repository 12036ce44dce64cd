#include "decoder/envelope_decode.h"

#include <array>
#include <cstdint>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/code_tables.h"
#include "common/code_tables_data.h"
#include "common/frame_layout.h"
#include "decoder/decoder_tables.h"

namespace wbmlt {

namespace {

// Only a damaged frame carries indices that place a region outside the
// amplitude table; its position is clamped into the table (such a frame is
// always concealed, so the value read there never reaches the output).
Word16 amplitude_at(Word16 position) {
  test();
  if (position < 0) {
    position = 0;
    move16();
  }
  test();
  if (sub(position, kAmplitudeTableSize - 1) > 0) {
    position = kAmplitudeTableSize - 1;
    move16();
  }
  return region_amplitude_table[position];
}

// The longest power_diff_code word.
constexpr int longest_power_diff_code() {
  int longest = 0;
  for (int r = 1; r < kNumRegions; ++r)
    for (const Word16 length : code_data::power_diff_lengths[static_cast<std::size_t>(r)])
      longest = length > longest ? length : longest;
  return longest;
}
constexpr int kLongestPowerDiffCode = longest_power_diff_code();

// The power_diff_code words of up to kShortCodeBits bits by the first
// kShortCodeBits bits of a window: the word's length times 32 plus its
// symbol, or 0 where the window begins with a longer word. Code words are
// prefix-free: no entry can be set twice (a table that would be is left
// empty, and the static_assert below fails).
constexpr int kShortCodeBits = 6;
using ShortCodeTable = std::array<std::array<std::uint8_t, 1u << kShortCodeBits>, kNumRegions>;
static_assert(kNumPowerDiffSymbols <= 32 && kShortCodeBits < 8);
constexpr ShortCodeTable short_code_table() {
  ShortCodeTable table{};
  for (std::size_t r = 1; r < kNumRegions; ++r) {
    for (std::size_t symbol = 0; symbol < kNumPowerDiffSymbols; ++symbol) {
      const int length = code_data::power_diff_lengths[r][symbol];
      if (length > kShortCodeBits) continue;
      const unsigned word = code_data::power_diff_words[r][symbol];
      const unsigned free_bits = static_cast<unsigned>(kShortCodeBits - length);
      for (unsigned tail = 0; tail < (1u << free_bits); ++tail) {
        auto& entry = table[r][(word << free_bits) | tail];
        if (entry != 0) return ShortCodeTable{};
        entry = static_cast<std::uint8_t>(length * 32 + static_cast<int>(symbol));
      }
    }
  }
  return table;
}
constexpr ShortCodeTable kShortCodes = short_code_table();
static_assert(
    [] {
      for (std::size_t r = 1; r < kNumRegions; ++r) {
        int set = 0;
        for (const std::uint8_t e : kShortCodes[r]) set += e != 0;
        if (set == 0) return false;
      }
      return true;
    }(),
    "two power_diff_code words share their first bits");

// Region r's power_diff_code word, walked bit by bit.
Word16 read_power_diff_operators(BitReader& reader, int r) {
  Word16 node = 0;
  move16();
  do {
    read_bit(reader);
    node = power_diff_tree[r][node][reader.last_bit];
    move16();
    reader.frame_bits_left = sub(reader.frame_bits_left, 1);
    test();
  } while (node > 0);
  return negate(node);
}

void read_envelope_operators(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
                             std::span<Word16, kNumRegions> region_power_index, Word16& scale_shift) {
  // Region 0: a plain 5-bit field, first bit most significant.
  Word16 v = 0;
  for (int i = 0; i < kRegion0PowerBits; ++i) {
    read_bit(reader);
    v = shl(v, 1);
    v = add(v, reader.last_bit);
  }
  reader.frame_bits_left = sub(reader.frame_bits_left, kRegion0PowerBits);
  region_power_index[0] = sub(v, kRegion0PowerOffset);

  // Regions 1..13: one power_diff_code word each.
  std::array<Word16, kNumRegions> power_diff_index;
  for (int r = 1; r < kNumRegions; ++r) power_diff_index[r] = read_power_diff_operators(reader, r);
  for (int r = 1; r < kNumRegions; ++r) {
    region_power_index[r] = extract_l(L_add(L_add(region_power_index[r - 1], power_diff_index[r]), -kPowerDiffOffset));
  }

  scale_shift = decoded_amplitudes(region_power_index, region_amplitude);
  move16();
}

// decoded_amplitudes in plain arithmetic, for the power indices
// read_envelope gives: region 0's within -kRegion0PowerOffset..31 -
// kRegion0PowerOffset, each later one within the difference's range of the
// one before. Neither the positions nor their comparisons come near the
// 16-bit limits, so only the sum of the amplitudes saturates (a sum of
// values that are not negative: its limit, once reached, stays), and the
// last sub of the operators leaves Overflow at 0. The counts follow from
// the new peaks, the clamped positions and the steps of the shift.
constexpr int kLowestIndex = -kRegion0PowerOffset - (kNumRegions - 1) * kPowerDiffOffset;
constexpr int kHighestIndex = (1 << kRegion0PowerBits) - 1 - kRegion0PowerOffset +
                              (kNumRegions - 1) * (kNumPowerDiffSymbols - 1 - kPowerDiffOffset);
static_assert(kLowestIndex + kAmplitudeTableOffset - 2 > kMin16 + kAmplitudeTableSize &&
              kHighestIndex + kAmplitudeTableOffset + 2 * 9 < kMax16 - 28);

Word16 decoded_amplitudes_fast(std::span<const Word16, kNumRegions> region_power_index,
                               std::span<Word16, kNumRegions> region_amplitude) {
  UWord32 clamped = 0;
  const auto amplitude_at = [&clamped](int position) {
    clamped += static_cast<UWord32>(position < 0) + static_cast<UWord32>(position > kAmplitudeTableSize - 1);
    position = position < 0 ? 0 : (position > kAmplitudeTableSize - 1 ? kAmplitudeTableSize - 1 : position);
    return region_amplitude_table[static_cast<std::size_t>(position)];
  };
  int sum = 0;
  int peak = 0;
  UWord32 new_peaks = 0;
  for (int r = 0; r < kNumRegions; ++r) {
    const int t = region_power_index[static_cast<std::size_t>(r)] + kAmplitudeTableOffset;
    new_peaks += static_cast<UWord32>(t > peak);
    peak = t > peak ? t : peak;
    sum += amplitude_at(t);
    sum = sum > kMax16 ? kMax16 : sum;
  }
  // The operators' loop: per pass the test of the shift, then the two tests
  // and the sub of the sum, the sub of the peak only when the sum is below
  // 8, and a step (sub, shr, sub) unless it ends there.
  int shift = 9;
  UWord32 passes = 0;
  UWord32 peak_subs = 0;
  UWord32 steps = 0;
  for (;;) {
    ++passes;
    if (shift < 0) break;
    peak_subs += static_cast<UWord32>(sum < 8);
    if (sum < 8 && peak <= 28) break;
    --shift;
    sum >>= 1;
    peak -= 2;
    ++steps;
  }
  const int base = 2 * shift + kAmplitudeTableOffset;
  for (int r = 0; r < kNumRegions; ++r) {
    region_amplitude[static_cast<std::size_t>(r)] =
        amplitude_at(region_power_index[static_cast<std::size_t>(r)] + base);
  }
  Overflow = 0;
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  const UWord32 checks = passes - (shift < 0 ? 1u : 0u);  // passes that got past the shift's test
  count(Op::move16, 3 + new_peaks + clamped + kRegions);
  count(Op::L_add, 2 * kRegions);
  count(Op::extract_l, 2 * kRegions);
  count(Op::test, 5 * kRegions + passes + 2 * checks);
  count(Op::sub, 3 * kRegions + checks + peak_subs + 2 * steps);
  count(Op::add, kRegions);
  count(Op::shr, steps);
  return static_cast<Word16>(shift);
}

// The same with each code word found in the next 16 bits looked at ahead
// (by its first bits in kShortCodes, or by walking the same tree), then
// taken at once, while at least 16 frame bits are left (no code word is
// longer, so the bits looked at are the frame's);
// a region nearer the frame's end takes the bit-by-bit walk. Each bit costs
// what it costs the bit-by-bit walk (read_bit's test, sub, shift and mask,
// the node's move, the bit taken off and the loop's test), each frame word
// loaded two moves, each region the node's set-up and the leaf's negate.
// The walk's subs cannot saturate there, so each leaves Overflow at 0, and
// neither can the sums of the indices: region 0's index lies within
// -kRegion0PowerOffset..31 - kRegion0PowerOffset and each difference within
// -kPowerDiffOffset..kNumPowerDiffSymbols - 1 - kPowerDiffOffset.
static_assert(kLongestPowerDiffCode <= 16);
void read_envelope_fast(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
                        std::span<Word16, kNumRegions> region_power_index, Word16& scale_shift) {
  // The words loaded, the bits and the regions the fast loop takes follow
  // from where the reader ends up; the walk near the end counts itself.
  const Word16* const first_word = reader.word_cursor;
  UWord32 unused_loads = 0;
  const auto v = static_cast<Word16>(take_bits(reader, kRegion0PowerBits, unused_loads));
  // read_bit's steps, the shift and add of each bit.
  count(Op::test, kRegion0PowerBits);
  count(Op::sub, kRegion0PowerBits);
  count(Op::shr, kRegion0PowerBits);
  count(Op::logic16, kRegion0PowerBits);
  count(Op::shl, kRegion0PowerBits);
  count(Op::add, kRegion0PowerBits);
  reader.frame_bits_left = sub(reader.frame_bits_left, kRegion0PowerBits);
  region_power_index[0] = sub(v, kRegion0PowerOffset);

  std::array<Word16, kNumRegions> power_diff_index;
  const Word16 left_before = reader.frame_bits_left;
  int r = 1;
  for (; r < kNumRegions && reader.frame_bits_left >= 16; ++r) {
    const unsigned window = peek_16_bits(reader);
    const unsigned short_code = kShortCodes[static_cast<std::size_t>(r)][window >> (16 - kShortCodeBits)];
    int length = static_cast<int>(short_code >> 5);
    int symbol = static_cast<int>(short_code & 31u);
    if (short_code == 0) {
      // A longer word: the tree, from its root.
      const auto& tree = power_diff_tree[r];
      int node = 0;
      do {
        node = tree[static_cast<std::size_t>(node)][(window >> (15 - length)) & 1u];
        ++length;
      } while (node > 0);
      symbol = -node;
    }
    take_bits(reader, length, unused_loads);
    reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - length);
    Overflow = 0;
    power_diff_index[r] = static_cast<Word16>(symbol);
  }
  const auto walked_bits = static_cast<UWord32>(left_before - reader.frame_bits_left);
  const auto walked_regions = static_cast<UWord32>(r - 1);
  const auto loads = static_cast<UWord32>(reader.word_cursor - first_word);
  for (; r < kNumRegions; ++r) power_diff_index[r] = read_power_diff_operators(reader, r);
  count(Op::test, 2 * walked_bits);
  count(Op::sub, 2 * walked_bits);
  count(Op::shr, walked_bits);
  count(Op::logic16, walked_bits);
  count(Op::move16, walked_bits + walked_regions + 2 * loads);
  count(Op::negate, walked_regions);

  for (int k = 1; k < kNumRegions; ++k) {
    region_power_index[k] = static_cast<Word16>(region_power_index[k - 1] + power_diff_index[k] - kPowerDiffOffset);
  }
  count(Op::L_add, 2 * (kNumRegions - 1));
  count(Op::extract_l, kNumRegions - 1);

  scale_shift = decoded_amplitudes_fast(region_power_index, region_amplitude);
  move16();
}

}  // namespace

void read_envelope(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
                   std::span<Word16, kNumRegions> region_power_index, Word16& scale_shift, Path path) {
  if (path == Path::fast) {
    run_fast<read_envelope_fast>(reader, region_amplitude, region_power_index, scale_shift);
  } else {
    read_envelope_operators(reader, region_amplitude, region_power_index, scale_shift);
  }
}

Word16 decoded_amplitudes(std::span<const Word16, kNumRegions> region_power_index,
                          std::span<Word16, kNumRegions> region_amplitude) {
  // Scale shift: halve the frame until the summed amplitudes are small and
  // the loudest region sits low enough in the table.
  Word16 sum = 0;
  Word16 peak = 0;
  move16();
  move16();
  for (int r = 0; r < kNumRegions; ++r) {
    const Word16 t = extract_l(L_add(region_power_index[r], kAmplitudeTableOffset));
    test();
    if (sub(t, peak) > 0) {
      peak = t;
      move16();
    }
    sum = add(sum, amplitude_at(t));
  }
  Word16 shift = 9;
  move16();
  for (;;) {
    test();
    if (shift < 0) break;
    test();
    test();
    if (sub(sum, 8) < 0 && sub(peak, 28) <= 0) break;
    shift = sub(shift, 1);
    sum = shr(sum, 1);
    peak = sub(peak, 2);
  }
  // Amplitudes in the scaled coefficient domain.
  const Word16 base = static_cast<Word16>(2 * shift + kAmplitudeTableOffset);
  for (int r = 0; r < kNumRegions; ++r) {
    const Word16 p = extract_l(L_add(region_power_index[r], base));
    region_amplitude[r] = amplitude_at(p);
    move16();
  }
  return shift;
}

}  // namespace wbmlt
