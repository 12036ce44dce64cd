/*
 * Checks the power_diff and vector code tables against their decoder trees, and the huffman
 * helpers that build and check such trees. The table tests view both families through one struct
 * of pointers, turn a code word into a string of 0s and 1s and walk the tree with it. One test
 * derives the expected tree from the code words alone, while others pin chosen words, shared words
 * and total lengths. The last three tests feed small or altered codes to the builder, so that its
 * refusals are covered as well as its successes.
 */
#include "common/code_tables.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "basic_op/types.h"
#include "common/codec_params.h"
#include "common/huffman.h"

namespace wbmlt {
namespace {

// A code as the encoder sees it, and its decoder tree, for one code of
// either family.
struct CodeView {
  std::string name;
  int symbols;
  // Indexed by symbol in parallel with words. A code word is the low lengths[s] bits of words[s],
  // so neither array identifies a word without the other.
  const Word16* lengths;
  const Word16* words;
  const TreeNode* tree;
  // Number of internal nodes in tree. Leaves take no entry of their own; they are stored as
  // negated symbols in their parent.
  int nodes;
};

// The order matters: regions 1 to 13 come first, then the categories from 0 up, and the two
// accessors below compute their positions from it. Region 0 has no entry. The views hold pointers
// into the tables and copy no code data.
std::vector<CodeView> all_codes() {
  std::vector<CodeView> codes;
  for (int r = 1; r < kNumRegions; ++r) {
    codes.push_back({"power_diff region " + std::to_string(r), kNumPowerDiffSymbols, power_diff_code_lengths[r].data(),
                     power_diff_code_words[r].data(), power_diff_tree[r].data(), kPowerDiffTreeNodes});
  }
  for (int c = 0; c < kNumCodedCategories; ++c) {
    codes.push_back({"vector category " + std::to_string(c), kVectorIndices[c], vector_code_lengths[c],
                     vector_code_words[c], vector_tree[c], kVectorTreeNodes[c]});
  }
  return codes;
}

struct Decoded {
  // Stays -1 unless the walk reaches a leaf, so a failed walk cannot be mistaken for symbol 0.
  int symbol = -1;
  int bits = 0;
  int nodes_visited = 0;
};

// The decoder's walk: one bit at a time from node 0 until an entry <= 0.
Decoded decode(const CodeView& code, const std::string& bits) {
  Decoded d;
  int node = 0;
  for (char b : bits) {
    // A successor beyond the tree ends the walk with symbol -1 instead of reading outside the
    // table.
    if (node < 0 || node >= code.nodes) return d;
    ++d.nodes_visited;
    node = code.tree[node][b == '1' ? 1 : 0];
    ++d.bits;
    // Node 0 is the root and no node's successor, so an entry of 0 can only be the leaf of symbol
    // 0. That is why the test is <= 0 and not < 0.
    if (node <= 0) {
      d.symbol = -node;
      return d;
    }
  }
  // The bits ran out at an internal node: symbol is still -1, and bits tells how many were used.
  return d;
}

// Writes the low length bits of word, most significant first, which is the order the walk takes
// them. Leading zeros are kept: length 4 and word 2 give "0010".
std::string bit_string(int length, Word16 word) {
  const unsigned w = static_cast<UWord16>(word);
  std::string s;
  for (int b = length - 1; b >= 0; --b) s += ((w >> b) & 1u) ? '1' : '0';
  return s;
}

std::string code_word(const CodeView& code, int symbol) { return bit_string(code.lengths[symbol], code.words[symbol]); }

// Skips the kNumRegions - 1 = 13 power_diff entries, so category 0 is entry 13 and category 6 is
// entry 19. The vector is static because the function returns a reference into it.
const CodeView& vector_code(int c) {
  static const std::vector<CodeView> codes = all_codes();
  return codes[static_cast<std::size_t>(kNumRegions - 1 + c)];
}

// r must be 1 to 13: region 1 is entry 0, and r = 0 would index outside the vector.
const CodeView& power_diff_code(int r) {
  static const std::vector<CodeView> codes = all_codes();
  return codes[static_cast<std::size_t>(r - 1)];
}

TEST(CodeTables, EveryCodeWordDecodesToItsSymbolOrTheSmallestOfItsGroup) {
  for (const CodeView& code : all_codes()) {
    SCOPED_TRACE(code.name);
    for (int s = 0; s < code.symbols; ++s) {
      int smallest = s;
      for (int r = 0; r < s; ++r) {
        // Length and value must both agree. 1 and 01 both have the value 1 but are different code
        // words. The scan goes upwards, so the first match is the smallest symbol of the group.
        if (code.lengths[r] == code.lengths[s] && code.words[r] == code.words[s]) {
          smallest = r;
          break;
        }
      }
      const Decoded d = decode(code, code_word(code, s));
      EXPECT_EQ(d.symbol, smallest) << "symbol " << s;
      // The walk must use up exactly the whole word; a leaf met earlier would leave bits behind
      // for the next code word.
      EXPECT_EQ(d.bits, code.lengths[s]) << "symbol " << s;
      EXPECT_LE(d.bits, 16);
    }
  }
}

// The layout rule restated: the internal nodes are the proper prefixes of
// the code words, numbered by depth and, within a depth, by value (which is
// breadth-first order with the bit-0 successor first).
TEST(CodeTables, TreesFollowTheLayoutRule) {
  for (const CodeView& code : all_codes()) {
    SCOPED_TRACE(code.name);
    // The map sorts its keys by depth and then by prefix value, which is the numbering rule
    // itself, so iterating over it visits the nodes in number order.
    std::map<std::pair<int, unsigned>, int> internal;  // (depth, prefix) -> node
    std::map<std::pair<int, unsigned>, int> leaf;      // (length, word) -> smallest symbol
    // Runs downwards so that, where symbols share a word, the smallest one is written last and
    // stays in leaf.
    for (int s = code.symbols - 1; s >= 0; --s) {
      const int length = code.lengths[s];
      const unsigned word = static_cast<UWord16>(code.words[s]);
      leaf[{length, word}] = s;
      // Word 0101 gives the prefixes (0, 0), (1, 0), (2, 1) and (3, 2). Depth 0 is the root, and
      // the full word is left out because it is a leaf.
      for (int d = 0; d < length; ++d) internal[{d, word >> (length - d)}] = 0;
    }
    ASSERT_EQ(static_cast<int>(internal.size()), code.nodes);
    int number = 0;
    // Numbers can be given only now, once all prefixes are in the map; the 0 stored above was a
    // placeholder.
    for (auto& [prefix, node] : internal) node = number++;
    for (const auto& [prefix, node] : internal) {
      for (unsigned bit = 0; bit < 2; ++bit) {
        // Appending a bit to a prefix doubles its value and adds the bit: prefix 10 (2) followed
        // by 1 is 101 (5), one level deeper.
        const std::pair<int, unsigned> child{prefix.first + 1, 2 * prefix.second + bit};
        int expected = 0;
        if (internal.count(child)) {
          expected = internal.at(child);
        } else {
          // A child that is neither a prefix nor a word means that the code is incomplete, and
          // some bit sequence would decode to nothing.
          ASSERT_EQ(leaf.count(child), 1u) << "node " << node << " bit " << bit << " leads nowhere";
          expected = -leaf.at(child);
        }
        EXPECT_EQ(code.tree[node][bit], expected) << "node " << node << " bit " << bit;
      }
    }
  }
}

TEST(CodeTables, ExampleWalks) {
  const CodeView& region1 = power_diff_code(1);
  const std::array<TreeNode, 6> region1_start = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, -12}}};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(region1.tree[n], region1_start[n]) << "region 1 node " << n;
  // Symbol 12 of region 1 is 1, 0, 1: node 0 -> 2 -> 5 -> leaf -12.
  EXPECT_EQ(region1.tree[0][1], 2);
  EXPECT_EQ(region1.tree[2][0], 5);
  EXPECT_EQ(region1.tree[5][1], -12);
  EXPECT_EQ(decode(region1, "101").symbol, 12);

  const CodeView& cat6 = vector_code(6);
  const std::array<TreeNode, 5> cat6_start = {{{1, 0}, {2, 3}, {4, 5}, {6, 7}, {8, -16}}};
  for (int n = 0; n < 5; ++n) EXPECT_EQ(cat6.tree[n], cat6_start[n]) << "category 6 node " << n;
  // An entry of 0 is the leaf of symbol 0: the single bit 1 ends the walk.
  const Decoded zero = decode(cat6, "1");
  EXPECT_EQ(zero.symbol, 0);
  EXPECT_EQ(zero.bits, 1);
  // The walk is node 0 -> 1 -> 2 -> 4 -> leaf -16.
  EXPECT_EQ(decode(cat6, "0001").symbol, 16);
}

// Code words fixed before the design: given in advance, or required by the
// example frames that every encoder and decoder must reproduce.
TEST(CodeTables, FixedCodeWordsAreKept) {
  const std::array<int, 24> region1_lengths = {4, 6, 5, 5, 4, 4, 4,  4,  4,  4,  3,  3,
                                               3, 4, 5, 7, 8, 9, 11, 11, 12, 12, 12, 12};
  const std::array<int, 24> region1_words = {8, 38, 18, 10, 7,   6,   3,    2,    0,    1,    7,    6,
                                             5, 4,  11, 78, 158, 318, 1278, 1279, 2552, 2553, 2554, 2555};
  const std::array<int, 24> region13_lengths = {13, 14, 14, 14, 10, 8, 7, 7, 5,  4,  3,  3,
                                                2,  3,  3,  4,  5,  5, 7, 9, 11, 14, 14, 14};
  const std::array<int, 24> region13_words = {2511, 5016, 5018, 5017, 312, 79, 38, 36,  30,  14,   6,    0,
                                              2,    1,    3,    5,    8,   31, 37, 157, 626, 5019, 5020, 5021};
  for (int s = 0; s < 24; ++s) {
    EXPECT_EQ(power_diff_code_lengths[1][s], region1_lengths[s]) << "region 1 symbol " << s;
    EXPECT_EQ(static_cast<UWord16>(power_diff_code_words[1][s]), region1_words[s]) << "region 1 symbol " << s;
    EXPECT_EQ(power_diff_code_lengths[13][s], region13_lengths[s]) << "region 13 symbol " << s;
    EXPECT_EQ(static_cast<UWord16>(power_diff_code_words[13][s]), region13_words[s]) << "region 13 symbol " << s;
  }
  // The silent frame: region 1 symbol 3, then symbol 12 of regions 2 to 13.
  EXPECT_EQ(code_word(power_diff_code(1), 3), "01010");
  std::string symbol12;
  // The words are joined before comparing, so this pins the bit sequence of regions 2 to 12 as a
  // whole.
  for (int r = 2; r <= 12; ++r) symbol12 += code_word(power_diff_code(r), 12);
  EXPECT_EQ(symbol12, "001110001100001011110100111111");
  EXPECT_EQ(code_word(power_diff_code(13), 12), "10");

  struct Fixed {
    int category;
    int index;
    const char* bits;
  };
  const std::array<Fixed, 26> fixed = {{
      {0, 0, "1"},
      {1, 0, "1"},
      {2, 0, "1"},
      {3, 0, "11"},
      {0, 195, "01000101111001"},  // word 4473 of length 14
      {5, 0, "00"},
      {5, 1, "0101"},
      {5, 3, "1010"},
      {5, 10, "011010"},
      {5, 27, "1001"},
      {5, 30, "011011"},
      {5, 90, "011001"},
      {5, 91, "1100000"},
      {6, 0, "1"},
      {6, 1, "0010"},
      {6, 2, "0100"},
      {6, 3, "000010"},
      {6, 5, "011101"},
      {6, 8, "0011"},
      {6, 10, "011100"},
      {6, 13, "000000101"},
      {6, 15, "0110101000"},
      {6, 16, "0001"},
      {6, 20, "011011"},
      {6, 21, "011001000"},
      {6, 12, "000011"},
  }};
  for (const Fixed& f : fixed) {
    EXPECT_EQ(code_word(vector_code(f.category), f.index), f.bits) << "category " << f.category << " index " << f.index;
  }
  const std::array<int, 16> cat6_lengths = {1, 4, 4, 6, 4, 6, 6, 8, 4, 6, 6, 8, 6, 9, 8, 10};
  const std::array<int, 16> cat6_words = {1, 2, 4, 2, 5, 29, 24, 101, 3, 31, 28, 105, 3, 5, 102, 424};
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(vector_code_lengths[6][v], cat6_lengths[v]) << "category 6 index " << v;
    EXPECT_EQ(static_cast<UWord16>(vector_code_words[6][v]), cat6_words[v]) << "category 6 index " << v;
  }
  // Indices 0 to 13 of category 0 are the pairs (0, v), since an index is 14 * first + second.
  // Their lengths never fall as v grows.
  const std::array<int, 14> cat0_lengths = {1, 4, 6, 6, 7, 7, 8, 8, 8, 9, 9, 10, 11, 11};
  for (int v = 0; v < 14; ++v) EXPECT_EQ(vector_code_lengths[0][v], cat0_lengths[v]) << "category 0 index " << v;
}

TEST(CodeTables, GivenSharedCodeWords) {
  struct Shared {
    int category;
    int member;
    int leader;
    int length;
  };
  // Each leader is smaller than its member, because a tree leaf can name only one symbol and names
  // the smallest. Index 153 is (10, 13) and also falls back to 138, which is (9, 12).
  const std::array<Shared, 4> shared = {{{2, 48, 40, 15}, {0, 139, 138, 16}, {0, 153, 138, 16}, {5, 26, 13, 6}}};
  for (const Shared& s : shared) {
    SCOPED_TRACE("category " + std::to_string(s.category) + " index " + std::to_string(s.member));
    EXPECT_EQ(vector_code_lengths[s.category][s.member], s.length);
    EXPECT_EQ(vector_code_lengths[s.category][s.leader], s.length);
    EXPECT_EQ(vector_code_words[s.category][s.member], vector_code_words[s.category][s.leader]);
  }
  // Coding index 139 (9, 13) of category 0 makes the decoder reconstruct 138
  // (9, 12); both have two non-zero magnitudes, so the sign bits still match.
  const CodeView& cat0 = vector_code(0);
  const std::string two_sign_bits = "10";
  const std::string sent = code_word(cat0, 139) + two_sign_bits;
  const Decoded d = decode(cat0, sent);
  EXPECT_EQ(d.symbol, 138);
  // What remains after the code word must be the sign bits, untouched. A leader with another
  // number of non-zero magnitudes would make the decoder take too few or too many of them.
  EXPECT_EQ(sent.substr(static_cast<std::size_t>(d.bits)), two_sign_bits);
}

TEST(CodeTables, CodeWordsAboveInt16MaxAreReadAsUnsigned) {
  // Held in Word16 with the top bit set, read back as unsigned 16-bit words.
  for (int v : {605, 606}) {
    EXPECT_EQ(vector_code_lengths[3][v], 16);
    EXPECT_LT(vector_code_words[3][v], 0);
    EXPECT_GT(static_cast<UWord16>(vector_code_words[3][v]), 32767);
    EXPECT_EQ(decode(vector_code(3), code_word(vector_code(3), v)).symbol, v);
  }
  int region12_high = 0;
  for (int s = 0; s < kNumPowerDiffSymbols; ++s) {
    if (static_cast<UWord16>(power_diff_code_words[12][s]) > 32767) {
      ++region12_high;
      EXPECT_EQ(power_diff_code_lengths[12][s], 16);
      EXPECT_EQ(decode(power_diff_code(12), code_word(power_diff_code(12), s)).symbol, s);
    }
  }
  // Without this the loop above would pass even if no word of region 12 had its top bit set.
  EXPECT_GT(region12_high, 0);
}

TEST(CodeTables, EnvelopeTakes39To190Bits) {
  // Both totals start at 5 and the loop adds regions 1 to 13. The shortest words must add 34,
  // which with minima of 2 or 3 means five regions with 2 and eight with 3.
  int shortest = 5;
  int longest = 5;
  for (int r = 1; r < kNumRegions; ++r) {
    int lo = 99;
    int hi = 0;
    for (Word16 l : power_diff_code_lengths[r]) {
      lo = std::min<int>(lo, l);
      hi = std::max<int>(hi, l);
    }
    EXPECT_TRUE(lo == 2 || lo == 3) << "region " << r;
    EXPECT_TRUE(hi >= 12 && hi <= 16) << "region " << r;
    shortest += lo;
    longest += hi;
  }
  EXPECT_EQ(shortest, 39);
  EXPECT_EQ(longest, 190);
}

// --- Tree builder and checks on small codes -------------------------------

template <std::size_t N>
struct SmallCode {
  std::array<Word16, N> lengths;
  // Unsigned, unlike the Word16 tables, so code taken from those tables has to be cast first.
  std::array<UWord16, N> words;
};

TEST(HuffmanChecks, TreeLayoutOfASmallCode) {
  // 0 = 1, 1 = 01, 2 = 000, 3 = 001: nodes are numbered breadth first, the
  // bit-0 successor first.
  constexpr SmallCode<4> code{{1, 2, 3, 3}, {1, 1, 0, 1}};
  // The template argument is the number of internal nodes: a complete code with 4 distinct words
  // has 3. The constexpr result also proves that the builder runs at compile time.
  constexpr auto tree = huffman::build_tree<3>(code.lengths, code.words);
  static_assert(tree.ok);
  EXPECT_EQ(tree.nodes[0], (TreeNode{1, 0}));
  EXPECT_EQ(tree.nodes[1], (TreeNode{2, -1}));
  EXPECT_EQ(tree.nodes[2], (TreeNode{-2, -3}));
  EXPECT_TRUE(huffman::tree_decodes_every_word(tree.nodes, code.lengths, code.words));
  // The sum is scaled by 2^16: lengths 1, 2, 3 and 3 give 32768 + 16384 + 8192 + 8192 = 65536, the
  // value of a complete code.
  EXPECT_EQ(huffman::kraft_sum(tree.nodes, code.lengths, code.words), 1L << 16);
}

TEST(HuffmanChecks, FaultyCodesAreRejected) {
  // Each breaks one rule; the builder must refuse the tree.
  struct Case {
    const char* fault;
    SmallCode<4> code;
  };
  // All are variations of the valid code 1, 01, 000, 001. In the third case 9 is 1001, whose low
  // three bits are 001, so a builder that merely masked the word would accept it.
  const std::array<Case, 5> cases = {{
      {"incomplete: 001 unused", {{1, 2, 3, 3}, {1, 1, 0, 0}}},
      {"a word is the prefix of another", {{1, 2, 3, 2}, {1, 1, 0, 0}}},
      {"word wider than its length", {{1, 2, 3, 3}, {1, 1, 0, 9}}},
      {"length 0", {{0, 2, 3, 3}, {0, 1, 0, 1}}},
      {"length 17", {{1, 2, 3, 17}, {1, 1, 0, 1}}},
  }};
  for (const Case& c : cases) {
    EXPECT_FALSE(huffman::build_tree<3>(c.code.lengths, c.code.words).ok) << c.fault;
  }
  // A shared word is fine for the tree (it leads to the smaller symbol), but
  // then the code has one node fewer than its symbols suggest.
  constexpr SmallCode<5> shared{{1, 2, 3, 3, 3}, {1, 1, 0, 1, 1}};
  constexpr auto tree = huffman::build_tree<3>(shared.lengths, shared.words);
  static_assert(tree.ok);
  EXPECT_TRUE(huffman::tree_decodes_every_word(tree.nodes, shared.lengths, shared.words));
  // Symbols 3 and 4 share 001, and the walk must return the smaller.
  EXPECT_EQ(huffman::walk(tree.nodes, 3, 1).symbol, 3);
  // Five symbols but only four distinct words make 3 nodes, so asking for 4 has to fail.
  EXPECT_FALSE((huffman::build_tree<4>(shared.lengths, shared.words).ok));
}

TEST(HuffmanChecks, SharingRuleOfVectorGroups) {
  // Category 3 with one shared index moved to another leader: the distinct
  // words stay the same, so the tree stays valid, and only the group rule
  // decides.
  std::array<Word16, 625> lengths{};
  std::array<UWord16, 625> words{};
  for (int v = 0; v < 625; ++v) {
    lengths[v] = vector_code_lengths[3][v];
    words[v] = static_cast<UWord16>(vector_code_words[3][v]);
  }
  // 520 distinct words need 519 internal nodes; the other 105 of the 625 indices share a word.
  const auto tree = huffman::build_tree<519>(lengths, words);
  ASSERT_TRUE(tree.ok);
  const huffman::Sharing real = huffman::vector_sharing(3, tree.nodes, lengths, words);
  EXPECT_TRUE(real.rule_ok);
  EXPECT_EQ(real.distinct, 520);
  EXPECT_EQ(real.shared, 105);

  // Splits an index into its four base-5 digits, first coefficient first: 137 gives 1, 0, 2, 2.
  const auto magnitudes = [](int v) { return std::array<int, 4>{v / 125, v / 25 % 5, v / 5 % 5, v % 5}; };
  // The walk returns the smallest index of a group, so this holds for leaders and unshared indices
  // and fails for the other members.
  const auto has_own_word = [&](int v) { return huffman::walk(tree.nodes, lengths[v], words[v]).symbol == v; };
  // A shared index whose magnitudes are not all top_level, and candidate
  // leaders for it: same non-zero positions with one magnitude larger, and
  // other non-zero positions.
  int member = -1;
  for (int v = 0; v < 625 && member < 0; ++v) {
    const auto k = magnitudes(v);
    if (!has_own_word(v) && k[0] != 0 && k[0] < 4) member = v;
  }
  ASSERT_GE(member, 0);
  const auto km = magnitudes(member);
  int larger = -1;
  int moved = -1;
  // Only smaller indices with their own word qualify, since the tree must still lead to the leader
  // once member joins its group. The last match of each kind is kept.
  for (int u = 0; u < member; ++u) {
    if (!has_own_word(u)) continue;
    const auto ku = magnitudes(u);
    bool same_positions = true;
    bool no_larger = true;
    for (int j = 0; j < 4; ++j) {
      same_positions = same_positions && ((ku[j] == 0) == (km[j] == 0));
      no_larger = no_larger && ku[j] <= km[j];
    }
    if (same_positions && !no_larger) larger = u;
    if (!same_positions) moved = u;
  }
  // Both candidates must exist, because -1 would index outside the arrays below.
  ASSERT_GE(larger, 0);
  ASSERT_GE(moved, 0);
  for (const auto& [leader, fault] : {std::pair{larger, "leader with a larger magnitude"},
                                      std::pair{moved, "leader with other non-zero positions"}}) {
    // Starts from fresh copies each time, so one fault does not carry over into the next.
    auto l = lengths;
    auto w = words;
    l[member] = lengths[leader];
    w[member] = words[leader];
    const auto changed = huffman::build_tree<519>(l, w);
    // member did not lead its old group, so moving it loses no word and the tree must still build.
    // The rejection below then comes from the group rule alone.
    ASSERT_TRUE(changed.ok) << fault;
    EXPECT_FALSE(huffman::vector_sharing(3, changed.nodes, l, w).rule_ok) << fault;
  }
}

}  // namespace
}  // namespace wbmlt
