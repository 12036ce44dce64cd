#include "decoder/coefficients.h"

#include <array>
#include <cstdint>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "common/code_tables_data.h"
#include "common/huffman.h"
#include "decoder/decoder_tables.h"
#include "decoder/region_decoding.h"

namespace wbmlt {

namespace {

inline constexpr Word16 kNoiseCategory = 7;
inline constexpr int kNoiseBitsPerWord = kCoefsPerRegion / 2;  // each noise word covers half a region

// Table-driven walk through the vector code trees: the first kFirstBits bits
// of a code word index a table that gives the leaf they end at (with the code
// length) or the node they lead to, from which the walk goes on bit by bit
// in the 16 bits looked ahead. Used while at least 16 frame bits are left,
// so that no code word can run past the frame's end; the bits are consumed
// and counted as the bit-by-bit walk would.
inline constexpr int kFirstBits = 8;
inline constexpr int kLookAhead = 16;  // the longest code word
static_assert(huffman::kMaxCodeLength == kLookAhead);

struct FirstBits {
  Word16 next;  // <= 0: leaf of vector index -next; > 0: the node reached after kFirstBits bits
  Word16 bits;  // bits taken
};
using FirstBitsTable = std::array<FirstBits, 1u << kFirstBits>;

template <std::size_t Nodes>
constexpr FirstBitsTable first_bits_table(const std::array<TreeNode, Nodes>& nodes) {
  FirstBitsTable table{};
  for (unsigned v = 0; v < table.size(); ++v) {
    int node = 0;
    FirstBits entry{0, 0};
    for (int b = kFirstBits - 1; b >= 0; --b) {
      const Word16 next = nodes[static_cast<std::size_t>(node)][(v >> b) & 1u];
      ++entry.bits;
      if (next <= 0) {
        entry.next = next;
        break;
      }
      node = next;
      entry.next = next;
    }
    table[v] = entry;
  }
  return table;
}

// The walk of the fast path on a 16-bit window; returns the leaf entry and
// sets bits to the code length.
template <typename Nodes>
constexpr Word16 table_walk(const FirstBitsTable& first, const Nodes& nodes, unsigned window, int& bits) {
  const FirstBits& e = first[window >> (kLookAhead - kFirstBits)];
  Word16 node = e.next;
  int length = e.bits;
  while (node > 0) {
    node = nodes[static_cast<std::size_t>(node)][(window >> (kLookAhead - 1 - length)) & 1u];
    ++length;
  }
  bits = length;
  return node;
}

// Every code word, followed by any bits, walks to the same leaf with the
// same length through the table as through the tree one bit at a time.
template <std::size_t Nodes, std::size_t N>
constexpr bool table_walk_agrees(const std::array<TreeNode, Nodes>& nodes, const std::array<Word16, N>& lengths,
                                 const std::array<UWord16, N>& words) {
  const FirstBitsTable first = first_bits_table(nodes);
  for (std::size_t s = 0; s < N; ++s) {
    const int length = lengths[s];
    const huffman::Walk reference = huffman::walk(nodes, length, words[s]);
    for (unsigned tail : {0u, 0xFFFFu}) {
      const unsigned window = ((static_cast<unsigned>(words[s]) << (kLookAhead - length)) | (tail >> length)) & 0xFFFFu;
      int bits = 0;
      const Word16 leaf = table_walk(first, nodes, window, bits);
      if (bits != reference.bits || -leaf != reference.symbol) return false;
    }
  }
  return true;
}

template <std::size_t C, std::size_t N>
constexpr FirstBitsTable checked_first_bits(const std::array<Word16, N>& lengths, const std::array<UWord16, N>& words) {
  constexpr auto kNodes = static_cast<std::size_t>(kVectorTreeNodes[C]);
  const auto tree = huffman::build_tree<kNodes>(lengths, words);
  return table_walk_agrees(tree.nodes, lengths, words) ? first_bits_table(tree.nodes) : FirstBitsTable{};
}

namespace data = code_data;
// The trees are rebuilt here from the same code tables by the same builder
// as vector_tree, so node numbers agree; the tests also compare the two walks
// on every code word against vector_tree itself.
// One constant per category keeps each compile-time evaluation small.
constexpr FirstBitsTable kFirstBits0 = checked_first_bits<0>(data::vector_lengths_0, data::vector_words_0);
constexpr FirstBitsTable kFirstBits1 = checked_first_bits<1>(data::vector_lengths_1, data::vector_words_1);
constexpr FirstBitsTable kFirstBits2 = checked_first_bits<2>(data::vector_lengths_2, data::vector_words_2);
constexpr FirstBitsTable kFirstBits3 = checked_first_bits<3>(data::vector_lengths_3, data::vector_words_3);
constexpr FirstBitsTable kFirstBits4 = checked_first_bits<4>(data::vector_lengths_4, data::vector_words_4);
constexpr FirstBitsTable kFirstBits5 = checked_first_bits<5>(data::vector_lengths_5, data::vector_words_5);
constexpr FirstBitsTable kFirstBits6 = checked_first_bits<6>(data::vector_lengths_6, data::vector_words_6);
constexpr bool filled(const FirstBitsTable& t) {
  for (const FirstBits& e : t)
    if (e.bits == 0) return false;
  return true;
}
static_assert(filled(kFirstBits0) && filled(kFirstBits1) && filled(kFirstBits2) && filled(kFirstBits3) &&
                  filled(kFirstBits4) && filled(kFirstBits5) && filled(kFirstBits6),
              "a table walk disagrees with the bit-by-bit walk");
constexpr std::array<const FirstBitsTable*, kNumCodedCategories> vector_first_bits = {
    &kFirstBits0, &kFirstBits1, &kFirstBits2, &kFirstBits3, &kFirstBits4, &kFirstBits5, &kFirstBits6};

// Fills the zero coefficients of a region with +-level (only_zeros) or every
// coefficient; one noise word per half region, its bits used from bit 0 up.
void fill_noise(NoiseGenerator& noise, Word16 level, std::span<Word16, kCoefsPerRegion> region, bool only_zeros,
                DecodePath path) {
  const Word16 minus = negate(level);
  for (int half = 0; half < 2; ++half) {
    Word16 w = next_noise_word(noise);
    if (path == DecodePath::fast) {
      // The same in plain code (the shifts and selections cannot saturate),
      // counted per coefficient filled.
      UWord32 filled = 0;
      for (int i = half * kNoiseBitsPerWord; i < (half + 1) * kNoiseBitsPerWord; ++i) {
        if (only_zeros && region[i] != 0) continue;
        region[i] = (w & 1) == 0 ? minus : level;
        w = static_cast<Word16>(w >> 1);
        ++filled;
      }
      if (only_zeros) count(Op::test, kNoiseBitsPerWord);
      count(Op::logic16, filled);
      count(Op::test, filled);
      count(Op::move16, filled);
      count(Op::shr, filled);
      continue;
    }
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

// The magnitudes of every vector index of every category, computed at
// compile time by expand_vector_index's own steps: q = (rest *
// level_reciprocal) >> 15 is mult of two non-negative values below 32768,
// which never saturates, and the digits need no saturation either.
struct Digits {
  std::array<std::uint8_t, kMaxCoefsPerVector> k{};
  std::uint8_t nonzero = 0;
};
constexpr int kAllVectorIndices = [] {
  int n = 0;
  for (int c : kVectorIndices) n += c;
  return n;
}();
struct DigitTable {
  std::array<Digits, kAllVectorIndices> digits{};
  std::array<int, kNumCodedCategories> first{};  // each category's first entry
};
constexpr DigitTable make_digit_table() {
  DigitTable t;
  int entry = 0;
  for (int c = 0; c < kNumCodedCategories; ++c) {
    const auto cat = static_cast<std::size_t>(c);
    t.first[cat] = entry;
    const int base = top_level[cat] + 1;
    for (int index = 0; index < kVectorIndices[cat]; ++index, ++entry) {
      Digits& d = t.digits[static_cast<std::size_t>(entry)];
      int rest = index;
      for (int j = coefs_per_vector[cat] - 1; j >= 0; --j) {
        const int q = (rest * level_reciprocal[cat]) >> 15;
        const int digit = rest - q * base;
        d.k[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(digit);
        d.nonzero = static_cast<std::uint8_t>(d.nonzero + (digit != 0));
        rest = q;
      }
    }
  }
  return t;
}
constexpr DigitTable vector_digits = make_digit_table();
static_assert(vector_digits.digits[static_cast<std::size_t>(vector_digits.first[3] + 624)].k[0] == 4 &&
              vector_digits.digits[static_cast<std::size_t>(vector_digits.first[3] + 624)].nonzero == 4);

// expand_vector_index from the table, counted like expand_vector_index; its
// last add or sub leaves Overflow at 0.
Word16 expand_vector_index_plain(Word16 index, std::span<Word16, kMaxCoefsPerVector> k, Word16 category) {
  const auto cat = static_cast<std::size_t>(category);
  const Digits& d = vector_digits.digits[static_cast<std::size_t>(vector_digits.first[cat] + index)];
  for (std::size_t j = 0; j < kMaxCoefsPerVector; ++j) k[j] = d.k[j];
  const auto coefs = static_cast<UWord32>(coefs_per_vector[cat]);
  count(Op::add, 1 + static_cast<UWord32>(d.nonzero));
  count(Op::move16, 2 + coefs);
  count(Op::mult, coefs);
  count(Op::sub, coefs);
  count(Op::extract_l, coefs);
  count(Op::L_mult0, coefs);
  count(Op::test, coefs);
  Overflow = 0;
  return d.nonzero;
}

// The reconstruction of one vector in plain code: amplitude times level fits
// 32 bits, and the shifts and negations are exact (negate keeps its one
// saturating case). Counted per coefficient, per value that is not 0 and per
// negated value.
inline void reconstruct_plain(const Word16* k, int n, Word16 amplitude, const Word16* levels, Word16 sign_word,
                              Word16 mask, Word16* out) {
  UWord32 nonzero = 0;
  UWord32 negated = 0;
  for (int j = 0; j < n; ++j) {
    auto value = static_cast<Word16>((amplitude * levels[k[j]]) >> 12);
    if (value != 0) {
      ++nonzero;
      if ((sign_word & mask) == 0) {
        value = value == kMin16 ? kMax16 : static_cast<Word16>(-value);
        ++negated;
      }
      mask = static_cast<Word16>(mask >> 1);
    }
    out[j] = value;
  }
  const auto coefs = static_cast<UWord32>(n);
  count(Op::L_mult0, coefs);
  count(Op::L_shr, coefs);
  count(Op::extract_l, coefs);
  count(Op::test, coefs + nonzero);
  count(Op::move16, coefs);
  count(Op::logic16, nonzero);
  count(Op::shr, nonzero);
  count(Op::negate, negated);
}

// Decodes the vectors of one region of category 0..6 into region. Returns
// false when the bits ran out: before a code word, or when a code word's sign
// bits do not fit into the frame (the code word's bits stay consumed).
bool decode_region(BitReader& reader, Word16 category, Word16 amplitude, std::span<Word16, kCoefsPerRegion> region,
                   DecodePath path) {
  const TreeNode* const tree = vector_tree[category];
  const auto& levels = reconstruction_levels[category];
  const int n = coefs_per_vector[category];
  std::array<Word16, kMaxCoefsPerVector> k;
  int position = 0;
  for (int v = 0; v < vectors_per_region[category]; ++v) {
    Word16 node = 0;
    move16();
    if (path == DecodePath::fast && reader.frame_bits_left >= kLookAhead) {
      int length = 0;
      node = table_walk(*vector_first_bits[static_cast<std::size_t>(category)], tree, peek_16_bits(reader), length);
      read_bits(reader, length);
      // Per bit: the check for bits left, the node move, the bit taken off,
      // the loop test.
      reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - length);
      const auto bits = static_cast<UWord32>(length);
      count(Op::test, 2 * bits);
      count(Op::move16, bits);
      count(Op::sub, bits);
    } else {
      do {
        test();
        if (reader.frame_bits_left <= 0) return false;
        read_bit(reader);
        node = tree[node][reader.last_bit];
        move16();
        reader.frame_bits_left = sub(reader.frame_bits_left, 1);
        test();
      } while (node > 0);
    }

    const Word16 count = path == DecodePath::fast ? expand_vector_index_plain(negate(node), k, category)
                                                  : expand_vector_index(negate(node), k, category);
    test();
    if (sub(reader.frame_bits_left, count) < 0) return false;

    Word16 sign_word = 0;
    Word16 mask = 0;
    move16();
    move16();
    test();
    if (count != 0) {
      if (path == DecodePath::fast) {
        // All sign bits at once, counted as the loop below counts them.
        sign_word = static_cast<Word16>(read_bits(reader, count));
        reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - count);
        const auto bits = static_cast<UWord32>(count);
        wbmlt::count(Op::shl, bits);
        wbmlt::count(Op::add, bits);
        wbmlt::count(Op::sub, bits);
      } else {
        for (int i = 0; i < count; ++i) {
          read_bit(reader);
          sign_word = shl(sign_word, 1);
          sign_word = add(sign_word, reader.last_bit);
          reader.frame_bits_left = sub(reader.frame_bits_left, 1);
        }
      }
      mask = shl(1, sub(count, 1));  // the first sign read
    }

    // The mask moves on only past values that are not 0: a magnitude that
    // reconstructs to 0 at a small amplitude passes its sign bit on.
    if (path == DecodePath::fast) {
      reconstruct_plain(k.data(), n, amplitude, levels.data(), sign_word, mask, region.data() + position);
      position += n;
      continue;
    }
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
  read_region_coefficients_path(reader, noise, region_amplitude, region_category, coefficients, DecodePath::fast);
}

void read_region_coefficients_path(BitReader& reader, NoiseGenerator& noise,
                                   std::span<const Word16, kNumRegions> region_amplitude,
                                   std::span<Word16, kNumRegions> region_category,
                                   std::span<Word16, kFrameSize> coefficients, DecodePath path) {
  bool bits_exhausted = false;
  for (int r = 0; r < kNumRegions; ++r) {
    Word16 category = region_category[r];
    const Word16 amplitude = region_amplitude[r];
    move16();
    move16();
    const auto region = coefficients.subspan(static_cast<std::size_t>(r * kCoefsPerRegion)).first<kCoefsPerRegion>();

    test();
    if (sub(category, kNoiseCategory) < 0) {
      test();
      if (!decode_region(reader, category, amplitude, region, path)) {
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
      fill_noise(noise, mult(amplitude, noise_fill_factors[category]), region, true, path);
    }
    test();
    if (sub(category, kNoiseCategory) == 0) {
      fill_noise(noise, mult(amplitude, noise_fill_factors[kNoiseCategory]), region, false, path);
    }
  }
  // The mark of running out, read by the frame check.
  test();
  if (bits_exhausted) reader.frame_bits_left = sub(reader.frame_bits_left, 1);
}

}  // namespace wbmlt
