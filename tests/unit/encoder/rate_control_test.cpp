#include "encoder/rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "basic_op/op_counters.h"
#include "common/categorize.h"
#include "encoder/encode_frame.h"
#include "encoder/envelope.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using Categories = std::array<Word16, kNumRegions>;
using Bits = std::array<Word16, kNumRegions>;

// A frame as the rate control sees it: block-scaled coefficients, their
// scaled power indices and the categorization of their envelope.
struct Frame {
  std::array<Word16, kFrameSize> coefficients{};
  std::array<Word16, kNumRegions> indices{};
  Categories categories{};
  std::array<Word16, kNumRateControlOrder> order{};
};

// The frame that block-scaled coefficients at scale_shift 0 give.
Frame prepare(const std::array<Word16, kFrameSize>& coefficients, int bits_per_frame) {
  Frame f;
  f.coefficients = coefficients;
  EnvelopeCode envelope;
  const Word16 envelope_bits = measure_envelope(f.coefficients, 0, envelope, f.indices);
  plan_categories(static_cast<Word16>(bits_per_frame - envelope_bits - 4), f.indices, f.categories, f.order);
  for (Word16& i : f.indices) i = static_cast<Word16>(i + 24);
  scale_loud_regions(f.indices, f.coefficients);
  return f;
}

// Noise with a falling spectral envelope.
Frame make_frame(unsigned seed, double level, int bits_per_frame) {
  std::array<Word16, kFrameSize> c{};
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  for (int n = 0; n < kCodedCoefs; ++n) {
    const double amplitude = level * std::exp2(-n / 60.0);
    c[n] = static_cast<Word16>(std::clamp(std::round(amplitude * gauss(rng)), -32768.0, 32767.0));
  }
  return prepare(c, bits_per_frame);
}

Categories categories_at(const Frame& f, int rate_control_index) {
  Categories c = f.categories;
  apply_rate_control(static_cast<Word16>(rate_control_index), c, f.order);
  return c;
}

// Every region coded on its own under the given categories.
struct Coded {
  Bits bits{};
  RegionCodeStore store{};
  int total = 0;
};

Coded code_all(const Frame& f, const Categories& c) {
  Coded out;
  for (int r = 0; r < kNumRegions; ++r) {
    if (c[r] < 7) {
      out.bits[r] = quantize_region(
          c[r], f.indices[r], std::span<const Word16>(f.coefficients).subspan(r * 20).first<20>(),
          std::span<UWord32>(out.store).subspan(r * kStoreWordsPerRegion).first<kStoreWordsPerRegion>());
    }
    out.total += out.bits[r];
  }
  return out;
}

using Totals = std::array<int, 16>;

// Total bits at every rate_control_index.
Totals totals(const Frame& f) {
  Totals t{};
  for (int k = 0; k < 16; ++k) t[k] = code_all(f, categories_at(f, k)).total;
  return t;
}

// The first noise frame that has what a test needs (which frames do depends
// on the code tables).
template <typename Wanted>
std::optional<Frame> find_frame(double level, int bits_per_frame, Wanted wanted) {
  for (unsigned seed = 1; seed < 500; ++seed) {
    Frame f = make_frame(seed, level, bits_per_frame);
    if (wanted(f, totals(f))) return f;
  }
  return std::nullopt;
}

// Runs the search and checks what holds for every outcome: the categories
// are those of the chosen index, and every region's bits and store words are
// exactly its code under its final category.
int search(const Frame& f, int budget) {
  Categories c = f.categories;
  RegionCodes codes{};
  codes.bits.fill(-1);
  const Word16 index = choose_rate_control(static_cast<Word16>(budget), f.coefficients, f.indices, c, f.order, codes);
  const Bits& bits = codes.bits;
  const RegionCodeStore& store = codes.store;
  EXPECT_TRUE(index >= 0 && index <= 15);
  EXPECT_EQ(c, categories_at(f, index));
  const Coded want = code_all(f, c);
  EXPECT_EQ(bits, want.bits);
  for (int r = 0; r < kNumRegions; ++r) {
    for (int w = 0; w < (want.bits[r] + 31) / 32; ++w) {
      const int at = r * kStoreWordsPerRegion + w;
      EXPECT_EQ(store[at], want.store[at]) << "region " << r << " word " << w;
    }
  }
  if (index < 15) {
    EXPECT_LE(want.total, budget);
  }
  return index;
}

// Weighted operations of one search (0 when counting is compiled out).
UWord32 search_work(const Frame& f, int budget) {
  Categories c = f.categories;
  RegionCodes codes;
  const UWord32 before = static_cast<UWord32>(tally_total());
  choose_rate_control(static_cast<Word16>(budget), f.coefficients, f.indices, c, f.order, codes);
  return static_cast<UWord32>(tally_total()) - before;
}

TEST(ChooseRateControl, BudgetMetExactlyAtTheStart) {
  // A frame where one step up from 7 codes one more region (one that stays
  // below category 7) and fits one bit less.
  const auto f = find_frame(3000.0, 480, [](const Frame& candidate, const Totals& t) {
    return t[8] <= t[7] - 1 && categories_at(candidate, 8)[candidate.order[7]] < 7;
  });
  ASSERT_TRUE(f);
  const Totals t = totals(*f);
  EXPECT_EQ(search(*f, t[7]), 7);
  EXPECT_EQ(search(*f, t[7] - 1), 8);
  // Neither search moves, so every region is coded once: less work than the
  // search that takes the one step up.
  if (kCountOps) {
    EXPECT_LT(search_work(*f, t[7]), search_work(*f, t[7] - 1));
  }
}

TEST(ChooseRateControl, FinestStillBelowBudget) {
  const Frame f = make_frame(2, 3000.0, 480);
  const Totals t = totals(f);
  for (int k = 1; k <= 7; ++k) ASSERT_LT(t[k], t[0]) << "index " << k;
  EXPECT_EQ(search(f, t[0] + 1), 0);
  EXPECT_EQ(search(f, t[0] + 200), 0);
}

TEST(ChooseRateControl, CoarsestStillOverBudget) {
  const Frame f = make_frame(3, 20000.0, 320);
  const auto t = totals(f);
  ASSERT_GT(t[15], 126);
  EXPECT_EQ(search(f, t[15] - 1), 15);
  EXPECT_EQ(search(f, 126), 15);
}

// Going down from 3 to 2 overshoots: the step is taken back and the result
// is 3 with the codes that 3 had.
TEST(ChooseRateControl, StepBackAfterOvershoot) {
  const auto f = find_frame(3000.0, 480, [](const Frame&, const Totals& t) {
    for (int k = 4; k <= 7; ++k) {
      if (t[k] >= t[3] + 1) return false;
    }
    return t[2] > t[3] + 1;
  });
  ASSERT_TRUE(f);
  EXPECT_EQ(search(*f, totals(*f)[3] + 1), 3);
}

// Over a range of budgets the search settles next to the budget: finer
// would overshoot where the search went down, coarser was needed where it
// went up.
TEST(ChooseRateControl, SettlesAtTheBudget) {
  for (unsigned seed = 10; seed < 14; ++seed) {
    const Frame f = make_frame(seed, 2000.0 + 1000.0 * seed, 400);
    const auto t = totals(f);
    for (int budget = std::max(0, t[15] - 10); budget <= t[0] + 10; budget += 3) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " budget " << budget);
      const int k = search(f, budget);
      if (k <= 7) {
        // Went down (or stayed): it stopped at the finest, on the budget, or
        // one step back from an overshoot.
        EXPECT_TRUE(k == 0 || t[k] == budget || t[k - 1] > budget);
        EXPECT_LE(t[k], budget);
      } else {
        // Went up: the step before was still over the budget.
        EXPECT_GT(t[k - 1], budget);
      }
    }
  }
}

// The fast search against the operators: the same index, categories, codes,
// flags and counts when it stays, goes finer to the finest, takes a step
// back, goes coarser to the coarsest still over the budget, and for budgets
// no frame has.
TEST(ChooseRateControl, FastSearchMatchesTheOperators) {
  struct Case {
    unsigned seed;
    double level;
    int bits_per_frame;
  };
  for (const Case& k : {Case{2, 3000.0, 480}, Case{3, 20000.0, 320}, Case{11, 13000.0, 400}, Case{5, 30.0, 640}}) {
    const Frame f = make_frame(k.seed, k.level, k.bits_per_frame);
    const Totals t = totals(f);
    for (const int budget : {-32768, 0, t[15] - 1, t[15], (t[15] + t[7]) / 2, t[7] - 1, t[7], t[3] + 1, t[0], t[0] + 1,
                             t[0] + 500, 32767}) {
      const std::string difference = support::path_difference([&](Path path) {
        Categories c = f.categories;
        RegionCodes codes{};
        const Word16 index =
            choose_rate_control(static_cast<Word16>(budget), f.coefficients, f.indices, c, f.order, codes, path);
        return std::tuple{index, c, codes.bits, codes.store};
      });
      EXPECT_EQ(difference, "") << "seed " << k.seed << " budget " << budget;
    }
  }
}

}  // namespace
}  // namespace wbmlt
