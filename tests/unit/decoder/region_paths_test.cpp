// The fast region decoding (table walk of the code trees, plain arithmetic)
// against the operators and the walk one bit at a time: same coefficients,
// categories, reader and noise state, operation counts and flags, for
// every code word, at every word alignment, and on frames whose region codes
// run out anywhere near the end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "decoder/bit_reader.h"
#include "decoder/coefficients.h"
#include "support/bits.h"
#include "support/path_check.h"
#include "support/random.h"

namespace wbmlt {
namespace {

using support::BitString;
using support::FrameWords;
using support::Lcg;

struct Case {
  FrameWords words{};
  int frame_bits = 640;
  int skip = 0;  // bits consumed before the region codes (as by the envelope)
  std::array<Word16, kNumRegions> amplitudes{};
  std::array<Word16, kNumRegions> categories{};
  NoiseGenerator noise;
};

// Coefficients, categories, reader and noise state after the region codes.
void expect_same_walks(const Case& s, const std::string& what) {
  BitReader start = start_bit_reader(s.words, static_cast<Word16>(s.frame_bits));
  for (int i = 0; i < s.skip; ++i) read_bit(start);
  start.frame_bits_left = static_cast<Word16>(s.frame_bits - s.skip);
  EXPECT_EQ(support::path_difference([&](Path path) {
              std::array<Word16, kFrameSize> coefficients;
              coefficients.fill(77);
              auto categories = s.categories;
              NoiseGenerator noise = s.noise;
              BitReader reader = start;
              read_region_coefficients(reader, noise, s.amplitudes, categories, coefficients, path);
              return std::tuple{coefficients, categories, reader, noise};
            }),
            "")
      << what;
}

void random_bits(BitString& f, Lcg& rng, int total) {
  while (f.size() < total) f.put(rng.uniform(0, 1), 1);
}

// Every code word of every category opens region 0, behind 0 to 15 bits of
// envelope, followed by random bits; the fast path must read it, its sign
// bits and all that follows exactly as the bit-by-bit walk does.
TEST(RegionDecodingPaths, AgreeOnEveryCodeWordAtEveryAlignment) {
  Lcg rng{2024};
  for (int category = 0; category < kNumCodedCategories; ++category) {
    for (int index = 0; index < kVectorIndices[static_cast<std::size_t>(category)]; ++index) {
      Case s;
      s.skip = rng.uniform(0, 15);
      BitString f;
      random_bits(f, rng, s.skip);
      f.vector(category, index);
      random_bits(f, rng, kMaxWordsPerFrame * 16);
      s.words = f.frame_words();
      s.categories.fill(kUncodedCategory);
      s.categories[0] = static_cast<Word16>(category);
      s.categories[1] = static_cast<Word16>(rng.uniform(0, kNumCodedCategories - 1));
      s.amplitudes.fill(static_cast<Word16>(1 + rng.uniform(0, 2047)));
      expect_same_walks(s, "category " + std::to_string(category) + " index " + std::to_string(index));
    }
  }
}

// Random frames of every size with random categories: the region codes end
// anywhere, often in the last 16 bits where the table walk hands over to the
// bit-by-bit walk, and often run out (in a code word or in its sign bits).
TEST(RegionDecodingPaths, AgreeUpToAndPastTheFrameEnd) {
  Lcg rng{99};
  for (int trial = 0; trial < 3000; ++trial) {
    Case s;
    s.frame_bits = 320 + 16 * rng.uniform(0, 20);
    s.skip = rng.uniform(0, 199);
    BitString f;
    random_bits(f, rng, kMaxWordsPerFrame * 16);
    s.words = f.frame_words();
    for (int r = 0; r < kNumRegions; ++r) {
      s.categories[static_cast<std::size_t>(r)] = static_cast<Word16>(rng.uniform(0, kNumCategories - 1));
      // Small amplitudes too, where non-zero magnitudes reconstruct to 0,
      // and large ones, where a value wraps to 16 bits: at 13872 the top
      // magnitude of category 0 gives 65536 + 0.4, so 0.
      const int kind = rng.uniform(0, 3);
      s.amplitudes[static_cast<std::size_t>(r)] = static_cast<Word16>(kind == 0   ? rng.uniform(0, 3)
                                                                      : kind == 1 ? rng.uniform(0, 2048)
                                                                      : kind == 2 ? rng.uniform(2049, 32767)
                                                                                  : 13872);
    }
    for (int w = 0; w < 4; ++w)
      s.noise.state[static_cast<std::size_t>(w)] = static_cast<Word16>(rng.uniform(-32768, 32767));
    expect_same_walks(s, "trial " + std::to_string(trial));
  }
}

}  // namespace
}  // namespace wbmlt
