#include "decoder/envelope_decode.h"

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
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

}  // namespace

void read_envelope(BitReader& reader, std::span<Word16, kNumRegions> region_amplitude,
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

  // Regions 1..13: one power_diff_code word each, walked bit by bit.
  std::array<Word16, kNumRegions> power_diff_index;
  for (int r = 1; r < kNumRegions; ++r) {
    Word16 node = 0;
    move16();
    do {
      read_bit(reader);
      node = power_diff_tree[r][node][reader.last_bit];
      move16();
      reader.frame_bits_left = sub(reader.frame_bits_left, 1);
      test();
    } while (node > 0);
    power_diff_index[r] = negate(node);
  }
  for (int r = 1; r < kNumRegions; ++r) {
    region_power_index[r] = extract_l(L_add(L_add(region_power_index[r - 1], power_diff_index[r]), -kPowerDiffOffset));
  }

  scale_shift = decoded_amplitudes(region_power_index, region_amplitude);
  move16();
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
