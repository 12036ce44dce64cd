// Quantization and coding of one region in one category (0..6).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// A region's code can reach 180 bits: six 32-bit words per region, so that
// no region ever spills into another's words.
inline constexpr int kStoreWordsPerRegion = 6;
using RegionCodeStore = std::array<UWord32, kNumRegions * kStoreWordsPerRegion>;

// The code of every region of a frame: region r's bits[r] bits, left-aligned
// from store word kStoreWordsPerRegion * r on. 0 bits in category 7.
struct RegionCodes {
  std::array<Word16, kNumRegions> bits;
  RegionCodeStore store;
};

// Most vectors a region has in a coded category (10, in categories 0 to 2).
inline constexpr int kMaxVectorsPerRegion = 10;
static_assert(vectors_per_region[0] == kMaxVectorsPerRegion && vectors_per_region[3] < kMaxVectorsPerRegion);

// Writes the region's bit string left-aligned into ceil(bits / 32) words of
// store and returns its length in bits. If vector_indices is not null it
// receives the vector index of each of the category's vectors, in order, as
// the quantizer chose it (before any sharing of code words); the bits do not
// depend on it. The fast path quantizes the whole region in plain
// arithmetic, which never saturates, without a branch on the data, and adds
// the operators' counts once.
Word16 quantize_region(Word16 category, Word16 power_index, std::span<const Word16, kCoefsPerRegion> coefficients,
                       std::span<UWord32, kStoreWordsPerRegion> store, Word16* vector_indices = nullptr,
                       Path path = Path::fast);

// The operation counts of fast quantizer calls, gathered and added at once:
// rate control codes up to kMaxTalliedCalls regions a frame, and adding
// every call's counts on its own costs more than the call's arithmetic.
// The numbers the counts follow from (calls, vectors, spills, ...) share
// one 64-bit word, a bit field each, so that a call adds all of them with
// one addition; those of the coefficients (magnitudes not 0, ...) are added
// per lane of the quantizer's vectors. In a build without counting it stays
// 0.
inline constexpr int kMaxTalliedCalls = 51;
struct QuantizeTally {
  std::uint64_t fields = 0;
  alignas(32) std::array<UWord32, 8> event_lanes{};
};

// quantize_region on the fast path, without vector indices, adding its
// counts to tally instead of the counters; at most kMaxTalliedCalls calls
// per tally.
Word16 quantize_region_tallied(Word16 category, Word16 power_index,
                               std::span<const Word16, kCoefsPerRegion> coefficients,
                               std::span<UWord32, kStoreWordsPerRegion> store, QuantizeTally& tally);

// Adds the counts the calls of tally made to the counters.
void add_quantize_counts(const QuantizeTally& tally);

}  // namespace wbmlt
