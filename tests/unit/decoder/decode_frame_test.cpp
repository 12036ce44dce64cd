/*
 * Checks decode_frame against the same decoding done one step at a time. trace calls the separate
 * steps in order on one reader, and the first tests pin what each step yields to fixed numbers.
 * DecoderCore then runs decode_frame itself, keeping noise and history from one run to the next,
 * and its results are compared with a trace or with an earlier run.
 */
#include "decoder/decode_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "common/categorize.h"
#include "decoder/coefficients.h"
#include "decoder/conceal.h"
#include "decoder/envelope_decode.h"
#include "support/bits.h"

namespace wbmlt {
namespace {

using Regions = std::array<Word16, kNumRegions>;
using Order = std::array<Word16, kNumRateControlOrder>;
using Coefs = std::array<Word16, kFrameSize>;

// What each step of decoding a good frame yields, taken one step at a time.
struct Trace {
  Regions index{};
  Regions amplitude{};
  Word16 scale_shift = 0;
  // Bits left after the envelope and the rate control index, which is what the categories are
  // planned for.
  Word16 region_bit_budget = 0;
  Word16 rate_control_index = 0;
  // The categories before apply_rate_control raises some of them.
  Regions planned{};
  Order order{};
  Regions category{};
  int region_code_bits = 0;
  int left_over = 0;
  Word16 flag = 0;
  Coefs coefs{};
};

// The order of the steps is fixed: each one reads on from where the last stopped, and the planning
// needs the bit count as it stands after the rate control index.
Trace trace(const support::FrameWords& words, Word16 bits_per_frame) {
  Trace t;
  BitReader reader = start_bit_reader(words, bits_per_frame);
  NoiseGenerator noise;
  read_envelope(reader, t.amplitude, t.index, t.scale_shift);
  t.rate_control_index = read_rate_control_index(reader);
  t.region_bit_budget = reader.frame_bits_left;
  plan_categories(t.region_bit_budget, t.index, t.planned, t.order);
  // apply_rate_control changes the categories in place, so it works on a copy and the plan stays
  // available for comparison.
  t.category = t.planned;
  apply_rate_control(t.rate_control_index, t.category, t.order);
  read_region_coefficients(reader, noise, t.amplitude, t.category, t.coefs);
  t.region_code_bits = t.region_bit_budget - reader.frame_bits_left;
  t.left_over = reader.frame_bits_left;
  check_frame(reader, t.flag, t.rate_control_index, t.index);
  return t;
}

// The noise, saved coefficients and saved shift carry over between runs, so one object stands for
// one stream; a test that needs an empty history starts a new one.
struct DecoderCore {
  NoiseGenerator noise;
  Coefs saved{};
  Word16 saved_shift = 0;
  Coefs coefs{};
  Word16 scale_shift = 0;
  BitReader reader;
  Word16 concealed_under = 0;  // the flag decode_frame returned

  void run(const support::FrameWords& words, Word16 bits_per_frame, Word16 flag) {
    reader = start_bit_reader(words, bits_per_frame);
    // A value no test expects, so a coefficient that decode_frame fails to set makes the
    // comparison fail.
    coefs.fill(999);
    concealed_under = decode_frame(reader, noise, coefs, scale_shift, {saved, saved_shift}, flag);
  }
};

Regions regions(Word16 first, Word16 rest) {
  Regions r;
  r.fill(rest);
  r[0] = first;
  return r;
}

// 46 bits of envelope and rate control index, 110 of region codes, then 164 ones of fill, which
// start in the last 4 bits of the tenth word.
const support::FrameWords kSilent320 =
    support::words_from_hex({0x0A8E, 0x30BD, 0x3F83, 0xFF00, 0,      0,      0,      0,      0,      0x00FF,
                             0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});

// Same first 46 bits as kSilent320, then ones to the end. The region codes here are ones too, so
// only the decoding tells where the fill begins.
support::FrameWords silent640() {
  support::FrameWords w = support::words_from_hex({0x0A8E, 0x30BD, 0x3F83});
  for (int i = 3; i < 40; ++i) w[i] = static_cast<Word16>(0xFFFF);
  return w;
}

const support::FrameWords kSignal320 =
    support::words_from_hex({0x9D38, 0xC2F4, 0xFE8C, 0x0DBC, 0x1B30, 0x16F6, 0x70C0, 0x1B70, 0x798A, 0x6CC0,
                             0xDBC2, 0x9803, 0x7B38, 0x3436, 0x60F3, 0x3641, 0xF238, 0xFA1B, 0xFDD4, 0xFFFF});

TEST(DecodeFrame, SilentFrameAt320Bits) {
  const Trace t = trace(kSilent320, 320);
  EXPECT_EQ(t.index, regions(-6, -15));
  EXPECT_EQ(t.amplitude, regions(64, 3));
  EXPECT_EQ(t.scale_shift, 9);
  EXPECT_EQ(t.region_bit_budget, 274);
  EXPECT_EQ(t.rate_control_index, 0);
  Regions want_category = regions(1, 5);
  want_category[13] = 6;
  EXPECT_EQ(t.category, want_category);
  EXPECT_EQ(t.region_code_bits, 110);
  EXPECT_EQ(t.left_over, 164);
  EXPECT_EQ(t.flag, 0);
  EXPECT_EQ(t.coefs, Coefs{});
}

TEST(DecodeFrame, SilentFrameAt640Bits) {
  const Trace t = trace(silent640(), 640);
  EXPECT_EQ(t.index, regions(-6, -15));
  EXPECT_EQ(t.scale_shift, 9);
  EXPECT_EQ(t.region_bit_budget, 594);
  EXPECT_EQ(t.rate_control_index, 0);
  // The same indices as at 320 bits, but a budget of 594 instead of 274 gives lower category
  // numbers.
  EXPECT_EQ(t.category, (Regions{0, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(t.region_code_bits, 140);
  EXPECT_EQ(t.left_over, 454);
  EXPECT_EQ(t.flag, 0);
}

TEST(DecodeFrame, SignalFrame) {
  const Trace t = trace(kSignal320, 320);
  EXPECT_EQ(t.index, regions(12, 12));
  EXPECT_EQ(t.scale_shift, 2);
  EXPECT_EQ(t.region_bit_budget, 276);
  EXPECT_EQ(t.planned, (Regions{4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}));
  EXPECT_EQ(t.order, (Order{1, 0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(t.rate_control_index, 8);
  // Index 8 raises the regions named by the first 8 entries of the order by one: 1 and 0 go from 4
  // to 5, 13 down to 8 go from 5 to 6, and regions 2 to 7 stay at 5.
  EXPECT_EQ(t.category, (Regions{5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6}));
  EXPECT_EQ(t.region_code_bits, 266);
  EXPECT_EQ(t.left_over, 10);
  EXPECT_EQ(t.flag, 0);
  const std::vector<Word16> first(t.coefs.begin(), t.coefs.begin() + 10);
  EXPECT_EQ(first, (std::vector<Word16>{-424, -45, 424, 45, 424, -45, 424, -45, 424, -45}));
}

TEST(DecodeFrame, GoodFramesAreKeptAsHistoryAndReadToTheirEnd) {
  struct Frame {
    const support::FrameWords words;
    Word16 bits;
  };
  for (const Frame& f : {Frame{kSilent320, 320}, Frame{silent640(), 640}, Frame{kSignal320, 320}}) {
    const Trace t = trace(f.words, f.bits);
    DecoderCore d;
    d.run(f.words, f.bits, 0);
    EXPECT_EQ(d.coefs, t.coefs);
    EXPECT_EQ(d.scale_shift, t.scale_shift);
    EXPECT_EQ(d.saved_shift, t.scale_shift);
    // Compared over the coded coefficients alone, since the saved ones above them are not written.
    EXPECT_TRUE(std::equal(d.saved.begin(), d.saved.begin() + kCodedCoefs, d.coefs.begin()));
    EXPECT_EQ(support::bits_consumed(d.reader, f.words), f.bits);
    EXPECT_EQ(d.concealed_under, 0);
  }
}

TEST(DecodeFrame, FrameFlaggedOnArrivalReadsNoBitAndDrawsNoNoise) {
  DecoderCore d;
  d.run(kSignal320, 320, 0);
  const Coefs good = d.coefs;
  const auto noise = d.noise.state;

  d.run(kSignal320, 320, 1);
  EXPECT_EQ(d.reader.word_cursor, kSignal320.data());
  EXPECT_EQ(d.reader.frame_bits_left, 320);
  EXPECT_EQ(d.noise.state, noise);
  // run overwrote the coefficients with 999 first, so these values can only have come from the
  // history.
  EXPECT_EQ(d.coefs, good);
  EXPECT_EQ(d.scale_shift, 2);
  EXPECT_EQ(d.concealed_under, 1);

  d.run(kSignal320, 320, -5);  // any non-zero flag
  EXPECT_EQ(d.concealed_under, -5);
  EXPECT_EQ(d.noise.state, noise);
  // The run before used up the history, so a second flagged frame in a row is silent.
  EXPECT_EQ(d.coefs, Coefs{});
  EXPECT_EQ(d.scale_shift, 0);
}

TEST(DecodeFrame, FrameFoundBadAdvancesTheNoiseAndIsConcealed) {
  DecoderCore reference;
  reference.run(kSignal320, 320, 0);

  support::FrameWords broken = kSignal320;
  // This is the last bit of the frame, within its 10 bits of fill. The region codes are intact, so
  // decoding draws the same noise as for the good frame before the check fails.
  broken[19] = static_cast<Word16>(0xFFFE);  // one fill bit 0
  DecoderCore d;
  d.run(broken, 320, 0);
  EXPECT_EQ(d.concealed_under, 1);
  EXPECT_EQ(d.noise.state, reference.noise.state);
  EXPECT_EQ(d.coefs, Coefs{});  // the empty history of a first frame
  EXPECT_EQ(d.scale_shift, 0);

  d.run(kSignal320, 320, 0);
  // Taken from this decoder and not from reference, because its noise generator has already been
  // through one frame.
  const Coefs good = d.coefs;
  d.run(broken, 320, 0);
  EXPECT_EQ(d.coefs, good);
  EXPECT_EQ(d.scale_shift, 2);
}

}  // namespace
}  // namespace wbmlt
