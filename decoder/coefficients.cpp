#include "decoder/coefficients.h"

#include <array>
#include <cstdint>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "common/code_tables_data.h"
#include "common/huffman.h"
#include "decoder/decoder_tables.h"

namespace wbmlt {

namespace {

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
void fill_noise_operators(NoiseGenerator& noise, Word16 level, std::span<Word16, kCoefsPerRegion> region,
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

// The same in plain code (the shifts and selections cannot saturate),
// counted per coefficient filled.
void fill_noise_fast(NoiseGenerator& noise, Word16 level, std::span<Word16, kCoefsPerRegion> region, bool only_zeros) {
  const Word16 minus = negate(level);
  for (int half = 0; half < 2; ++half) {
    Word16 w = next_noise_word(noise);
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

namespace {

// expand_vector_index from the table, counted like expand_vector_index; its
// last add or sub leaves Overflow at 0.
Word16 expand_vector_index_fast(Word16 index, std::span<Word16, kMaxCoefsPerVector> k, Word16 category) {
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

// What the code word readers return when the frame's bits run out before a
// leaf: a leaf is <= 0.
inline constexpr Word16 kNoCodeWord = 1;

// Walks the category's code tree bit by bit to the leaf of the next code
// word and returns the leaf.
Word16 read_code_word_operators(BitReader& reader, const TreeNode* tree) {
  Word16 node = 0;
  move16();
  do {
    test();
    if (reader.frame_bits_left <= 0) return kNoCodeWord;
    read_bit(reader);
    node = tree[node][reader.last_bit];
    move16();
    reader.frame_bits_left = sub(reader.frame_bits_left, 1);
    test();
  } while (node > 0);
  return node;
}

// The same by the table of first bits while at least 16 frame bits are left,
// so that no code word can run past the frame's end; the bits are consumed
// and counted as the walk bit by bit consumes and counts them.
Word16 read_code_word_fast(BitReader& reader, const TreeNode* tree, Word16 category) {
  if (reader.frame_bits_left < kLookAhead) return read_code_word_operators(reader, tree);
  int length = 0;
  const Word16 node =
      table_walk(*vector_first_bits[static_cast<std::size_t>(category)], tree, peek_16_bits(reader), length);
  read_bits(reader, length);
  reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - length);
  // Per bit: the check for bits left, the node move, the bit taken off, the
  // loop test; and the node's start.
  const auto bits = static_cast<UWord32>(length);
  count(Op::test, 2 * bits);
  count(Op::move16, bits + 1);
  count(Op::sub, bits);
  return node;
}

// A vector's sign bits, the first one read highest in word, and the mask of
// the first one.
struct SignBits {
  Word16 word = 0;
  Word16 mask = 0;
};

// The shell both paths share: no sign bits for a vector without non-zero
// magnitudes; read(nonzero) takes them all, the first one highest.
template <typename Read>
SignBits read_sign_bits(Word16 nonzero, Read read) {
  SignBits signs;
  move16();
  move16();
  test();
  if (nonzero != 0) {
    signs.word = read(nonzero);
    signs.mask = shl(1, sub(nonzero, 1));
  }
  return signs;
}

SignBits read_sign_bits_operators(BitReader& reader, Word16 nonzero) {
  return read_sign_bits(nonzero, [&reader](Word16 n) {
    Word16 word = 0;
    for (int i = 0; i < n; ++i) {
      read_bit(reader);
      word = shl(word, 1);
      word = add(word, reader.last_bit);
      reader.frame_bits_left = sub(reader.frame_bits_left, 1);
    }
    return word;
  });
}

// All sign bits in one read, counted as the loop above counts them.
SignBits read_sign_bits_fast(BitReader& reader, Word16 nonzero) {
  return read_sign_bits(nonzero, [&reader](Word16 n) {
    const auto word = static_cast<Word16>(read_bits(reader, n));
    reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - n);
    const auto bits = static_cast<UWord32>(n);
    count(Op::shl, bits);
    count(Op::add, bits);
    count(Op::sub, bits);
    return word;
  });
}

// The n values of one vector from its magnitudes k. The mask moves on only
// past values that are not 0: a magnitude that reconstructs to 0 at a small
// amplitude passes its sign bit on.
void reconstruct_operators(const Word16* k, int n, Word16 amplitude, const Word16* levels, SignBits signs,
                           Word16* out) {
  for (int j = 0; j < n; ++j) {
    Word16 value = extract_l(L_shr(L_mult0(amplitude, levels[k[j]]), 12));
    test();
    if (value != 0) {
      logic16();
      test();
      if ((signs.word & signs.mask) == 0) value = negate(value);
      signs.mask = shr(signs.mask, 1);
    }
    out[j] = value;
    move16();
  }
}

// The same in plain code: amplitude times level fits 32 bits, and the shifts
// and negations are exact (negate keeps its one saturating case). Counted
// per coefficient, per value that is not 0 and per negated value.
void reconstruct_fast(const Word16* k, int n, Word16 amplitude, const Word16* levels, SignBits signs, Word16* out) {
  UWord32 nonzero = 0;
  UWord32 negated = 0;
  Word16 mask = signs.mask;
  for (int j = 0; j < n; ++j) {
    auto value = static_cast<Word16>((amplitude * levels[k[j]]) >> 12);
    if (value != 0) {
      ++nonzero;
      if ((signs.word & mask) == 0) {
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
bool decode_region_operators(BitReader& reader, Word16 category, Word16 amplitude,
                             std::span<Word16, kCoefsPerRegion> region) {
  const TreeNode* const tree = vector_tree[category];
  const int n = coefs_per_vector[category];
  std::array<Word16, kMaxCoefsPerVector> k;
  for (int v = 0; v < vectors_per_region[category]; ++v) {
    const Word16 node = read_code_word_operators(reader, tree);
    if (node == kNoCodeWord) return false;
    const Word16 nonzero = expand_vector_index(negate(node), k, category);
    test();
    if (sub(reader.frame_bits_left, nonzero) < 0) return false;
    const SignBits signs = read_sign_bits_operators(reader, nonzero);
    reconstruct_operators(k.data(), n, amplitude, reconstruction_levels[category].data(), signs, &region[v * n]);
  }
  return true;
}

bool decode_region_fast(BitReader& reader, Word16 category, Word16 amplitude,
                        std::span<Word16, kCoefsPerRegion> region) {
  const TreeNode* const tree = vector_tree[category];
  const Word16* const levels = reconstruction_levels[category].data();
  const int n = coefs_per_vector[category];
  std::array<Word16, kMaxCoefsPerVector> k;
  Word16* out = region.data();
  for (int v = 0; v < vectors_per_region[category]; ++v, out += n) {
    const Word16 node = read_code_word_fast(reader, tree, category);
    if (node == kNoCodeWord) return false;
    const Word16 nonzero = expand_vector_index_fast(negate(node), k, category);
    test();
    if (sub(reader.frame_bits_left, nonzero) < 0) return false;
    reconstruct_fast(k.data(), n, amplitude, levels, read_sign_bits_fast(reader, nonzero), out);
  }
  return true;
}

// read_region_coefficients with one path's decode_region and fill_noise.
template <auto decode_region, auto fill_noise>
void read_regions(BitReader& reader, NoiseGenerator& noise, std::span<const Word16, kNumRegions> region_amplitude,
                  std::span<Word16, kNumRegions> region_category, FrameSpan coefficients) {
  bool bits_exhausted = false;
  for (int r = 0; r < kNumRegions; ++r) {
    Word16 category = region_category[r];
    const Word16 amplitude = region_amplitude[r];
    move16();
    move16();
    const auto region = coefficients.subspan(static_cast<std::size_t>(r * kCoefsPerRegion)).first<kCoefsPerRegion>();

    test();
    if (sub(category, kUncodedCategory) < 0) {
      test();
      if (!decode_region(reader, category, amplitude, region)) {
        bits_exhausted = true;
        // This region and every later one become noise; no further bit is read.
        for (int later = r + 1; later < kNumRegions; ++later) {
          region_category[later] = kUncodedCategory;
          move16();
        }
        category = kUncodedCategory;
        move16();
      }
    }

    test();
    test();
    if (sub(category, kFirstZeroFillCategory) == 0 || sub(category, kLastCodedCategory) == 0) {
      fill_noise(noise, mult(amplitude, noise_fill_factors[category]), region, true);
    }
    test();
    if (sub(category, kUncodedCategory) == 0) {
      fill_noise(noise, mult(amplitude, noise_fill_factors[kUncodedCategory]), region, false);
    }
  }
  // The mark of running out, read by the frame check.
  test();
  if (bits_exhausted) reader.frame_bits_left = sub(reader.frame_bits_left, 1);
}

}  // namespace

void read_region_coefficients(BitReader& reader, NoiseGenerator& noise,
                              std::span<const Word16, kNumRegions> region_amplitude,
                              std::span<Word16, kNumRegions> region_category, FrameSpan coefficients, Path path) {
  if (path == Path::fast) {
    read_regions<decode_region_fast, fill_noise_fast>(reader, noise, region_amplitude, region_category, coefficients);
  } else {
    read_regions<decode_region_operators, fill_noise_operators>(reader, noise, region_amplitude, region_category,
                                                                coefficients);
  }
}

}  // namespace wbmlt
