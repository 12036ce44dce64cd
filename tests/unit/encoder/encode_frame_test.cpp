#include "encoder/encode_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "encoder/quantize.h"

namespace wbmlt {
namespace {

using Coefficients = std::array<Word16, kFrameSize>;

// Marks output words that encode_frame must leave alone.
constexpr Word16 kUntouched = 0x5A5A;

std::vector<UWord16> encode(Coefficients coefficients, Word16 scale_shift, int bits_per_frame,
                            int* code_bits = nullptr) {
  std::array<Word16, kMaxWordsPerFrame> out;
  out.fill(kUntouched);
  const int bits = encode_frame(static_cast<Word16>(bits_per_frame), coefficients, scale_shift, out);
  if (code_bits != nullptr) *code_bits = bits;
  const int n = bits_per_frame / 16;
  for (int w = n; w < kMaxWordsPerFrame; ++w) EXPECT_EQ(out[w], kUntouched) << "word " << w;
  return {out.begin(), out.begin() + n};
}

std::vector<UWord16> with_fill(std::vector<UWord16> words, int total) {
  words.resize(static_cast<std::size_t>(total), 0xFFFF);
  return words;
}

// Silence: region 0 at -6, the others at -15.
TEST(EncodeFrame, SilentFrames) {
  const std::vector<UWord16> at_320 =
      with_fill({0x0A8E, 0x30BD, 0x3F83, 0xFF00, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x00FF}, 20);
  int code_bits = 0;
  EXPECT_EQ(encode(Coefficients{}, 9, 320, &code_bits), at_320);
  EXPECT_EQ(code_bits, 42 + 4 + 110);  // envelope, rate control, region codes
  EXPECT_EQ(encode(Coefficients{}, 9, 640, &code_bits), with_fill({0x0A8E, 0x30BD, 0x3F83}, 40));
  EXPECT_EQ(code_bits, 42 + 4 + 140);

  // The analysis leaves coefficients of 0 and +-1 at scale_shift 9 for a
  // silent input: the same frame.
  Coefficients near_silent{};
  std::mt19937 rng(3);
  for (Word16& c : near_silent) c = static_cast<Word16>(static_cast<int>(rng() % 3) - 1);
  EXPECT_EQ(encode(near_silent, 9, 320), at_320);
}

TEST(EncodeFrame, SignalFrame) {
  Coefficients c{};
  for (int n = 0; n < kCodedCoefs; ++n) c[n] = static_cast<Word16>((97 * n) % 201 - 100);
  const std::vector<UWord16> want = {0x9D38, 0xC2F4, 0xFE8C, 0x0DBC, 0x1B30, 0x16F6, 0x70C0, 0x1B70, 0x798A, 0x6CC0,
                                     0xDBC2, 0x9803, 0x7B38, 0x3436, 0x60F3, 0x3641, 0xF238, 0xFA1B, 0xFDD4, 0xFFFF};
  int code_bits = 0;
  EXPECT_EQ(encode(c, 0, 320, &code_bits), want);
  EXPECT_EQ(code_bits, 40 + 4 + 266);
}

// Every bit rate writes exactly its number of words, whatever the codes
// need: loud noise overflows the smallest frames, quiet noise leaves fill.
TEST(EncodeFrame, WritesExactlyTheFrameWords) {
  std::mt19937 rng(8);
  for (int bits = 320; bits <= 640; bits += 16) {
    for (int level : {1, 30, 3000, 32767}) {
      std::uniform_int_distribution<int> d(-level, level);
      Coefficients c{};
      for (Word16& x : c) x = static_cast<Word16>(d(rng));
      SCOPED_TRACE(::testing::Message() << bits << " bits, level " << level);
      int code_bits = 0;
      EXPECT_EQ(encode(c, 0, bits, &code_bits).size(), static_cast<std::size_t>(bits / 16));
      // Loud noise needs more than the smallest frames hold; quiet noise fits.
      if (level == 32767 && bits == 320) {
        EXPECT_GT(code_bits, bits);
      }
      if (level == 1) {
        EXPECT_LE(code_bits, bits);
      }
    }
  }
}

TEST(ScaleLoudRegions, IndicesAndRescaling) {
  // Region r's first coefficients are the values below, the rest 1.
  const std::array<Word16, 10> values = {3, -3, 2, -2, 1, -1, 32767, -32768, 5, -5};
  struct Case {
    Word16 index;
    Word16 scaled_index;
    std::array<Word16, 10> scaled;
    Word16 scaled_one;
  };
  // An index above 40 loses 2 for each halving, with just enough halvings to reach 40 or less: 43
  // takes two and ends at 39, 51 takes six. Halving rounds down, so 3 becomes 1 but -3 becomes -2,
  // and -1 stays -1 however often it is halved.
  const Case cases[] = {
      {40, 40, values, 1},
      {19, 19, values, 1},
      {41, 39, {1, -2, 1, -1, 0, -1, 16383, -16384, 2, -3}, 0},
      {42, 40, {1, -2, 1, -1, 0, -1, 16383, -16384, 2, -3}, 0},
      {43, 39, {0, -1, 0, -1, 0, -1, 8191, -8192, 1, -2}, 0},
      {51, 39, {0, -1, 0, -1, 0, -1, 511, -512, 0, -1}, 0},
  };
  std::array<Word16, kNumRegions> indices{};
  Coefficients c{};
  for (int r = 0; r < kNumRegions; ++r) {
    // The 14 regions cycle through the six cases, so neighbours need different shifts and each
    // must be scaled by its own index.
    const Case& k = cases[r % std::size(cases)];
    indices[r] = k.index;
    for (int n = 0; n < kCoefsPerRegion; ++n) c[r * kCoefsPerRegion + n] = n < 10 ? values[n] : 1;
  }
  // Coefficients above the coded regions belong to no index and must come through unchanged.
  for (int n = kCodedCoefs; n < kFrameSize; ++n) c[n] = 1234;
  scale_loud_regions(indices, c);
  for (int r = 0; r < kNumRegions; ++r) {
    const Case& k = cases[r % std::size(cases)];
    SCOPED_TRACE(::testing::Message() << "index " << k.index);
    EXPECT_EQ(indices[r], k.scaled_index);
    for (int n = 0; n < kCoefsPerRegion; ++n) {
      EXPECT_EQ(c[r * kCoefsPerRegion + n], n < 10 ? k.scaled[n] : k.scaled_one) << "coefficient " << n;
    }
  }
  for (int n = kCodedCoefs; n < kFrameSize; ++n) EXPECT_EQ(c[n], 1234);
}

// A region of alternating +-30000 at scale_shift 0 has power index 24 (the
// most that can be sent), scaled 48: it is divided by 16 to index 40 and
// coded in category 0 as ten vectors (13, 13).
TEST(ScaleLoudRegions, FullScaleRegionCodesAtTopLevel) {
  std::array<Word16, kNumRegions> indices{};
  indices.fill(30);
  indices[2] = 48;
  Coefficients c{};
  // Region 2 starts at coefficient 2 * 20 = 40. 30000 / 16 is exactly 1875, so rounding doesn't
  // make the two signs differ.
  for (int n = 0; n < kCoefsPerRegion; ++n) c[40 + n] = n % 2 == 0 ? 30000 : -30000;
  scale_loud_regions(indices, c);
  EXPECT_EQ(indices[2], 40);
  EXPECT_EQ(c[40], 1875);
  EXPECT_EQ(c[41], -1875);
  std::array<UWord32, kStoreWordsPerRegion> store{};
  // 160 bits for ten vectors is 16 bits each, so the region fills five 32-bit words, each holding
  // the same code 0x45E6 twice.
  EXPECT_EQ(quantize_region(0, indices[2], std::span<const Word16>(c).subspan(40).first<20>(), store), 160);
  for (int w = 0; w < 5; ++w) EXPECT_EQ(store[w], 0x45E645E6u) << "word " << w;
}

}  // namespace
}  // namespace wbmlt
