// The decoder meets damaged and hostile input: no frame may make it read
// outside the frame or a table, and every frame yields 320 coefficients and
// samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "common/categorize.h"
#include "decoder/decode_frame.h"
#include "mlt/synthesis.h"
#include "support/bits.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using Regions = std::array<Word16, kNumRegions>;

// Every walk moves to a higher node inside the tree and ends in a leaf that
// names a symbol of the code; so does a walk over any bits.
void expect_walks_stay_inside(const TreeNode* tree, int nodes, int symbols, int max_depth, const char* what,
                              int which) {
  std::vector<int> depth(static_cast<std::size_t>(nodes), 0);
  for (int n = 0; n < nodes; ++n) {
    for (int bit = 0; bit < 2; ++bit) {
      const Word16 e = tree[n][bit];
      if (e > 0) {
        ASSERT_GT(e, n) << what << " " << which << " node " << n;
        ASSERT_LT(e, nodes) << what << " " << which << " node " << n;
        depth[e] = depth[n] + 1;
      } else {
        ASSERT_LT(-e, symbols) << what << " " << which << " node " << n;
        ASSERT_LE(depth[n] + 1, max_depth) << what << " " << which << " node " << n;
      }
    }
  }
}

TEST(DecoderTables, EveryTreeWalkEndsInsideItsTable) {
  for (int r = 1; r < kNumRegions; ++r) {
    expect_walks_stay_inside(power_diff_tree[r].data(), kPowerDiffTreeNodes, kNumPowerDiffSymbols, 16, "region", r);
  }
  for (int c = 0; c < kNumCodedCategories; ++c) {
    expect_walks_stay_inside(vector_tree[c], kVectorTreeNodes[c], kVectorIndices[c], 16, "category", c);
  }
}

// Damaged frames carry indices far outside the range the encoder sends;
// their categories, raised by any rate_control_index, must still be 0..7.
TEST(DecoderTables, EveryEnvelopeAFrameCanCarryGivesCategoriesInRange) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20000; ++trial) {
    Regions index;
    index[0] = static_cast<Word16>(static_cast<int>(rng() % 32) - 7);
    const int pattern = trial % 4;  // random, always up, always down, alternating extremes
    for (int r = 1; r < kNumRegions; ++r) {
      int d = static_cast<int>(rng() % 24) - 12;
      if (pattern == 1) d = 11;
      if (pattern == 2) d = -12;
      if (pattern == 3) d = r % 2 ? 11 : -12;
      index[r] = static_cast<Word16>(index[r - 1] + d);
    }
    const auto budget = static_cast<Word16>(126 + rng() % (597 - 126 + 1));
    Regions planned;
    std::array<Word16, kNumRateControlOrder> order;
    plan_categories(budget, index, planned, order);
    for (Word16 o : order) ASSERT_TRUE(o >= 0 && o < kNumRegions);
    for (Word16 rci = 0; rci < kNumRateControlPossibilities; ++rci) {
      Regions category = planned;
      apply_rate_control(rci, category, order);
      for (Word16 c : category) ASSERT_TRUE(c >= 0 && c <= 7) << "trial " << trial << " rci " << rci;
    }
  }
}

// Real frames of a few seconds of tones in noise, coded by the encoder.
std::vector<support::FrameWords> encoder_frames(int bit_rate, int frames) {
  Encoder encoder(bit_rate);
  std::mt19937 rng(static_cast<unsigned>(bit_rate));
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<support::FrameWords> out;
  std::array<std::int16_t, kSamplesPerFrame> pcm;
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kSamplesPerFrame; ++i) {
      const double t = (f * kSamplesPerFrame + i) / 16000.0;
      const double loud = 8000.0 * (1.0 + std::sin(2 * std::numbers::pi * 0.7 * t));
      const double v = loud * std::sin(2 * std::numbers::pi * 440 * t) +
                       3000 * std::sin(2 * std::numbers::pi * 2900 * t) + noise(rng);
      pcm[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    support::FrameWords words{};
    encoder.encode(pcm, words);
    out.push_back(words);
  }
  return out;
}

struct Stream {
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> saved{};
  Word16 saved_shift = 0;
  std::array<Word16, kHalfFrame> overlap{};
};

TEST(DecodeFrame, SurvivesRandomAndDamagedFrames) {
  std::mt19937 rng(2024);
  for (const int bit_rate : {16000, 20000, 24000, 28800, 32000}) {
    const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
    const int words_per_frame = bits / 16;
    const std::vector<support::FrameWords> real = encoder_frames(bit_rate, 100);
    Stream s;
    int good = 0;
    for (int f = 0; f < 1000; ++f) {
      support::FrameWords words;
      for (auto& w : words) w = static_cast<Word16>(rng());  // beyond the frame too
      const int kind = f % 4;
      if (kind == 1 || kind == 2) {
        // An envelope within range, then random bits; kind 2 also claims the
        // coarsest rate control, which may overrun.
        Regions index;
        index[0] = static_cast<Word16>(static_cast<int>(rng() % 31) - 6);
        for (int r = 1; r < kNumRegions; ++r) {
          int next = index[r - 1] + static_cast<int>(rng() % 24) - 12;
          index[r] = static_cast<Word16>(std::clamp(next, -15, 24));
        }
        support::BitString head;
        head.envelope(index).put(kind == 2 ? 15u : rng() % 16, 4);
        for (int i = 0; i < head.size(); ++i) {
          const int w = i / 16;
          const auto mask = static_cast<std::uint16_t>(0x8000u >> (i % 16));
          const auto u = static_cast<std::uint16_t>((static_cast<std::uint16_t>(words[w]) & ~mask) |
                                                    (static_cast<std::uint16_t>(head.frame_words()[w]) & mask));
          words[w] = static_cast<Word16>(u);
        }
      } else if (kind == 3) {
        // A real frame with a few bits flipped (or none).
        const auto& frame = real[rng() % real.size()];
        std::copy_n(frame.begin(), words_per_frame, words.begin());
        for (unsigned flips = rng() % 4; flips > 0; --flips) {
          const auto bit = static_cast<unsigned>(rng() % static_cast<unsigned>(bits));
          words[bit / 16] = static_cast<Word16>(static_cast<std::uint16_t>(words[bit / 16]) ^ (0x8000u >> (bit % 16)));
        }
      }
      const Word16 flag = rng() % 8 == 0 ? 1 : 0;

      BitReader reader = start_bit_reader(words, bits);
      std::array<Word16, kFrameSize> coefs;
      coefs.fill(31111);
      Word16 scale_shift = 99;
      decode_frame(reader, s.noise, coefs, scale_shift, {s.saved, s.saved_shift}, flag);

      ASSERT_EQ(reader.word_cursor - words.data(), flag != 0 ? 0 : words_per_frame)
          << bit_rate << " bit/s, frame " << f;
      ASSERT_LE(support::bits_consumed(reader, words), bits);
      for (int i = 0; i < kFrameSize; ++i) ASSERT_NE(coefs[i], 31111) << "coefficient " << i << " not set";
      for (int i = kCodedCoefs; i < kFrameSize; ++i) ASSERT_EQ(coefs[i], 0);
      ASSERT_TRUE(scale_shift >= -1 && scale_shift <= 9) << scale_shift;
      // A good frame becomes the history; a bad one empties it.
      const bool kept = s.saved_shift == scale_shift &&
                        std::equal(coefs.begin(), coefs.begin() + kCodedCoefs, s.saved.begin()) &&
                        std::any_of(coefs.begin(), coefs.begin() + kCodedCoefs, [](Word16 c) { return c != 0; });
      if (kept) {
        ++good;
      }
      std::array<Word16, kFrameSize> samples;
      synthesize_frame(coefs, s.overlap, samples, scale_shift);
    }
    // The damaged real frames and the in-range envelopes reach the deep paths.
    EXPECT_GT(good, 50) << bit_rate << " bit/s";
  }
}

// Every frame the encoder makes is judged good: nothing is concealed.
TEST(DecodeFrame, EveryEncoderFrameIsGood) {
  for (const int bit_rate : {16000, 24000, 32000}) {
    const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
    Stream s;
    for (const auto& words : encoder_frames(bit_rate, 150)) {
      BitReader reader = start_bit_reader(words, bits);
      std::array<Word16, kFrameSize> coefs;
      s.saved_shift = 99;  // a good frame replaces the history
      Word16 scale_shift = 0;
      decode_frame(reader, s.noise, coefs, scale_shift, {s.saved, s.saved_shift}, 0);
      ASSERT_EQ(s.saved_shift, scale_shift) << bit_rate << " bit/s";
      ASSERT_EQ(support::bits_consumed(reader, words) >= bits - 1, true);
    }
  }
}

}  // namespace
}  // namespace wbmlt
