#include "decoder/coefficients.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"
#include "common/code_tables.h"
#include "common/code_tables_data.h"
#include "common/huffman.h"
#include "decoder/decoder_tables.h"

namespace wbmlt {

namespace {

inline constexpr int kNoiseBitsPerWord = kCoefsPerRegion / 2;  // each noise word covers half a region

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
  Word16 next;         // <= 0: leaf of vector index -next; > 0: the node reached after kFirstBits bits
  std::uint8_t bits;   // bits taken
  std::uint8_t signs;  // at a leaf: its sign bits (the digits that are not 0)
};
using FirstBitsTable = std::array<FirstBits, 1u << kFirstBits>;

template <std::size_t Nodes>
constexpr FirstBitsTable first_bits_table(const std::array<TreeNode, Nodes>& nodes) {
  FirstBitsTable table{};
  for (unsigned v = 0; v < table.size(); ++v) {
    int node = 0;
    FirstBits entry{0, 0, 0};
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
  if (!table_walk_agrees(tree.nodes, lengths, words)) return FirstBitsTable{};
  FirstBitsTable table = first_bits_table(tree.nodes);
  for (FirstBits& e : table) {
    if (e.next <= 0) e.signs = vector_digits.digits[static_cast<std::size_t>(vector_digits.first[C] - e.next)].nonzero;
  }
  return table;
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

void read_region_coefficients_operators(BitReader& reader, NoiseGenerator& noise,
                                        std::span<const Word16, kNumRegions> region_amplitude,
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
      if (!decode_region_operators(reader, category, amplitude, region)) {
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
      fill_noise_operators(noise, mult(amplitude, noise_fill_factors[category]), region, true);
    }
    test();
    if (sub(category, kUncodedCategory) == 0) {
      fill_noise_operators(noise, mult(amplitude, noise_fill_factors[kUncodedCategory]), region, false);
    }
  }
  // The mark of running out, read by the frame check.
  test();
  if (bits_exhausted) reader.frame_bits_left = sub(reader.frame_bits_left, 1);
}

// ---- Fast path ----
//
// While at least 16 frame bits are left a code word is found by the table
// walk and its bits and sign bits are taken a word at a time; the digits of
// its vector index come from the digit table; reconstruction and noise fill
// run branch-free in plain code on values that cannot saturate (amplitude
// times level fits 32 bits, the shifts and selections are exact, negate keeps
// its one saturating case). Every add and sub of these steps leaves Overflow
// at 0. Their counts depend only on how many bits, vectors, digits that are
// not 0, values that are not 0, negated values and filled coefficients there
// were; they are gathered in FastCounts and added once per frame. In the
// frame's last 15 bits the bit-by-bit walk of the operators runs, counting
// itself, so that running out behaves exactly as there.

// The table walk's vectors are counted apart from those near the frame's
// end, once per region.
struct FastCounts {
  PathCount table_bits;       // bits the table walk took: code words and sign bits
  PathCount sign_bits;        // ... of them sign bits
  PathCount loads;            // frame words loaded by those reads
  PathCount table_walks;      // code words found by the table walk whose sign bits fit
  PathCount failed_walks;     // ... whose sign bits do not fit
  PathCount table_coefs;      // coefficients those reconstructed
  PathCount signed_vectors;   // ... of them vectors with sign bits
  PathCount vectors;          // code words found near the end
  PathCount passed;           // ... whose sign bits fit into the frame
  PathCount digits;           // ... their digits that are not 0, and those of failed walks
  PathCount expanded;         // ... their digits found (and those of failed walks)
  PathCount coefs;            // ... their coefficients reconstructed
  PathCount values;           // coefficients that are not 0 (either walk)
  PathCount negated;          // ... that are negated
  PathCount zero_tests;       // coefficients tested for 0 before noise fill
  PathCount filled;           // coefficients filled with noise
  PathCount noise_words;      // noise words made
  PathCount noise_negatives;  // ... whose sum was negative
};

void add_fast_counts(const FastCounts& c) {
  const UWord32 walk_bits = c.table_bits - c.sign_bits;
  const UWord32 table_walks = c.table_walks + c.failed_walks;
  const UWord32 vectors = c.vectors + table_walks;
  const UWord32 passed = c.passed + c.table_walks;
  const UWord32 digits = c.digits + c.sign_bits;
  const UWord32 expanded = c.expanded + c.table_coefs;
  const UWord32 coefs = c.coefs + c.table_coefs;
  // The walk: per bit the check for bits left, the node move, the bit taken
  // off, the loop test, and read_bit's own test, sub, shift and mask.
  count(Op::test, 3 * walk_bits);
  count(Op::move16, walk_bits);
  count(Op::sub, 2 * walk_bits);
  count(Op::shr, walk_bits);
  count(Op::logic16, walk_bits);
  // Sign bits: read_bit's steps and the shift-in.
  count(Op::test, c.sign_bits);
  count(Op::sub, 2 * c.sign_bits);
  count(Op::shr, c.sign_bits);
  count(Op::logic16, c.sign_bits);
  count(Op::shl, c.sign_bits);
  count(Op::add, c.sign_bits);
  count(Op::move16, 2 * c.loads);
  // Per vector: the node set-up (table walks only; the other walk counts
  // itself), the negate of the leaf, expand_vector_index, the check of the
  // sign bits' room, the sign word and mask set-up, the mask's shl and sub.
  count(Op::move16, table_walks);
  count(Op::negate, table_walks);
  count(Op::add, table_walks + digits);
  count(Op::move16, 2 * table_walks);
  count(Op::test, vectors + passed);
  count(Op::sub, vectors);
  count(Op::move16, 2 * passed);
  count(Op::shl, c.signed_vectors);
  count(Op::sub, c.signed_vectors);
  // expand_vector_index per digit, and the reconstruction.
  count(Op::mult, expanded);
  count(Op::sub, expanded);
  count(Op::extract_l, expanded + coefs);
  count(Op::L_mult0, expanded + coefs);
  count(Op::test, expanded + coefs + c.values);
  count(Op::move16, expanded + coefs);
  count(Op::L_shr, coefs);
  count(Op::logic16, c.values);
  count(Op::shr, c.values);
  count(Op::negate, c.negated);
  // Noise words: the sum, its test, the moves of the state, the step of a
  // negative one; then the fill.
  count(Op::L_add, c.noise_words);
  count(Op::extract_l, c.noise_words);
  count(Op::test, c.noise_words);
  count(Op::move16, 4 * c.noise_words);
  count(Op::add, c.noise_negatives);
  count(Op::test, c.zero_tests + c.filled);
  count(Op::logic16, c.filled);
  count(Op::move16, c.filled);
  count(Op::shr, c.filled);
}

// The frame's bits from the reader's position on, as bytes in reading order
// followed by zeros, so that any position can be looked at 64 bits at a
// time. Used while at least 16 frame bits are left; then written back into
// the reader (sync), exactly as reading bit by bit would have left it.
struct FastReader {
  std::array<std::uint8_t, 2 * (kMaxWordsPerFrame + 1) + 8> bytes{};  // the held word, the frame's later words
  int pos = 0;                                                        // bits taken, from the held word's first bit
  int start = 0;                                                      // pos at the reader's position
  int left = 0;                                                       // frame bits left
  const Word16* cursor = nullptr;                                     // the reader's next word at the start
};

inline FastReader fast_reader(const BitReader& reader) {
  FastReader f;
  f.start = f.pos = 16 - reader.word_bits_left;
  f.left = reader.frame_bits_left;
  f.cursor = reader.word_cursor;
  const auto put = [&f](int i, Word16 w) {
    f.bytes[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(static_cast<UWord16>(w) >> 8);
    f.bytes[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(w);
  };
  put(0, reader.held_word);
  // The frame's words after the held one hold the bits left beyond it.
  const int later = f.left > reader.word_bits_left ? (f.left - reader.word_bits_left + 15) / 16 : 0;
  for (int i = 0; i < later && i < kMaxWordsPerFrame; ++i) put(i + 1, reader.word_cursor[i]);
  return f;
}

// The 64 bits from the byte of pos on, the first one highest, shifted to
// begin at pos: 64 - pos % 8 of them are the frame's bits (or the zeros
// after it).
inline std::uint64_t peek64(const FastReader& f) {
  std::uint64_t v;
  std::memcpy(&v, f.bytes.data() + f.pos / 8, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v << (f.pos % 8);
}

// A vector reads at most this many bits of its window: its code word and
// its sign bits.
inline constexpr int kVectorBits = kLookAhead + kMaxCoefsPerVector;
static_assert(kVectorBits <= 32);

// Leaves reader as reading the same bits one at a time would have: holding
// the word of the last bit taken, with that bit in last_bit.
inline void sync(const FastReader& f, BitReader& reader, FastCounts& c) {
  reader.frame_bits_left = static_cast<Word16>(f.left);
  if (f.pos == f.start) return;
  const int last = f.pos - 1;
  const int word = last / 16;
  const auto held = static_cast<UWord16>((f.bytes[static_cast<std::size_t>(2 * word)] << 8) |
                                         f.bytes[static_cast<std::size_t>(2 * word + 1)]);
  reader.held_word = static_cast<Word16>(held);
  reader.word_bits_left = static_cast<Word16>(15 - last % 16);
  reader.word_cursor = f.cursor + word;
  reader.last_bit = static_cast<Word16>((held >> (15 - last % 16)) & 1u);
  c.loads += static_cast<UWord32>(word);
}

// One vector's values, branch-free: value = amplitude * level >> 12 wrapped
// to 16 bits; each value that is not 0 takes the next sign bit (0: negative).
template <int kN>
inline void reconstruct_fast(const std::uint8_t* k, int amplitude, const Word16* levels, unsigned sign_word,
                             unsigned mask, Word16* out, FastCounts& c) {
  PathCount values;
  PathCount negated;
  for (int j = 0; j < kN; ++j) {
    const auto value = static_cast<Word16>((amplitude * levels[k[j]]) >> 12);
    const unsigned nonzero = value != 0;
    const unsigned negative = nonzero & ((sign_word & mask) == 0);
    const Word16 minus = value == kMin16 ? kMax16 : static_cast<Word16>(-value);
    out[j] = negative != 0 ? minus : value;
    mask >>= nonzero;
    values += nonzero;
    negated += negative;
  }
  c.coefs += kN;
  c.values += values;
  c.negated += negated;
}

// A vector near the frame's end: the operators' walk bit by bit, counting
// itself, and the sign bits from the reader. Returns false where the
// operators find the bits run out.
template <int kCategory>
bool decode_vector_at_end(BitReader& reader, int amplitude, Word16* out, FastCounts& c) {
  constexpr int kN = coefs_per_vector[kCategory];
  const Word16 node = read_code_word_operators(reader, vector_tree[kCategory]);
  if (node == kNoCodeWord) return false;
  count(Op::negate, 1);
  count(Op::add, 1);
  count(Op::move16, 2);
  ++c.vectors;
  const Digits& d = vector_digits.digits[static_cast<std::size_t>(vector_digits.first[kCategory] - node)];
  c.digits += d.nonzero;
  c.expanded += kN;
  const int signs = d.nonzero;
  if (reader.frame_bits_left < signs) return false;
  ++c.passed;
  unsigned sign_word = 0;
  unsigned mask = 0;
  if (signs != 0) {
    sign_word = read_bits(reader, signs);
    // read_bits counted read_bit's steps; the shift-in remains.
    count(Op::shl, static_cast<UWord32>(signs));
    count(Op::add, static_cast<UWord32>(signs));
    count(Op::sub, static_cast<UWord32>(signs));
    count(Op::sub, 1);
    count(Op::shl, 1);
    reader.frame_bits_left = static_cast<Word16>(reader.frame_bits_left - signs);
    mask = 1u << (signs - 1);
  }
  reconstruct_fast<kN>(d.k.data(), amplitude, reconstruction_levels[kCategory].data(), sign_word, mask, out, c);
  return true;
}

// The region's counts gather in locals (registers), added to c once. A
// vector's sign bits are its digits that are not 0. Where every magnitude
// that is not 0 reconstructs to a value that is not 0 at the region's
// amplitude (see every_level_counts), each such digit takes one sign bit, so
// a vector's values that are not 0 are its sign bits and those negated its
// sign bits that are 0. Elsewhere (kMarks) they are counted after the region
// from the coefficients (a value and its negation are 0 together) and from
// a mark per coefficient. Either way the loop over the coefficients adds no
// count.
template <bool kMarks>
struct VectorCounts {
  PathCount sign_bits;
  PathCount signed_vectors;
  PathCount vectors;    // table walks, whose code words all fit
  PathCount set_signs;  // without kMarks: sign bits that are 1
  std::array<std::uint8_t, kMarks ? kCoefsPerRegion : 1> negated_marks;
  // Adds the counts of the vectors decoded by table walks, whose values
  // start at first; taken: the bits they took (code words and sign bits),
  // with the code word of a vector whose sign bits do not fit.
  void add_to(FastCounts& c, int coefs_per_vector, const Word16* first, int taken) const {
    if constexpr (kCountOps && kMarks) {
      const int n = static_cast<int>(static_cast<UWord32>(vectors)) * coefs_per_vector;
      UWord32 marked_values = 0;
      UWord32 marked_negated = 0;
      for (int j = 0; j < n; ++j) {
        marked_values += first[j] != 0;
        marked_negated += negated_marks[static_cast<std::size_t>(j)];
      }
      c.values += marked_values;
      c.negated += marked_negated;
    }
    if constexpr (!kMarks) {
      c.values += sign_bits;
      c.negated += sign_bits - set_signs;
    }
    c.table_bits += static_cast<UWord32>(taken);
    c.sign_bits += sign_bits;
    c.signed_vectors += signed_vectors;
    c.table_walks += vectors;
    c.table_coefs += vectors * static_cast<UWord32>(coefs_per_vector);
  }
};

// Whether every magnitude of the category that is not 0 reconstructs to a
// value that is not 0 at this amplitude (the values wrap to 16 bits, so a
// large product can give 0 too). Levels rise with the magnitude, so from the
// amplitude at which the lowest one reaches 1 to the one at which the
// highest one could reach 2^16 all do.
template <int kCategory>
bool every_level_counts(int amplitude) {
  const Word16* const levels = reconstruction_levels[kCategory].data();
  constexpr int kLowest = reconstruction_levels[kCategory][1];
  constexpr int kHighest = reconstruction_levels[kCategory][top_level[kCategory]];
  constexpr int kFrom = ((1 << 12) + kLowest - 1) / kLowest;
  constexpr int kBelow = ((1 << 28) + kHighest - 1) / kHighest;
  static_assert((kFrom * kLowest) >> 12 == 1 && ((kFrom - 1) * kLowest) >> 12 == 0);
  static_assert(std::int64_t{kBelow - 1} * kHighest >> 12 < 1 << 16 &&
                std::int64_t{kBelow} * kHighest >> 12 >= 1 << 16);
  if (amplitude >= kFrom && amplitude < kBelow) return true;
  bool all = true;
  for (int m = 1; m <= top_level[kCategory]; ++m) all &= static_cast<Word16>((amplitude * levels[m]) >> 12) != 0;
  return all;
}

// The counting build's rare case, with marks, is kept out of line, so that
// the common one keeps the registers.
template <int kCategory, bool kMarks>
[[gnu::noinline]] bool decode_region_marked(FastReader& f, bool& at_end, BitReader& reader, int amplitude, Word16* out,
                                            FastCounts& c);

template <int kCategory, bool kMarks>
bool decode_region_fast(FastReader& f, bool& at_end, BitReader& reader, int amplitude, Word16* out, FastCounts& c) {
  constexpr int kN = coefs_per_vector[kCategory];
  constexpr int kVectors = vectors_per_region[kCategory];
  const TreeNode* const tree = vector_tree[kCategory];
  const FirstBitsTable& first = *vector_first_bits[kCategory];
  const Word16* const levels = reconstruction_levels[kCategory].data();
  const Digits* const digits = vector_digits.digits.data() + vector_digits.first[kCategory];
  VectorCounts<kMarks> n;
  const Word16* const first_value = out;
  const int start = f.pos;
  // The bits from pos on are held in a register and shifted along, loaded
  // again when fewer than a vector may read are left, so that the next
  // window does not wait for a load.
  std::uint64_t held = peek64(f);
  int held_bits = 64 - f.pos % 8;
  for (int v = 0; v < kVectors; ++v, out += kN) {
    if (!at_end && f.left < kLookAhead) {
      sync(f, reader, c);
      at_end = true;
    }
    if (at_end) {
      if (!decode_vector_at_end<kCategory>(reader, amplitude, out, c)) {
        n.add_to(c, kN, first_value, f.pos - start);
        return false;
      }
      continue;
    }
    if (held_bits < kVectorBits) {
      held = peek64(f);
      held_bits = 64 - f.pos % 8;
    }
    // Bits beyond the first kVectorBits of the window may be zeros.
    const auto window = static_cast<std::uint32_t>(held >> 32);
    // Most code words end within the first bits, whose entry gives the
    // leaf's sign bits too; longer ones walk on.
    const FirstBits& e = first[window >> (32 - kFirstBits)];
    Word16 node = e.next;
    int length = e.bits;
    int signs = e.signs;
    if (node > 0) {
      while (node > 0) {
        node = tree[static_cast<std::size_t>(node)][(window >> (31 - length)) & 1u];
        ++length;
      }
      signs = digits[-node].nonzero;
    }
    f.pos += length;
    f.left -= length;
    const Digits& d = digits[-node];
    if (f.left < signs) {
      // The code word counts as found, its digits as split, its sign bits
      // do not fit.
      n.add_to(c, kN, first_value, f.pos - start);
      ++c.failed_walks;
      c.digits += static_cast<UWord32>(signs);
      c.expanded += kN;
      return false;
    }
    // The sign bits follow the code word; none when every digit is 0.
    const unsigned sign_word = ((window << length) >> 1) >> (31 - signs);
    unsigned mask = (1u << signs) >> 1;
    f.pos += signs;
    f.left -= signs;
    held <<= length + signs;
    held_bits -= length + signs;
    n.sign_bits += static_cast<UWord32>(signs);
    n.signed_vectors += signs != 0;
    if constexpr (!kMarks) n.set_signs += static_cast<UWord32>(std::popcount(sign_word));
    for (int j = 0; j < kN; ++j) {
      const auto value = static_cast<Word16>((amplitude * levels[d.k[static_cast<std::size_t>(j)]]) >> 12);
      const unsigned nonzero = value != 0;
      const unsigned negative = nonzero & ((sign_word & mask) == 0);
      const Word16 minus = value == kMin16 ? kMax16 : static_cast<Word16>(-value);
      out[j] = negative != 0 ? minus : value;
      mask >>= nonzero;
      if constexpr (kCountOps && kMarks)
        n.negated_marks[static_cast<std::size_t>(v * kN + j)] = static_cast<std::uint8_t>(negative);
    }
    ++n.vectors;
  }
  n.add_to(c, kN, first_value, f.pos - start);
  return true;
}

template <int kCategory, bool kMarks>
bool decode_region_marked(FastReader& f, bool& at_end, BitReader& reader, int amplitude, Word16* out, FastCounts& c) {
  return decode_region_fast<kCategory, kMarks>(f, at_end, reader, amplitude, out, c);
}

template <int kCategory>
bool decode_region_fast(FastReader& f, bool& at_end, BitReader& reader, int amplitude, Word16* out, FastCounts& c) {
  if (!kCountOps || every_level_counts<kCategory>(amplitude)) {
    return decode_region_fast<kCategory, false>(f, at_end, reader, amplitude, out, c);
  }
  return decode_region_marked<kCategory, true>(f, at_end, reader, amplitude, out, c);
}

bool decode_region_fast(FastReader& f, bool& at_end, BitReader& reader, Word16 category, int amplitude, Word16* out,
                        FastCounts& c) {
  switch (category) {
    case 0:
      return decode_region_fast<0>(f, at_end, reader, amplitude, out, c);
    case 1:
      return decode_region_fast<1>(f, at_end, reader, amplitude, out, c);
    case 2:
      return decode_region_fast<2>(f, at_end, reader, amplitude, out, c);
    case 3:
      return decode_region_fast<3>(f, at_end, reader, amplitude, out, c);
    case 4:
      return decode_region_fast<4>(f, at_end, reader, amplitude, out, c);
    case 5:
      return decode_region_fast<5>(f, at_end, reader, amplitude, out, c);
    default:
      return decode_region_fast<6>(f, at_end, reader, amplitude, out, c);
  }
}

// The next noise word as next_noise_word makes it, without its branch: a
// negative sum moves one step towards zero, an add of 1 to a negative
// value, which cannot saturate. Its bits, from bit 0 up.
inline unsigned next_noise_bits(NoiseGenerator& noise, FastCounts& c) {
  auto& s = noise.state;
  const auto sum = static_cast<Word16>(s[0] + s[3]);
  const int negative = sum < 0;
  const auto t = static_cast<Word16>(sum + negative);
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = t;
  ++c.noise_words;
  c.noise_negatives += static_cast<UWord32>(negative);
  return static_cast<UWord16>(t);
}

// Noise in plain code, branch-free: a coefficient that takes noise
// (kOnlyZeros: one that is 0) takes the next bit of the half region's word
// (0: -level). The bits each coefficient takes are gathered first, by the
// mask of those that take one; the shifts and selections are exact.
template <bool kOnlyZeros>
void fill_noise_fast(NoiseGenerator& noise, Word16 level, std::span<Word16, kCoefsPerRegion> region, FastCounts& c) {
  static_assert(kCoefsPerRegion == 2 * kNoiseBitsPerWord && kCoefsPerRegion < 32);
  const Word16 minus = negate(level);
  unsigned take = (1u << kCoefsPerRegion) - 1;
  if constexpr (kOnlyZeros) {
    take = 0;
    for (int i = 0; i < kCoefsPerRegion; ++i) take |= static_cast<unsigned>(region[i] == 0) << i;
    c.zero_tests += kCoefsPerRegion;
  }
  unsigned bits = 0;  // bit i: the noise bit coefficient i takes
  for (int half = 0; half < 2; ++half) {
    unsigned w = next_noise_bits(noise, c);
    for (int i = half * kNoiseBitsPerWord; i < (half + 1) * kNoiseBitsPerWord; ++i) {
      const unsigned t = (take >> i) & 1u;
      bits |= (w & t) << i;
      w >>= t;
    }
  }
  for (int i = 0; i < kCoefsPerRegion; ++i) {
    const Word16 fill = ((bits >> i) & 1u) != 0 ? level : minus;
    region[i] = ((take >> i) & 1u) != 0 ? fill : region[i];
  }
  c.filled += static_cast<UWord32>(std::popcount(take));
}

void read_region_coefficients_fast(BitReader& reader, NoiseGenerator& noise,
                                   std::span<const Word16, kNumRegions> region_amplitude,
                                   std::span<Word16, kNumRegions> region_category, FrameSpan coefficients) {
  FastCounts c;
  FastReader f = fast_reader(reader);
  bool at_end = false;
  bool bits_exhausted = false;
  // Every region's tests: whether it is coded, whether it takes noise; the
  // coded ones', whether their decoding ran out; the test against the last
  // zero-fill category, which runs only when the first did not match.
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  count(Op::move16, 2 * kRegions);
  count(Op::test, 4 * kRegions);
  count(Op::sub, 3 * kRegions);
  PathCount coded;
  PathCount not_first_fill;
  for (int r = 0; r < kNumRegions; ++r) {
    Word16 category = region_category[r];
    const Word16 amplitude = region_amplitude[r];
    const auto region = coefficients.subspan(static_cast<std::size_t>(r * kCoefsPerRegion)).first<kCoefsPerRegion>();
    if (category < kUncodedCategory) {
      ++coded;
      if (!decode_region_fast(f, at_end, reader, category, amplitude, region.data(), c)) {
        bits_exhausted = true;
        for (int later = r + 1; later < kNumRegions; ++later) region_category[later] = kUncodedCategory;
        count(Op::move16, static_cast<UWord32>(kNumRegions - r));
        category = kUncodedCategory;
      }
    }
    not_first_fill += category != kFirstZeroFillCategory;
    if (category == kFirstZeroFillCategory || category == kLastCodedCategory) {
      fill_noise_fast<true>(noise, mult(amplitude, noise_fill_factors[category]), region, c);
    }
    if (category == kUncodedCategory) {
      fill_noise_fast<false>(noise, mult(amplitude, noise_fill_factors[kUncodedCategory]), region, c);
    }
  }
  if (!at_end) sync(f, reader, c);
  count(Op::test, coded);
  count(Op::sub, not_first_fill);
  add_fast_counts(c);
  count(Op::test, 1);
  if (bits_exhausted) reader.frame_bits_left = sub(reader.frame_bits_left, 1);
  Overflow = 0;
}

}  // namespace

void read_region_coefficients(BitReader& reader, NoiseGenerator& noise,
                              std::span<const Word16, kNumRegions> region_amplitude,
                              std::span<Word16, kNumRegions> region_category, FrameSpan coefficients, Path path) {
  if (path == Path::fast) {
    run_fast<read_region_coefficients_fast>(reader, noise, region_amplitude, region_category, coefficients);
  } else {
    read_region_coefficients_operators(reader, noise, region_amplitude, region_category, coefficients);
  }
}

}  // namespace wbmlt
