// The two Huffman code families, power_diff_code (envelope differences of
// regions 1..13) and vector_code (region coefficients, categories 0..6), in
// the encoder representation (lengths and code words indexed by symbol) and
// the decoder representation (trees generated from the encoder tables).
//
// Code words are right-aligned in a Word16 and read as unsigned
// (static_cast<UWord16>); some exceed 32767.
// Tree nodes: entry [bit]; > 0 is the next node, <= 0 a leaf of symbol -entry.
#pragma once

#include <array>

#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

using TreeNode = std::array<Word16, 2>;

inline constexpr std::array<int, kNumCodedCategories> kVectorIndices = {196, 100, 49, 625, 256, 243, 32};
inline constexpr std::array<int, kNumCodedCategories> kVectorTreeNodes = {180, 93, 47, 519, 208, 191, 31};
inline constexpr int kPowerDiffTreeNodes = 23;

// [region][power_diff_index]; row 0 unused (lengths 99, words 0).
extern const std::array<std::array<Word16, kNumPowerDiffSymbols>, kNumRegions> power_diff_code_lengths;
extern const std::array<std::array<Word16, kNumPowerDiffSymbols>, kNumRegions> power_diff_code_words;
// [region][node][bit]; row 0 unused (all 0).
extern const std::array<std::array<TreeNode, kPowerDiffTreeNodes>, kNumRegions> power_diff_tree;

// [category][vector index], categories 0..6.
extern const std::array<const Word16*, kNumCodedCategories> vector_code_lengths;
extern const std::array<const Word16*, kNumCodedCategories> vector_code_words;
// [category][node][bit].
extern const std::array<const TreeNode*, kNumCodedCategories> vector_tree;

}  // namespace wbmlt
