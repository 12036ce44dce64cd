// Compile-time tools for the prefix codes: the decoder tree built from the
// encoder's lengths and code words, a tree walk, and the structural checks
// that the code tables must pass.
//
// Tree layout: a node is a pair of entries, entry [0] followed on a bit 0 and
// entry [1] on a bit 1; an entry > 0 is the number of the next node, an entry
// <= 0 a leaf of symbol -entry. Nodes are numbered breadth first from the
// root (node 0), the bit-0 successor before the bit-1 successor. A code word
// shared by several symbols leads to the smallest of them.
#pragma once

#include <array>
#include <cstddef>

#include "basic_op/types.h"
#include "common/code_tables.h"

namespace wbmlt::huffman {

inline constexpr int kMaxCodeLength = 16;

template <std::size_t Nodes>
struct Tree {
  std::array<TreeNode, Nodes> nodes{};
  bool ok = false;  // prefix-free, complete, exactly Nodes internal nodes
};

// Builds the decoder tree of a code with N symbols and Nodes internal nodes.
template <std::size_t Nodes, std::size_t N>
constexpr Tree<Nodes> build_tree(const std::array<Word16, N>& lengths, const std::array<UWord16, N>& words) {
  Tree<Nodes> tree;
  // Trie in insertion order: kind 0 empty, 1 internal node, 2 leaf.
  struct Entry {
    int kind = 0;
    int value = 0;
  };
  std::array<std::array<Entry, 2>, Nodes + 1> trie{};
  std::size_t used = 1;  // the root
  for (std::size_t s = 0; s < N; ++s) {
    const int length = lengths[s];
    const unsigned word = words[s];
    if (length < 1 || length > kMaxCodeLength || (word >> length) != 0) return tree;
    int node = 0;
    for (int b = length - 1; b > 0; --b) {
      Entry& e = trie[static_cast<std::size_t>(node)][(word >> b) & 1u];
      if (e.kind == 2) return tree;  // a code word is a prefix of this one
      if (e.kind == 0) {
        if (used > Nodes) return tree;
        e = Entry{1, static_cast<int>(used++)};
      }
      node = e.value;
    }
    Entry& e = trie[static_cast<std::size_t>(node)][word & 1u];
    if (e.kind == 1) return tree;  // this word is a prefix of another
    if (e.kind == 0) e = Entry{2, static_cast<int>(s)};
    // kind 2: the same word as a smaller symbol, which keeps the leaf.
  }
  if (used != Nodes) return tree;
  // Breadth-first renumbering; every entry must be filled (complete code).
  std::array<int, Nodes> queue{};
  std::array<int, Nodes + 1> number{};
  std::size_t head = 0;
  std::size_t tail = 1;
  queue[0] = 0;
  number[0] = 0;
  while (head < tail) {
    const int old_node = queue[head];
    const std::size_t new_node = head++;
    for (std::size_t bit = 0; bit < 2; ++bit) {
      const Entry& e = trie[static_cast<std::size_t>(old_node)][bit];
      if (e.kind == 0) return tree;
      if (e.kind == 2) {
        tree.nodes[new_node][bit] = static_cast<Word16>(-e.value);
      } else {
        number[static_cast<std::size_t>(e.value)] = static_cast<int>(tail);
        queue[tail] = e.value;
        tree.nodes[new_node][bit] = static_cast<Word16>(tail);
        ++tail;
      }
    }
  }
  tree.ok = tail == Nodes;
  return tree;
}

struct Walk {
  int symbol = -1;  // -1: the walk left the tree or did not end with the word
  int bits = 0;
};

// Walks the tree along the length bits of word, most significant first.
template <std::size_t Nodes>
constexpr Walk walk(const std::array<TreeNode, Nodes>& nodes, int length, unsigned word) {
  int node = 0;
  for (int b = length - 1; b >= 0; --b) {
    const int next = nodes[static_cast<std::size_t>(node)][(word >> b) & 1u];
    if (next <= 0) return b == 0 ? Walk{-next, length} : Walk{-1, length - b};
    if (static_cast<std::size_t>(next) >= Nodes) return Walk{-1, length - b};
    node = next;
  }
  return Walk{-1, length};
}

// Each symbol's code word walked through the tree: it must end, after exactly
// the word's length, at the symbol itself or, for a word shared by several
// symbols, at the smallest of them (a leaf holds one symbol, so a leaf L
// reached from s with L <= s and the same word for both proves that).
template <std::size_t Nodes, std::size_t N>
constexpr bool tree_decodes_every_word(const std::array<TreeNode, Nodes>& nodes, const std::array<Word16, N>& lengths,
                                       const std::array<UWord16, N>& words) {
  for (std::size_t s = 0; s < N; ++s) {
    const Walk w = walk(nodes, lengths[s], words[s]);
    if (w.symbol < 0 || w.bits != lengths[s] || static_cast<std::size_t>(w.symbol) > s) return false;
    const auto leader = static_cast<std::size_t>(w.symbol);
    if (lengths[leader] != lengths[s] || words[leader] != words[s]) return false;
  }
  return true;
}

// Sum of 2^(16 - length) over the distinct code words (the symbols that are
// their own leaf); 2^16 for a complete code. Needs tree_decodes_every_word.
template <std::size_t Nodes, std::size_t N>
constexpr long kraft_sum(const std::array<TreeNode, Nodes>& nodes, const std::array<Word16, N>& lengths,
                         const std::array<UWord16, N>& words) {
  long sum = 0;
  for (std::size_t s = 0; s < N; ++s) {
    if (walk(nodes, lengths[s], words[s]).symbol == static_cast<int>(s)) sum += 1L << (kMaxCodeLength - lengths[s]);
  }
  return sum;
}

template <std::size_t N>
constexpr int min_length(const std::array<Word16, N>& lengths) {
  int m = lengths[0];
  for (Word16 l : lengths) m = l < m ? l : m;
  return m;
}

template <std::size_t N>
constexpr int max_length(const std::array<Word16, N>& lengths) {
  int m = lengths[0];
  for (Word16 l : lengths) m = l > m ? l : m;
  return m;
}

// Magnitude of position j (0 = most significant digit) of a vector index.
constexpr int vector_magnitude(int index, int category, int j) {
  const int base = top_level[static_cast<std::size_t>(category)] + 1;
  for (int i = coefs_per_vector[static_cast<std::size_t>(category)] - 1; i > j; --i) index /= base;
  return index % base;
}

struct Sharing {
  int distinct = 0;     // symbols with a code word of their own
  int shared = 0;       // symbols repeating the word of a smaller one
  bool rule_ok = true;  // every group keeps its non-zero positions, its
                        // smallest member's magnitudes are no larger, and it
                        // has at most 17 members
};

// The groups of a vector code (symbols decoding to the same leaf). Needs
// tree_decodes_every_word.
template <std::size_t Nodes, std::size_t N>
constexpr Sharing vector_sharing(int category, const std::array<TreeNode, Nodes>& nodes,
                                 const std::array<Word16, N>& lengths, const std::array<UWord16, N>& words) {
  constexpr int kMaxGroupMembers = 17;
  Sharing result;
  std::array<int, N> members{};
  const int n = coefs_per_vector[static_cast<std::size_t>(category)];
  for (std::size_t s = 0; s < N; ++s) {
    const int leader = walk(nodes, lengths[s], words[s]).symbol;
    if (leader < 0) return Sharing{0, 0, false};
    if (leader == static_cast<int>(s)) {
      ++result.distinct;
    } else {
      ++result.shared;
    }
    if (++members[static_cast<std::size_t>(leader)] > kMaxGroupMembers) result.rule_ok = false;
    for (int j = 0; j < n; ++j) {
      const int a = vector_magnitude(leader, category, j);
      const int b = vector_magnitude(static_cast<int>(s), category, j);
      if ((a == 0) != (b == 0) || a > b) result.rule_ok = false;
    }
  }
  return result;
}

}  // namespace wbmlt::huffman
