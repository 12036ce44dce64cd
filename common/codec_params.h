// Frame geometry and the parameters of the eight quantization categories,
// shared by the encoder and the decoder.
#pragma once

#include <array>
#include <span>

#include "basic_op/types.h"

namespace wbmlt {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSize = 320;  // samples per frame, MLT coefficients per frame
inline constexpr int kHalfFrame = 160;
inline constexpr int kNumRegions = 14;
inline constexpr int kCoefsPerRegion = 20;
inline constexpr int kCodedCoefs = kNumRegions * kCoefsPerRegion;  // 280; 280..319 are never coded
inline constexpr int kNumCategories = 8;
inline constexpr int kNumRateControlPossibilities = 16;
inline constexpr int kNumRateControlOrder = kNumRateControlPossibilities - 1;     // 15
inline constexpr Word16 kMaxRateControlIndex = kNumRateControlPossibilities - 1;  // 15, the coarsest

// Categories 0..6 are coded, 0 the finest. Categories 5 and 6 fill the
// coefficients they quantize to 0 with noise; category 7 sends no bits and
// its regions are all noise.
inline constexpr int kNumCodedCategories = 7;
inline constexpr Word16 kLastCodedCategory = kNumCodedCategories - 1;  // 6
inline constexpr Word16 kFirstZeroFillCategory = 5;
inline constexpr Word16 kUncodedCategory = kNumCategories - 1;  // 7

inline constexpr int kMinBitRate = 16000;
inline constexpr int kMaxBitRate = 32000;
inline constexpr int kBitRateStep = 800;
inline constexpr int kFramesPerSecond = kSampleRate / kFrameSize;  // 50
inline constexpr int kBitsPerWord = 16;

// number_of_bits_per_frame at a bit rate (320..640), and the 16-bit words
// that hold one coded frame (20..40).
constexpr int bits_per_frame(int bit_rate) { return bit_rate / kFramesPerSecond; }
constexpr int words_per_frame(int bit_rate) { return bits_per_frame(bit_rate) / kBitsPerWord; }
inline constexpr int kMaxBitsPerFrame = bits_per_frame(kMaxBitRate);    // 640
inline constexpr int kMaxWordsPerFrame = words_per_frame(kMaxBitRate);  // 40
static_assert(kFramesPerSecond * kFrameSize == kSampleRate);
static_assert(kBitRateStep == kFramesPerSecond * kBitsPerWord, "a bit-rate step adds one word per frame");
inline constexpr int kMaxCoefsPerVector = 5;
inline constexpr int kNumPowerDiffSymbols = 24;

using FrameSpan = std::span<Word16, kFrameSize>;
using ConstFrameSpan = std::span<const Word16, kFrameSize>;

// Indexed by category 0..7.
inline constexpr std::array<Word16, kNumCategories> coefs_per_vector = {2, 2, 2, 4, 4, 5, 5, 1};
inline constexpr std::array<Word16, kNumCategories> vectors_per_region = {10, 10, 10, 5, 5, 4, 4, 20};
inline constexpr std::array<Word16, kNumCategories> top_level = {13, 9, 6, 4, 3, 2, 1, 1};
inline constexpr std::array<Word16, kNumCategories> level_reciprocal = {2341, 3277,  4682,  6554,
                                                                        8193, 10923, 16385, 16385};
inline constexpr std::array<Word16, kNumCategories> bit_estimate = {52, 47, 43, 37, 29, 22, 16, 0};

// The decoder splits a vector index into magnitudes with mult(v,
// level_reciprocal) = (v * level_reciprocal) >> 15, which must equal
// floor(v / (top_level + 1)) for every index v of the category.
consteval bool level_reciprocal_splits_every_index() {
  for (int c = 0; c < kNumCategories; ++c) {
    const int base = top_level[c] + 1;
    int indices = 1;
    for (int j = 0; j < coefs_per_vector[c]; ++j) indices *= base;
    for (int v = 0; v < indices; ++v) {
      if (((v * level_reciprocal[c]) >> 15) != v / base) return false;
    }
  }
  return true;
}
static_assert(level_reciprocal_splits_every_index());

}  // namespace wbmlt
