// The frame trace that statistics tools read: it must describe exactly the
// frame that was sent, and asking for it must not change the frame.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "common/code_tables.h"
#include "encoder/encode_frame.h"
#include "encoder/quantize.h"

namespace wbmlt {
namespace {

using Coefficients = std::array<Word16, kFrameSize>;

int nonzero_digits(int category, int index) {
  int n = 0;
  for (int j = 0; j < coefs_per_vector[category]; ++j, index /= top_level[category] + 1) {
    n += index % (top_level[category] + 1) != 0;
  }
  return n;
}

std::string frame_bits(const std::array<Word16, kMaxWordsPerFrame>& words, int bits) {
  std::string s;
  for (int i = 0; i < bits; ++i) s += ((static_cast<UWord16>(words[i / 16]) >> (15 - i % 16)) & 1u) ? '1' : '0';
  return s;
}

std::string bit_string(int length, Word16 word) {
  std::string s;
  for (int b = length - 1; b >= 0; --b) s += ((static_cast<UWord16>(word) >> b) & 1u) ? '1' : '0';
  return s;
}

struct Traced {
  std::array<Word16, kMaxWordsPerFrame> plain;
  std::array<Word16, kMaxWordsPerFrame> traced;
  FrameTrace trace;
};

Traced encode_both(const Coefficients& coefficients, Word16 scale_shift, int bits) {
  Traced t;
  t.plain.fill(0);
  t.traced.fill(0);
  Coefficients a = coefficients;
  Coefficients b = coefficients;
  encode_frame(static_cast<Word16>(bits), a, scale_shift, t.plain);
  encode_frame(static_cast<Word16>(bits), b, scale_shift, t.traced, &t.trace);
  return t;
}

// Random frames of every kind of loudness at every bit rate: the frame is
// the same with and without the trace, and the trace rebuilds its envelope
// field by field, its rate_control_index field and the length of every
// region code from the vector indices.
TEST(FrameTrace, DescribesTheFrameThatWasSent) {
  std::mt19937 rng(17);
  for (int bits = 320; bits <= 640; bits += 16) {
    for (int trial = 0; trial < 12; ++trial) {
      Coefficients c{};
      const int amplitude = 1 << (rng() % 15);
      for (int n = 0; n < kCodedCoefs; ++n) {
        // Louder at low frequencies, with an occasional silent region.
        const int region = n / kCoefsPerRegion;
        const int a = (rng() % 5 == 0) ? 0 : amplitude / (1 + region * static_cast<int>(rng() % 3));
        c[n] = static_cast<Word16>(a == 0 ? 0 : static_cast<int>(rng() % (2 * a + 1)) - a);
      }
      const Word16 scale_shift = static_cast<Word16>(static_cast<int>(rng() % 11) - 1);
      const Traced t = encode_both(c, scale_shift, bits);
      SCOPED_TRACE("bits " + std::to_string(bits) + " trial " + std::to_string(trial));
      ASSERT_EQ(t.plain, t.traced);
      const FrameTrace& f = t.trace;
      const std::string sent = frame_bits(t.traced, bits);

      std::string envelope = bit_string(5, static_cast<Word16>(f.region_power_index[0] + 7));
      for (int r = 1; r < kNumRegions; ++r) {
        EXPECT_EQ(f.power_diff_index[r], f.region_power_index[r] - f.region_power_index[r - 1] + 12);
        envelope += bit_string(power_diff_code_lengths[r][f.power_diff_index[r]],
                               power_diff_code_words[r][f.power_diff_index[r]]);
      }
      ASSERT_EQ(static_cast<int>(envelope.size()), f.envelope_bits);
      EXPECT_EQ(sent.substr(0, envelope.size()), envelope);
      EXPECT_EQ(sent.substr(envelope.size(), 4), bit_string(4, f.rate_control_index));

      for (int r = 0; r < kNumRegions; ++r) {
        const int cat = f.region_category[r];
        ASSERT_GE(cat, 0);
        ASSERT_LE(cat, 7);
        if (cat == 7) {
          EXPECT_EQ(f.region_code_bits[r], 0);
          continue;
        }
        int length = 0;
        for (int v = 0; v < vectors_per_region[cat]; ++v) {
          const int index = f.vector_index[r][v];
          ASSERT_GE(index, 0);
          ASSERT_LT(index, kVectorIndices[cat]);
          length += vector_code_lengths[cat][index] + nonzero_digits(cat, index);
        }
        EXPECT_EQ(length, f.region_code_bits[r]) << "region " << r;
      }
    }
  }
}

// The worked frame with signal: every index 12, rate_control_index 8 and
// 266 bits of region codes.
TEST(FrameTrace, WorkedSignalFrame) {
  Coefficients c{};
  for (int n = 0; n < kCodedCoefs; ++n) c[n] = static_cast<Word16>((97 * n) % 201 - 100);
  const Traced t = encode_both(c, 0, 320);
  ASSERT_EQ(t.plain, t.traced);
  int region_bits = 0;
  for (int r = 0; r < kNumRegions; ++r) {
    EXPECT_EQ(t.trace.region_power_index[r], 12);
    if (r > 0) {
      EXPECT_EQ(t.trace.power_diff_index[r], 12);
    }
    region_bits += t.trace.region_code_bits[r];
  }
  EXPECT_EQ(t.trace.rate_control_index, 8);
  EXPECT_EQ(region_bits, 266);
  EXPECT_EQ(t.trace.envelope_bits, 320 - 4 - 276);
}

// A vector without a code word of its own is recorded as the quantizer chose
// it: magnitudes (9, 13) in category 0 are index 139, sent with the code word
// of index 138.
TEST(FrameTrace, SharedIndicesAreRecordedAsQuantized) {
  std::array<Word16, kCoefsPerRegion> region;
  for (int n = 0; n < kCoefsPerRegion; n += 2) {
    region[n] = 800;        // 9 at power index 40
    region[n + 1] = -1875;  // 13
  }
  std::array<UWord32, kStoreWordsPerRegion> plain{};
  std::array<UWord32, kStoreWordsPerRegion> traced{};
  std::array<Word16, kMaxVectorsPerRegion> indices{};
  const Word16 bits = quantize_region(0, 40, region, plain);
  EXPECT_EQ(quantize_region(0, 40, region, traced, indices.data()), bits);
  EXPECT_EQ(plain, traced);
  for (Word16 index : indices) EXPECT_EQ(index, 139);
  EXPECT_EQ(vector_code_words[0][139], vector_code_words[0][138]);
  EXPECT_EQ(bits, 10 * (vector_code_lengths[0][138] + 2));
}

}  // namespace
}  // namespace wbmlt
