#include "decoder/coefficients.h"

#include <array>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "decoder/decoder_tables.h"

namespace wbmlt {

namespace {

inline constexpr Word16 kNoiseCategory = 7;
inline constexpr int kNoiseBitsPerWord = kCoefsPerRegion / 2;  // each noise word covers half a region

// Fills the zero coefficients of a region with +-level (only_zeros) or every
// coefficient; one noise word per half region, its bits used from bit 0 up.
void fill_noise(NoiseGenerator& noise, Word16 level, std::span<Word16, kCoefsPerRegion> region,
                bool only_zeros) {
  const Word16 minus = negate(level);
  for (int half = 0; half < 2; ++half) {
    Word16 w = next_noise_word(noise);
    for (int i = half * kNoiseBitsPerWord; i < (half + 1) * kNoiseBitsPerWord; ++i) {
      if (only_zeros) {
        test();
        if (region[i] != 0) continue;
      }
      logic16();
      test();
      region[i] = (w & 1) == 0 ? minus : level;
      move16();
      w = shr(w, 1);
    }
  }
}

// Decodes the vectors of one region of category 0..6 into region. Returns
// false when the bits ran out: before a code word, or when a code word's sign
// bits do not fit into the frame (the code word's bits stay consumed).
bool decode_region(BitReader& reader, Word16 category, Word16 amplitude,
                   std::span<Word16, kCoefsPerRegion> region) {
  const TreeNode* const tree = vector_tree[category];
  const auto& levels = reconstruction_levels[category];
  const int n = coefs_per_vector[category];
  std::array<Word16, kMaxCoefsPerVector> k;
  int position = 0;
  for (int v = 0; v < vectors_per_region[category]; ++v) {
    Word16 node = 0;
    move16();
    do {
      test();
      if (reader.frame_bits_left <= 0) return false;
      read_bit(reader);
      node = tree[node][reader.last_bit];
      move16();
      reader.frame_bits_left = sub(reader.frame_bits_left, 1);
      test();
    } while (node > 0);

    const Word16 count = expand_vector_index(negate(node), k, category);
    test();
    if (sub(reader.frame_bits_left, count) < 0) return false;

    Word16 sign_word = 0;
    Word16 mask = 0;
    move16();
    move16();
    test();
    if (count != 0) {
      for (int i = 0; i < count; ++i) {
        read_bit(reader);
        sign_word = shl(sign_word, 1);
        sign_word = add(sign_word, reader.last_bit);
        reader.frame_bits_left = sub(reader.frame_bits_left, 1);
      }
      mask = shl(1, sub(count, 1));  // the first sign read
    }

    // The mask moves on only past values that are not 0: a magnitude that
    // reconstructs to 0 at a small amplitude passes its sign bit on.
    for (int j = 0; j < n; ++j) {
      Word16 value = extract_l(L_shr(L_mult0(amplitude, levels[k[j]]), 12));
      test();
      if (value != 0) {
        logic16();
        test();
        if ((sign_word & mask) == 0) value = negate(value);
        mask = shr(mask, 1);
      }
      region[position] = value;
      move16();
      ++position;
    }
  }
  return true;
}

}  // namespace

Word16 expand_vector_index(Word16 index, std::span<Word16, kMaxCoefsPerVector> k, Word16 category) {
  const Word16 base = add(top_level[category], 1);
  Word16 rest = index;
  Word16 count = 0;
  move16();
  move16();
  for (int j = coefs_per_vector[category] - 1; j >= 0; --j) {
    const Word16 q = mult(rest, level_reciprocal[category]);
    k[j] = sub(rest, extract_l(L_mult0(q, base)));
    rest = q;
    move16();
    test();
    if (k[j] != 0) count = add(count, 1);
  }
  return count;
}

void read_region_coefficients(BitReader& reader, NoiseGenerator& noise,
                              std::span<const Word16, kNumRegions> region_amplitude,
                              std::span<Word16, kNumRegions> region_category,
                              std::span<Word16, kFrameSize> coefficients) {
  bool bits_exhausted = false;
  for (int r = 0; r < kNumRegions; ++r) {
    Word16 category = region_category[r];
    const Word16 amplitude = region_amplitude[r];
    move16();
    move16();
    const auto region = coefficients.subspan(static_cast<std::size_t>(r * kCoefsPerRegion))
                            .first<kCoefsPerRegion>();

    test();
    if (sub(category, kNoiseCategory) < 0) {
      test();
      if (!decode_region(reader, category, amplitude, region)) {
        bits_exhausted = true;
        // This region and every later one become noise; no further bit is read.
        for (int later = r + 1; later < kNumRegions; ++later) {
          region_category[later] = kNoiseCategory;
          move16();
        }
        category = kNoiseCategory;
        move16();
      }
    }

    test();
    test();
    if (sub(category, 5) == 0 || sub(category, 6) == 0) {
      fill_noise(noise, mult(amplitude, noise_fill_factors[category]), region, true);
    }
    test();
    if (sub(category, kNoiseCategory) == 0) {
      fill_noise(noise, mult(amplitude, noise_fill_factors[kNoiseCategory]), region, false);
    }
  }
  // The mark of running out, read by the frame check.
  test();
  if (bits_exhausted) reader.frame_bits_left = sub(reader.frame_bits_left, 1);
}

}  // namespace wbmlt
