// The code tables in both forms. The lengths and code words come from the
// generated common/code_tables_data.h; the decoder trees are built from them
// here at compile time, and every build checks that the two forms describe
// the same complete prefix codes.
#include "common/code_tables.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/code_tables_data.h"
#include "common/frame_layout.h"
#include "common/huffman.h"

namespace wbmlt {
namespace {

namespace data = code_data;
using huffman::build_tree;

// ---------------------------------------------------------------------------
// power_diff_code

template <std::size_t... R>
constexpr auto build_power_diff_trees(std::index_sequence<R...>) {
  // Slot R holds the tree of region R + 1, so the 13 trees for regions 1..13 sit at indices 0..12
  // and a lookup by region must subtract one.
  return std::array<huffman::Tree<kPowerDiffTreeNodes>, sizeof...(R)>{
      build_tree<kPowerDiffTreeNodes>(data::power_diff_lengths[R + 1], data::power_diff_words[R + 1])...};
}

constexpr auto kPowerDiffTrees = build_power_diff_trees(std::make_index_sequence<kNumRegions - 1>{});

// Proves at compile time, for each of regions 1..13, that the tree decodes the region's words and
// that the code is complete, then adds up the extreme word lengths to bound the size of a whole
// envelope.
constexpr bool power_diff_codes_ok() {
  int shortest_sum = 0;
  int longest_sum = 0;
  for (int r = 1; r < kNumRegions; ++r) {
    const auto& lengths = data::power_diff_lengths[static_cast<std::size_t>(r)];
    const auto& words = data::power_diff_words[static_cast<std::size_t>(r)];
    const auto& tree = kPowerDiffTrees[static_cast<std::size_t>(r - 1)];
    const int shortest = huffman::min_length(lengths);
    const int longest = huffman::max_length(lengths);
    if (!tree.ok || !huffman::tree_decodes_every_word(tree.nodes, lengths, words)) return false;
    // In units of 2^-kMaxCodeLength, a word of length L takes 2^(kMaxCodeLength - L). An exact
    // total means that no bit pattern is left unassigned, so a walk down the tree ends at a symbol
    // whatever bits arrive.
    if (huffman::kraft_sum(tree.nodes, lengths, words) != 1L << huffman::kMaxCodeLength) return false;
    if (shortest < 2 || shortest > 3 || longest < 12 || longest > 16) return false;
    // The cheapest envelope takes the shortest word in every region. With shortest words of 2 or 3
    // bits, a total of 34 over 13 regions means five regions at 2 and eight at 3.
    shortest_sum += shortest;
    longest_sum += longest;
  }
  // Envelopes of 5 + 34 to 5 + 185 bits keep every region_bit_budget within
  // 126..597, which the categorization relies on.
  return shortest_sum == kMinEnvelopeBits - kRegion0PowerBits && longest_sum == kMaxEnvelopeBits - kRegion0PowerBits;
}
static_assert(power_diff_codes_ok(), "power_diff_code: not complete prefix codes within their length ranges");

// The public length and word tables copy row 0 as it stands, so this check is what upholds the
// header's statement about that row.
constexpr bool power_diff_row0_unused() {
  for (int s = 0; s < kNumPowerDiffSymbols; ++s) {
    if (data::power_diff_lengths[0][static_cast<std::size_t>(s)] != 99) return false;
    if (data::power_diff_words[0][static_cast<std::size_t>(s)] != 0) return false;
  }
  return true;
}
static_assert(power_diff_row0_unused());

// ---------------------------------------------------------------------------
// vector_code

constexpr auto kVectorTree0 = build_tree<kVectorTreeNodes[0]>(data::vector_lengths_0, data::vector_words_0);
// The node count is part of the tree's type, so the seven trees have different types and cannot
// share one array. The public table reaches them through pointers instead.
constexpr auto kVectorTree1 = build_tree<kVectorTreeNodes[1]>(data::vector_lengths_1, data::vector_words_1);
constexpr auto kVectorTree2 = build_tree<kVectorTreeNodes[2]>(data::vector_lengths_2, data::vector_words_2);
constexpr auto kVectorTree3 = build_tree<kVectorTreeNodes[3]>(data::vector_lengths_3, data::vector_words_3);
constexpr auto kVectorTree4 = build_tree<kVectorTreeNodes[4]>(data::vector_lengths_4, data::vector_words_4);
constexpr auto kVectorTree5 = build_tree<kVectorTreeNodes[5]>(data::vector_lengths_5, data::vector_words_5);
constexpr auto kVectorTree6 = build_tree<kVectorTreeNodes[6]>(data::vector_lengths_6, data::vector_words_6);

// Shortest and longest code word, distinct code words and shared indices.
struct VectorCodeShape {
  int shortest;
  int longest;
  // Each distinct word is one leaf, and a full binary tree has one node fewer than leaves:
  // category 0 has 181 words and 180 nodes.
  int distinct;
  // Indices left over once each distinct word is counted once: 196 - 181 = 15 in category 0.
  // Several indices can therefore have the same word, which decodes to just one of them.
  int shared;
};
inline constexpr std::array<VectorCodeShape, kNumCodedCategories> kVectorCodeShape = {{
    {1, 16, 181, 15},
    {1, 16, 94, 6},
    {1, 16, 48, 1},
    {2, 16, 520, 105},
    {2, 15, 209, 47},
    {2, 15, 192, 51},
    {1, 11, 32, 0},
}};

// C is given by the caller, while Nodes and N are deduced from the arguments. Passing another
// category's arrays stops the build, because the index counts all differ.
template <int C, std::size_t Nodes, std::size_t N>
constexpr bool vector_code_ok(const huffman::Tree<Nodes>& tree, const std::array<Word16, N>& lengths,
                              const std::array<UWord16, N>& words) {
  constexpr VectorCodeShape shape = kVectorCodeShape[C];
  static_assert(N == static_cast<std::size_t>(kVectorIndices[C]));
  static_assert(Nodes == static_cast<std::size_t>(kVectorTreeNodes[C]));
  static_assert(shape.distinct == kVectorTreeNodes[C] + 1 && shape.distinct + shape.shared == kVectorIndices[C]);
  if (!tree.ok || !huffman::tree_decodes_every_word(tree.nodes, lengths, words)) return false;
  // The distinct words alone fill the code, so a shared word can count only once in this sum.
  if (huffman::kraft_sum(tree.nodes, lengths, words) != 1L << huffman::kMaxCodeLength) return false;
  if (huffman::min_length(lengths) != shape.shortest || huffman::max_length(lengths) != shape.longest) return false;
  const huffman::Sharing sharing = huffman::vector_sharing(C, tree.nodes, lengths, words);
  return sharing.rule_ok && sharing.distinct == shape.distinct && sharing.shared == shape.shared;
}
static_assert(vector_code_ok<0>(kVectorTree0, data::vector_lengths_0, data::vector_words_0), "vector_code 0");
static_assert(vector_code_ok<1>(kVectorTree1, data::vector_lengths_1, data::vector_words_1), "vector_code 1");
static_assert(vector_code_ok<2>(kVectorTree2, data::vector_lengths_2, data::vector_words_2), "vector_code 2");
static_assert(vector_code_ok<3>(kVectorTree3, data::vector_lengths_3, data::vector_words_3), "vector_code 3");
static_assert(vector_code_ok<4>(kVectorTree4, data::vector_lengths_4, data::vector_words_4), "vector_code 4");
static_assert(vector_code_ok<5>(kVectorTree5, data::vector_lengths_5, data::vector_words_5), "vector_code 5");
static_assert(vector_code_ok<6>(kVectorTree6, data::vector_lengths_6, data::vector_words_6), "vector_code 6");

// Code words are held in Word16 and read back as unsigned 16-bit values.
template <std::size_t N>
constexpr std::array<Word16, N> as_word16(const std::array<UWord16, N>& words) {
  std::array<Word16, N> out{};
  // Words above 32767 turn negative here but keep their bits: 65534 is stored as -2, and a cast to
  // UWord16 gives 65534 again. Without that cast, sign extension would corrupt a shift or a
  // comparison.
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Word16>(words[i]);
  return out;
}

constexpr auto power_diff_words_word16() {
  std::array<std::array<Word16, kNumPowerDiffSymbols>, kNumRegions> out{};
  for (std::size_t r = 0; r < out.size(); ++r) out[r] = as_word16(data::power_diff_words[r]);
  return out;
}

// Moves the trees from index r - 1 to index r, so that users index by region directly, as in the
// length and word tables.
constexpr auto power_diff_trees_by_region() {
  std::array<std::array<TreeNode, kPowerDiffTreeNodes>, kNumRegions> out{};  // row 0 stays 0
  for (std::size_t r = 1; r < out.size(); ++r) out[r] = kPowerDiffTrees[r - 1].nodes;
  return out;
}

// These need static storage because vector_code_words keeps bare pointers into them.
constexpr auto kVectorWords0 = as_word16(data::vector_words_0);
constexpr auto kVectorWords1 = as_word16(data::vector_words_1);
constexpr auto kVectorWords2 = as_word16(data::vector_words_2);
constexpr auto kVectorWords3 = as_word16(data::vector_words_3);
constexpr auto kVectorWords4 = as_word16(data::vector_words_4);
constexpr auto kVectorWords5 = as_word16(data::vector_words_5);
constexpr auto kVectorWords6 = as_word16(data::vector_words_6);

}  // namespace

const std::array<std::array<Word16, kNumPowerDiffSymbols>, kNumRegions> power_diff_code_lengths =
    data::power_diff_lengths;
const std::array<std::array<Word16, kNumPowerDiffSymbols>, kNumRegions> power_diff_code_words =
    power_diff_words_word16();
const std::array<std::array<TreeNode, kPowerDiffTreeNodes>, kNumRegions> power_diff_tree = power_diff_trees_by_region();

// The position in the list is the category, and it must agree across this table and the two below.
// The pointers carry no size: valid indices for category c are 0..kVectorIndices[c] - 1, and
// category 7 has no entry.
const std::array<const Word16*, kNumCodedCategories> vector_code_lengths = {
    data::vector_lengths_0.data(), data::vector_lengths_1.data(), data::vector_lengths_2.data(),
    data::vector_lengths_3.data(), data::vector_lengths_4.data(), data::vector_lengths_5.data(),
    data::vector_lengths_6.data()};
const std::array<const Word16*, kNumCodedCategories> vector_code_words = {
    kVectorWords0.data(), kVectorWords1.data(), kVectorWords2.data(), kVectorWords3.data(),
    kVectorWords4.data(), kVectorWords5.data(), kVectorWords6.data()};
// Each pointer is to node 0, the root. No entry can lead back to it, which leaves the value 0 free
// to mean the leaf of symbol 0.
const std::array<const TreeNode*, kNumCodedCategories> vector_tree = {
    kVectorTree0.nodes.data(), kVectorTree1.nodes.data(), kVectorTree2.nodes.data(), kVectorTree3.nodes.data(),
    kVectorTree4.nodes.data(), kVectorTree5.nodes.data(), kVectorTree6.nodes.data()};

}  // namespace wbmlt
