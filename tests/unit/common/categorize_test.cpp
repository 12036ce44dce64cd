#include "common/categorize.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "basic_op/basic_op.h"
#include "common/codec_params.h"
#include "support/path_check.h"

namespace wbmlt {
namespace {

using Indices = std::array<Word16, kNumRegions>;
using Categories = std::array<Word16, kNumRegions>;
using Order = std::array<Word16, kNumRateControlOrder>;

// plan_categories fills both arrays in place; they start at zero, so an entry it left unwritten
// would read as 0 rather than as a random value.
struct Plan {
  Categories categories{};
  Order order{};
};

Plan plan(int bits, const Indices& indices) {
  Plan p;
  plan_categories(static_cast<Word16>(bits), indices, p.categories, p.order);
  return p;
}

Indices all(Word16 v) {
  Indices a;
  a.fill(v);
  return a;
}

// Indices and Categories are the same array type, so the compiler cannot catch the two being
// swapped in an initialiser. Position alone tells the input from the expected result.
struct Example {
  int bits;
  Indices indices;
  Categories categories;
  Order order;
};

TEST(PlanCategories, WorkedExamples) {
  const Example examples[] = {
      {270, all(10), {4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {400, all(10), {3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {1, 0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {597, all(0), {2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}, {4, 3, 2, 1, 0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4}},
      {126,
       {24, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15},
       {0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
       {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
      {320,
       {20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0, -2, -4, -6},
       {0, 0, 0, 0, 1, 2, 3, 5, 6, 7, 7, 7, 7, 7},
       {6, 5, 4, 3, 8, 7, 6, 5, 4, 3, 2, 7, 6, 5, 4}},
      {500,
       {5, 7, 9, 11, 9, 7, 5, 3, 1, -1, -3, -5, -7, -9},
       {1, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 7, 7},
       {9, 8, 7, 6, 5, 1, 0, 10, 9, 8, 7, 6, 5, 4, 2}},
      // The signal frame of the encoder examples.
      {276, all(12), {4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(testing::Message() << "bits " << e.bits);
    const Plan p = plan(e.bits, e.indices);
    EXPECT_EQ(p.categories, e.categories);
    EXPECT_EQ(p.order, e.order);
  }
}

// Only five eighths of the bits above 320 count: 321 becomes 320, and 320
// stays. This envelope is sensitive to one bit of budget: unreduced, 321
// would give region 7 category 4.
TEST(PlanCategories, BudgetReductionBoundary) {
  const Indices indices = {11, 6, 5, 0, 9, 4, 6, 3, -9, -2, 3, 11, 2, -5};
  const Categories categories = {0, 3, 3, 6, 1, 4, 3, 5, 7, 7, 5, 1, 5, 7};
  const Order order = {4, 2, 0, 12, 6, 5, 3, 1, 11, 10, 7, 4, 2, 0, 12};
  // Five eighths of the single extra bit is 0.625, which is dropped, so both budgets must give the
  // same plan.
  for (int bits : {320, 321}) {
    SCOPED_TRACE(testing::Message() << "bits " << bits);
    const Plan p = plan(bits, indices);
    EXPECT_EQ(p.categories, categories);
    EXPECT_EQ(p.order, order);
  }
}

// Random envelope with the properties of a coded one (or, with
// corrupt = true, of anything a frame's bits can decode to).
Indices random_envelope(std::mt19937& rng, bool corrupt) {
  Indices x;
  if (corrupt) {
    x[0] = static_cast<Word16>(std::uniform_int_distribution<int>(-7, 24)(rng));
    // Steps run from -12 to 11 and are not clamped, so errors add up from region to region and can
    // leave the coded range far behind.
    for (int r = 1; r < kNumRegions; ++r) {
      x[r] = static_cast<Word16>(x[r - 1] + std::uniform_int_distribution<int>(-12, 11)(rng));
    }
    return x;
  }
  x[0] = static_cast<Word16>(std::uniform_int_distribution<int>(-6, 24)(rng));
  for (int r = 1; r < kNumRegions; ++r) {
    // The limits keep both the step within -12..11 and the value within -15..24. From 20, for
    // example, the next index is drawn from 8..24.
    const int lo = std::max(-15, x[r - 1] - 12);
    const int hi = std::min(24, x[r - 1] + 11);
    x[r] = static_cast<Word16>(std::uniform_int_distribution<int>(lo, hi)(rng));
  }
  return x;
}

void expect_every_rate_control_index_in_range(int bits, const Indices& indices) {
  const Plan p = plan(bits, indices);
  for (Word16 r : p.order) ASSERT_TRUE(r >= 0 && r < kNumRegions) << "bits " << bits;
  for (int index = 0; index <= 15; ++index) {
    Categories c = p.categories;
    apply_rate_control(static_cast<Word16>(index), c, p.order);
    for (int r = 0; r < kNumRegions; ++r) {
      ASSERT_TRUE(c[r] >= 0 && c[r] <= 7) << "bits " << bits << " rate_control_index " << index << " region " << r;
    }
  }
}

// 4000 random envelopes, each with a random budget.
void expect_random_envelopes_in_range(std::mt19937::result_type seed, bool corrupt) {
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 4000; ++trial) {
    const Indices indices = random_envelope(rng, corrupt);
    const int bits = std::uniform_int_distribution<int>(126, 597)(rng);
    expect_every_rate_control_index_in_range(bits, indices);
  }
}

TEST(PlanCategories, EveryRateControlIndexKeepsCategoriesInRange) {
  expect_random_envelopes_in_range(20240611, false);
  // The extremes of the budget on flat and steep envelopes.
  const Indices extremes[] = {all(-15),
                              all(24),
                              all(0),
                              {24, 13, 2, -9, -15, -15, -15, -15, -15, -15, -15, -15, -15, -15},
                              {-6, 5, 16, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24}};
  for (const Indices& indices : extremes) {
    for (int bits : {126, 127, 320, 321, 596, 597}) expect_every_rate_control_index_in_range(bits, indices);
  }
}

// A damaged frame can decode to an envelope far outside the coded range;
// the categorization still has to name real regions and stay within 0..7.
TEST(PlanCategories, CorruptEnvelopesStayInRange) {
  expect_random_envelopes_in_range(7, true);
  Indices rising, falling;
  for (int r = 0; r < kNumRegions; ++r) {
    rising[r] = static_cast<Word16>(24 + 11 * r);
    falling[r] = static_cast<Word16>(-7 - 12 * r);
  }
  for (const Indices& indices : {rising, falling}) {
    for (int bits : {126, 320, 597}) expect_every_rate_control_index_in_range(bits, indices);
  }
}

// The plain categorization gives the operators' categories, order, counts
// and Overflow on coded and corrupt envelopes at every budget a frame can
// have, and hands envelopes and budgets beyond its bounds to the operators.
TEST(PlanCategories, FastPathMatchesTheOperators) {
  std::mt19937 rng(99);
  std::vector<std::pair<int, Indices>> cases;
  for (int trial = 0; trial < 3000; ++trial) {
    const int bits = std::uniform_int_distribution<int>(100, 640)(rng);
    cases.emplace_back(bits, random_envelope(rng, trial % 2 == 1));
  }
  Indices far = all(0);
  far[3] = 1025;
  far[9] = -1025;
  for (const int bits : {0, 1, 320, 321, 4096, 4097, 20000, -5}) {
    cases.emplace_back(bits, all(24));
    cases.emplace_back(bits, far);
    cases.emplace_back(bits, all(-1024));
    // The most negative metrics the plain scans see, equal in every region.
    cases.emplace_back(bits, all(1024));
  }
  for (const auto& test_case : cases) {
    // Named copies: a lambda may not capture structured bindings before C++20's rules reached every compiler.
    const int bits = test_case.first;
    const Indices& indices = test_case.second;
    EXPECT_EQ(support::path_difference([&](Path path) {
                Plan plan;
                plan_categories(static_cast<Word16>(bits), indices, plan.categories, plan.order, path);
                return std::tuple{plan.categories, plan.order};
              }),
              "")
        << "bits " << bits;
  }
}

TEST(ApplyRateControl, RaisesTheFirstEntriesOfTheOrder) {
  const Order order = {3, 3, 0, 13, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2, 4};
  const Categories start = {0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6};
  Categories c = start;
  // Index 0 uses no entries, so c still equals start for the next call.
  apply_rate_control(0, c, order);
  EXPECT_EQ(c, start);
  apply_rate_control(4, c, order);
  // The first four entries are 3, 3, 0 and 13: region 3 goes from 3 to 5, region 0 from 0 to 1 and
  // region 13 from 6 to 7.
  EXPECT_EQ(c, (Categories{1, 1, 2, 5, 4, 5, 6, 0, 1, 2, 3, 4, 5, 7}));
  c = start;
  apply_rate_control(15, c, order);
  EXPECT_EQ(c, (Categories{1, 2, 3, 5, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace wbmlt
