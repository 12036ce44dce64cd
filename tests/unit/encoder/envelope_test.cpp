#include "encoder/envelope.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "basic_op/basic_op.h"
#include "common/code_tables.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using Frame = std::array<Word16, kFrameSize>;
using Indices = std::array<Word16, kNumRegions>;

struct Envelope {
  Indices index{};
  EnvelopeCode code{};
  Word16 bits = 0;
};

Envelope measure(const Frame& frame, Word16 scale_shift) {
  Envelope e;
  e.bits = measure_envelope(frame, scale_shift, e.code, e.index);
  return e;
}

// Sets region r to the given leading coefficients, the rest 0.
void set_region(Frame& frame, int r, std::initializer_list<Word16> values) {
  for (int n = 0; n < kCoefsPerRegion; ++n) frame[r * kCoefsPerRegion + n] = 0;
  int n = 0;
  for (Word16 v : values) frame[r * kCoefsPerRegion + n++] = v;
}

Frame uniform(std::initializer_list<Word16> values) {
  Frame f{};
  for (int r = 0; r < kNumRegions; ++r) set_region(f, r, values);
  return f;
}

Frame full_scale(Word16 v) {
  Frame f;
  f.fill(v);
  return f;
}

// The envelope fields must be what the layout says: region 0 as index + 7 in
// 5 bits, then each region's power_diff_code word for its difference; the
// result is the sum of the lengths.
void expect_codes_match_indices(const Envelope& e) {
  EXPECT_EQ(e.code.lengths[0], 5);
  EXPECT_EQ(e.code.words[0], e.index[0] + 7);
  int bits = 5;
  for (int r = 1; r < kNumRegions; ++r) {
    const int symbol = e.index[r] - e.index[r - 1] + 12;
    ASSERT_TRUE(symbol >= 0 && symbol < kNumPowerDiffSymbols) << "region " << r;
    EXPECT_EQ(e.code.lengths[r], power_diff_code_lengths[r][symbol]) << "region " << r;
    EXPECT_EQ(e.code.words[r], power_diff_code_words[r][symbol]) << "region " << r;
    bits += e.code.lengths[r];
  }
  EXPECT_EQ(e.bits, bits);
}

// Every region alike, so that no limit interferes: each region's index is
// its own power.
TEST(MeasureEnvelope, RegionPower) {
  struct Case {
    const char* what;
    Frame frame;
    Word16 scale_shift;
    Word16 index;
  };
  const Case cases[] = {
      {"zeros give e = -16", uniform({}), -1, -3},
      {"zeros at scale_shift 0", uniform({}), 0, -5},
      {"a single 1", uniform({1}), 0, -4},
      {"a single -1", uniform({-1}), 1, -6},
      {"S = 57925 rounds down", uniform({240, 18, 1}), 0, 11},
      {"S = 57926 rounds up", uniform({240, 18, 1, 1}), 0, 12},
      {"S = 16 * 2^24", uniform({16384}), 0, 24},
      {"saturated sum", full_scale(32767), 2, 23},
      {"saturated sum of negatives", full_scale(-32768), 3, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Envelope e = measure(c.frame, c.scale_shift);
    for (int r = 0; r < kNumRegions; ++r) EXPECT_EQ(e.index[r], c.index) << "region " << r;
    expect_codes_match_indices(e);
  }
}

TEST(MeasureEnvelope, RangeLimits) {
  // Above 24 is sent as 24, in region 0 as well (field value 31).
  for (const Word16 shift : {Word16{0}, Word16{-1}}) {
    const Envelope e = measure(full_scale(32767), shift);
    for (int r = 0; r < kNumRegions; ++r) EXPECT_EQ(e.index[r], 24) << "region " << r;
    EXPECT_EQ(e.code.words[0], 31);
    expect_codes_match_indices(e);
  }
  // Silence at scale_shift 9: region 0 at -6 (field value 1), the others at
  // -15; region 1 falls by 9, the rest by 0.
  const Envelope silent = measure(uniform({}), 9);
  EXPECT_EQ(silent.index, (Indices{-6, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15}));
  EXPECT_EQ(silent.code.words[0], 1);
  EXPECT_EQ(silent.code.lengths[1], power_diff_code_lengths[1][3]);
  EXPECT_EQ(silent.code.words[1], power_diff_code_words[1][3]);
  expect_codes_match_indices(silent);
  // Coefficients of 0 and 1 at scale_shift 9 are silent too.
  Frame near_silent = uniform({1});
  near_silent[7] = -1;
  const Envelope e = measure(near_silent, 9);
  EXPECT_EQ(e.index, silent.index);
  EXPECT_EQ(e.code.words, silent.code.words);
}

// A loud top region pulls the regions below it up to 11 below their upper
// neighbour, region by region.
TEST(MeasureEnvelope, BackwardPassRaisesLowerRegions) {
  Frame f = uniform({4});      // index 0 at scale_shift 0
  set_region(f, 13, {16384});  // index 24
  const Envelope e = measure(f, 0);
  EXPECT_EQ(e.index, (Indices{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 13, 24}));
  expect_codes_match_indices(e);
}

// A fall of more than 12 cannot be sent: the region is raised to its
// predecessor minus 12, and the next difference is taken from that value.
TEST(MeasureEnvelope, SteepFallIsRaisedForward) {
  Frame f = uniform({});  // index -7 at scale_shift 1
  set_region(f, 0, {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
                    32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767});
  const Envelope e = measure(f, 1);  // region 0: 25, sent as 24
  EXPECT_EQ(e.index, (Indices{24, 12, 0, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7}));
  EXPECT_EQ(e.code.words[1], power_diff_code_words[1][0]);
  EXPECT_EQ(e.code.words[2], power_diff_code_words[2][0]);
  EXPECT_EQ(e.code.words[3], power_diff_code_words[3][5]);
  expect_codes_match_indices(e);
}

// The plain envelope gives the operators' indices, codes, bits, counts and
// Overflow: on regions from silence (sums of 0, 1, 32767, 32768, 65535,
// 65536) to full scale (sums that saturate), at every scale shift.
TEST(MeasureEnvelope, FastPathMatchesTheOperators) {
  std::uint32_t state = 4242;
  const auto next = [&state](int lo, int hi) {
    state = state * 1664525u + 1013904223u;
    return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
  };
  constexpr std::array<int, 10> kAmplitudes = {0, 1, 2, 5, 40, 181, 182, 1000, 8000, 32767};
  std::vector<Frame> frames;
  for (int trial = 0; trial < 400; ++trial) {
    Frame f{};
    for (int r = 0; r < kNumRegions; ++r) {
      // Each region its own loudness, often silent or tiny.
      const int amplitude = kAmplitudes[static_cast<std::size_t>(next(0, 9))];
      for (int n = 0; n < kCoefsPerRegion; ++n) {
        f[static_cast<std::size_t>(r * kCoefsPerRegion + n)] = static_cast<Word16>(next(-amplitude, amplitude));
      }
    }
    if (trial % 7 == 0) f[static_cast<std::size_t>(next(0, kFrameSize - 1))] = kMin16;
    frames.push_back(f);
  }
  // Sums exactly at the normalization's edges: 1, 32767, 32768, 65535, 65536.
  for (const std::initializer_list<Word16> region : std::initializer_list<std::initializer_list<Word16>>{
           {1}, {181, 6}, {181, 7}, {255, 30}, {256}, {-32768, -32768, -32768}}) {
    frames.push_back(uniform(region));
  }
  for (const Frame& f : frames) {
    for (Word16 scale_shift = -1; scale_shift <= 9; ++scale_shift) {
      EXPECT_EQ(support::path_difference([&](Path path) {
                  Envelope e;
                  e.bits = measure_envelope(f, scale_shift, e.code, e.index, path);
                  return std::tuple{e.index, e.code.lengths, e.code.words, e.bits};
                }),
                "")
          << "scale_shift " << scale_shift;
    }
  }
}

}  // namespace
}  // namespace wbmlt
