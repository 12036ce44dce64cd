#include "encoder/pack.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "support/bits.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using support::BitString;
constexpr Word16 kUntouched = 0x5A5A;

struct Pieces {
  EnvelopeCode envelope{};
  RegionCodes codes{};
  Word16 rate_control_index = 0;
};

// The frame as a bit string: envelope fields, 4 rate-control bits, each
// region's code read from the start of its store words; cut or filled with
// 1 bits to the frame length.
std::vector<Word16> expected_frame(const Pieces& p, int bits_per_frame) {
  BitString s;
  for (int i = 0; i < kNumRegions; ++i) {
    s.put(static_cast<UWord16>(p.envelope.words[i]), p.envelope.lengths[i]);
  }
  s.put(static_cast<UWord32>(p.rate_control_index), 4);
  for (int r = 0; r < kNumRegions; ++r) {
    for (int b = 0; b < p.codes.bits[r]; ++b) {
      const UWord32 w = p.codes.store[r * kStoreWordsPerRegion + b / 32];
      s.put((w >> (31 - b % 32)) & 1u, 1);
    }
  }
  std::vector<Word16> words;
  for (UWord32 w : s.cut_or_fill(bits_per_frame).words(16)) words.push_back(static_cast<Word16>(w));
  return words;
}

void expect_packs_as_bit_string(Pieces p, int bits_per_frame) {
  const std::vector<Word16> want = expected_frame(p, bits_per_frame);
  std::array<Word16, kMaxWordsPerFrame> out;
  out.fill(kUntouched);
  pack_frame_bits(p.envelope, p.rate_control_index, p.codes, out, static_cast<Word16>(bits_per_frame));
  const int n = bits_per_frame / 16;
  for (int w = 0; w < n; ++w) {
    EXPECT_EQ(static_cast<UWord16>(out[w]), static_cast<UWord16>(want[w])) << "word " << w;
  }
  for (int w = n; w < kMaxWordsPerFrame; ++w) EXPECT_EQ(out[w], kUntouched) << "word " << w;
}

// Random field values and store contents, including garbage below each code
// and in store words the code does not reach.
Pieces random_pieces(std::mt19937& rng, const std::array<int, kNumRegions>& region_bits) {
  Pieces p;
  p.envelope.lengths[0] = 5;
  for (int i = 1; i < kNumRegions; ++i) p.envelope.lengths[i] = static_cast<Word16>(2 + rng() % 15);
  for (int i = 0; i < kNumRegions; ++i) {
    p.envelope.words[i] = static_cast<Word16>(rng() & ((1u << p.envelope.lengths[i]) - 1));
  }
  p.rate_control_index = static_cast<Word16>(rng() % 16);
  for (UWord32& w : p.codes.store) w = static_cast<UWord32>(rng());
  for (int r = 0; r < kNumRegions; ++r) p.codes.bits[r] = static_cast<Word16>(region_bits[r]);
  return p;
}

TEST(PackFrameBits, LayoutCases) {
  // Envelope lengths of the random pieces vary; these cases fix the region
  // code lengths that matter at the boundaries.
  struct Case {
    const char* what;
    int bits_per_frame;
    std::array<int, kNumRegions> region_bits;
  };
  const Case cases[] = {
      {"no region bits", 320, {}},
      {"regions of exactly 32 and 64 bits", 320, {32, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32}},
      {"a region of 180 bits", 640, {180, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"every region coded", 480, {11, 17, 23, 29, 31, 33, 1, 2, 3, 5, 7, 9, 13, 19}},
      {"codes far longer than the frame", 320, {180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180}},
      {"codes far longer than the largest frame",
       640,
       {180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180, 180}},
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 50; ++trial) {
      SCOPED_TRACE(::testing::Message() << c.what << ", trial " << trial);
      expect_packs_as_bit_string(random_pieces(rng, c.region_bits), c.bits_per_frame);
    }
  }
}

// The end of the codes placed at every offset around a word boundary and
// around the end of the frame: a fill that starts inside a word, codes that
// end exactly at a word boundary or exactly at the end of the frame (no
// fill), and a cut one bit before the end.
TEST(PackFrameBits, EveryEndPosition) {
  std::mt19937 rng(11);
  for (int bits_per_frame : {320, 480, 640}) {
    for (int trial = 0; trial < 10; ++trial) {
      Pieces p = random_pieces(rng, {});
      int envelope = 4;
      for (int i = 0; i < kNumRegions; ++i) envelope += p.envelope.lengths[i];
      for (int end = envelope; end <= bits_per_frame + 40; ++end) {
        // Spread end - envelope bits over a few regions.
        int left = end - envelope;
        for (int r = 0; r < kNumRegions; ++r) {
          const int take = r == kNumRegions - 1 ? left : std::min<int>(left, static_cast<int>(rng() % 181));
          p.codes.bits[r] = static_cast<Word16>(std::min(take, 180));
          left -= p.codes.bits[r];
        }
        SCOPED_TRACE(::testing::Message() << bits_per_frame << " bits, codes end at " << end - left);
        expect_packs_as_bit_string(p, bits_per_frame);
      }
    }
  }
}

// The plain packing gives the operators' words, counts and Overflow for
// region codes of every length, frames of every size, codes that end
// anywhere and codes far longer than the frame.
TEST(PackFrameBits, FastPathMatchesTheOperators) {
  std::mt19937 rng(23);
  constexpr std::array<int, 4> kLongest = {0, 8, 40, 180};
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<int, kNumRegions> bits{};
    const int longest = kLongest[static_cast<std::size_t>(trial % 4)];
    for (int& b : bits) b = static_cast<int>(rng() % static_cast<unsigned>(longest + 1));
    const Pieces p = random_pieces(rng, bits);
    const auto bits_per_frame = static_cast<Word16>(320 + 16 * static_cast<int>(rng() % 21));
    EXPECT_EQ(support::path_difference([&](Path path) {
                std::array<Word16, kMaxWordsPerFrame> out;
                out.fill(kUntouched);
                pack_frame_bits(p.envelope, p.rate_control_index, p.codes, out, bits_per_frame, path);
                return out;
              }),
              "")
        << "trial " << trial;
  }
}

}  // namespace
}  // namespace wbmlt
