/*
 * Checks that region indices, scale shift and amplitudes are recovered from a coded envelope, and
 * that the amplitude table follows its formula. Each test writes an envelope bit by bit, fills the
 * frame with ones to 640 bits and decodes it through read, which also compares the two ways of
 * counting the bits used.
 */
#include "decoder/envelope_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "decoder/decoder_tables.h"
#include "support/bits.h"

namespace wbmlt {
namespace {

using Regions = std::array<Word16, kNumRegions>;

struct Envelope {
  Regions index{};
  Regions amplitude{};
  // Lies outside the expected shifts of -1 to 9, so one that is never set is noticed.
  Word16 scale_shift = 99;
  int bits = 0;  // taken off frame_bits_left
};

Envelope read(const support::FrameWords& words) {
  BitReader reader = start_bit_reader(words, 640);
  Envelope e;
  read_envelope(reader, e.amplitude, e.index, e.scale_shift);
  e.bits = 640 - reader.frame_bits_left;
  EXPECT_EQ(e.bits, support::bits_consumed(reader, words)) << "bits read and bits counted differ";
  return e;
}

Regions all(Word16 v) {
  Regions r;
  r.fill(v);
  return r;
}

TEST(RegionAmplitudeTable, FollowsItsFormula) {
  for (int k = 0; k < kAmplitudeTableSize; ++k) {
    // Two entries up doubles the amplitude: entry 24 is 1, entry 26 is 2, and entry 27 is 2.83
    // rounded to 3. Entry 54 would be 32768, more than a Word16 holds, so the entries after 53 are
    // 0.
    const double want = k <= 53 ? std::floor(std::pow(2.0, (k - 24) / 2.0) + 0.5) : 0.0;
    EXPECT_EQ(region_amplitude_table[k], want) << "entry " << k;
  }
}

struct EnvelopeCase {
  const char* name;
  Regions index;
  Word16 scale_shift;
  // These match the table at index + 24 + 2 * scale_shift: for all10 that is 10 + 24 + 6 = 40, so
  // 256.
  Regions amplitude;
};

class ReadEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(ReadEnvelope, RecoversIndicesScaleShiftAndAmplitudes) {
  const auto& c = GetParam();
  support::BitString bits;
  bits.envelope(c.index);
  // Taken before the fill is added, so it counts the envelope alone.
  const int envelope_bits = bits.size();
  const Envelope e = read(bits.fill_to(640));
  EXPECT_EQ(e.index, c.index);
  EXPECT_EQ(e.scale_shift, c.scale_shift);
  EXPECT_EQ(e.amplitude, c.amplitude);
  EXPECT_EQ(e.bits, envelope_bits);
}

Regions falling_by_2() {
  Regions r;
  for (int i = 0; i < kNumRegions; ++i) r[i] = static_cast<Word16>(20 - 2 * i);
  return r;
}

Regions lowest() {  // region 0 at -7 (field 00000), the rest at -15
  Regions r = all(-15);
  r[0] = -7;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ReadEnvelope,
    ::testing::Values(
        // The amplitude sum saturates; ten halvings are not enough.
        EnvelopeCase{"all24", all(24), -1, all(2048)}, EnvelopeCase{"all0", all(0), 8, all(256)},
        EnvelopeCase{"all10", all(10), 3, all(256)},
        EnvelopeCase{"falling_by_2", falling_by_2(), 0, {1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1, 1, 0, 0}},
        // Quieter than anything the encoder sends: no halving at all.
        EnvelopeCase{"lowest", lowest(), 9, {45, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}}),
    [](const auto& test) { return std::string(test.param.name); });

// A damaged frame can climb or fall by up to 12 per region, far outside the
// amplitude table; such positions are clamped into the table.
TEST(ReadEnvelope, ClampsPositionsOfDamagedEnvelopesIntoTheTable) {
  support::BitString rising;
  rising.put(31, 5);                                               // region 0 at 24
  for (int r = 1; r < kNumRegions; ++r) rising.power_diff(r, 23);  // +11 each
  const Envelope up = read(rising.fill_to(640));
  EXPECT_EQ(up.index[13], 24 + 13 * 11);
  EXPECT_EQ(up.scale_shift, -1);
  // Region 1 has index 35, so its position is 35 + 24 - 2 = 57, past the last non-zero entry.
  EXPECT_EQ(up.amplitude, (Regions{2048, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  support::BitString falling;
  falling.put(0, 5);                                               // region 0 at -7
  for (int r = 1; r < kNumRegions; ++r) falling.power_diff(r, 0);  // -12 each
  const Envelope down = read(falling.fill_to(640));
  EXPECT_EQ(down.index[13], -7 - 13 * 12);
  EXPECT_EQ(down.scale_shift, 9);
  // Region 1 at -19 lands on entry 23, 0.71 rounded to 1; region 2 at -31 lands on entry 11, which
  // rounds to 0.
  EXPECT_EQ(down.amplitude, (Regions{45, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ReadEnvelope, LongestCodeWordInEveryRegionTakes190Bits) {
  support::BitString bits;
  bits.put(0, 5);
  for (int r = 1; r < kNumRegions; ++r) {
    int longest = 0;
    for (int s = 1; s < kNumPowerDiffSymbols; ++s) {
      if (power_diff_code_lengths[r][s] > power_diff_code_lengths[r][longest]) longest = s;
    }
    bits.power_diff(r, longest);
  }
  // With the 4 bits of rate control index, this leaves 126 bits for the region codes of a 320-bit
  // frame.
  EXPECT_EQ(read(bits.fill_to(640)).bits, 190);
}

}  // namespace
}  // namespace wbmlt
