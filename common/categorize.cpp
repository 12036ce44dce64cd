#include "common/categorize.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "basic_op/basic_op.h"
#include "basic_op/simd.h"

namespace wbmlt {
namespace {

constexpr Word16 kFinestCategory = 0;
constexpr int kOrderListSize = 2 * (kNumRateControlOrder + 1);  // 32
constexpr int kOrderListMiddle = kNumRateControlOrder + 1;      // 16

// The categories that an offset gives every region, and their expected bits.
Word16 categories_for_offset(Word16 offset, std::span<const Word16, kNumRegions> region_power_index,
                             std::span<Word16, kNumRegions> category) {
  Word16 expected = 0;
  move16();
  for (int r = 0; r < kNumRegions; ++r) {
    Word16 c = shr(sub(offset, region_power_index[r]), 1);
    test();
    if (c < kFinestCategory) {
      c = kFinestCategory;
      move16();
    }
    test();
    if (sub(c, kUncodedCategory) > 0) {
      c = kUncodedCategory;
      move16();
    }
    category[r] = c;
    move16();
    expected = add(expected, bit_estimate[c]);
  }
  return expected;
}

// Only five eighths of the bits above 320 count.
Word16 reduce_budget(Word16 bits) {
  test();
  if (sub(bits, 320) > 0) {
    bits = sub(bits, 320);
    bits = extract_l(L_mult0(bits, 5));
    bits = shr(bits, 3);
    bits = add(bits, 320);
  }
  return bits;
}

// Bisection for the largest offset from -31 to 31 whose categories are
// expected to need at least bits - 32 bits (-32 if there is none). Expected
// bits never grow with the offset.
Word16 find_offset(Word16 bits, std::span<const Word16, kNumRegions> region_power_index) {
  std::array<Word16, kNumRegions> scratch;
  Word16 offset = -32;
  Word16 delta = 32;
  move16();
  move16();
  const Word16 target = sub(bits, 32);
  do {
    const Word16 trial = add(offset, delta);
    const Word16 expected = categories_for_offset(trial, region_power_index, scratch);
    test();
    if (sub(expected, target) >= 0) {
      offset = trial;
      move16();
    }
    delta = shr(delta, 1);
    test();
  } while (delta > 0);
  return offset;
}

// The metric of a region: the higher it is, the more the region's power
// exceeds what its category spends bits on.
Word16 region_metric(Word16 offset, Word16 power_index, Word16 category) {
  return sub(sub(offset, power_index), shl(category, 1));
}

// The region below category 7 with the largest metric; a tie goes to the
// highest-numbered region. -1 when every region is at 7.
int region_to_raise(Word16 offset, std::span<const Word16, kNumRegions> region_power_index,
                    std::span<const Word16, kNumRegions> category) {
  Word16 best = 0;
  int chosen = -1;
  move16();
  for (int r = kNumRegions - 1; r >= 0; --r) {
    test();
    if (sub(category[r], kUncodedCategory) < 0) {
      const Word16 m = region_metric(offset, region_power_index[r], category[r]);
      // The first eligible region always counts: a corrupt envelope can have
      // metrics far outside what a coded envelope gives.
      test();
      if (chosen < 0 || sub(m, best) > 0) {
        best = m;
        chosen = r;
        move16();
      }
    }
  }
  return chosen;
}

// The region above category 0 with the smallest metric; a tie goes to the
// lowest-numbered region. -1 when every region is at 0.
int region_to_lower(Word16 offset, std::span<const Word16, kNumRegions> region_power_index,
                    std::span<const Word16, kNumRegions> category) {
  Word16 best = 0;
  int chosen = -1;
  move16();
  for (int r = 0; r < kNumRegions; ++r) {
    test();
    if (category[r] > kFinestCategory) {
      const Word16 m = region_metric(offset, region_power_index[r], category[r]);
      test();
      if (chosen < 0 || sub(m, best) < 0) {
        best = m;
        chosen = r;
        move16();
      }
    }
  }
  return chosen;
}

void plan_categories_operators(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index,
                               std::span<Word16, kNumRegions> region_category,
                               std::span<Word16, kNumRateControlOrder> rate_control_order) {
  const Word16 bits = reduce_budget(region_bit_budget);
  const Word16 offset = find_offset(bits, region_power_index);

  // Two copies of the categories: the finer one is lowered and the coarser
  // one raised, one region per iteration, keeping their expected bits
  // balanced around the budget. The list records the changes: lowerings
  // downward from the middle, raisings upward from it.
  std::array<Word16, kNumRegions> finer;
  std::array<Word16, kNumRegions> coarser;
  std::array<Word16, kOrderListSize> list{};
  const Word16 initial_bits = categories_for_offset(offset, region_power_index, finer);
  for (int r = 0; r < kNumRegions; ++r) {
    coarser[r] = finer[r];
    move16();
  }
  Word16 finer_bits = initial_bits;
  Word16 coarser_bits = initial_bits;
  move16();
  move16();
  int finer_cursor = kOrderListMiddle;
  int coarser_cursor = kOrderListMiddle;
  const Word16 limit = shl(bits, 1);

  for (int iteration = 0; iteration < kNumRateControlOrder; ++iteration) {
    const Word16 sum = add(finer_bits, coarser_bits);
    test();
    bool make_coarser = sub(sum, limit) > 0;
    // Every envelope a frame can carry finds a region in the branch chosen
    // above. A corrupt frame's envelope may not; the other branch always
    // has one, since the two copies differ by at most 15 steps.
    int chosen = make_coarser ? region_to_raise(offset, region_power_index, coarser)
                              : region_to_lower(offset, region_power_index, finer);
    test();
    if (chosen < 0) {
      make_coarser = !make_coarser;
      chosen = make_coarser ? region_to_raise(offset, region_power_index, coarser)
                            : region_to_lower(offset, region_power_index, finer);
    }
    test();
    if (make_coarser) {
      list[coarser_cursor] = static_cast<Word16>(chosen);
      move16();
      ++coarser_cursor;
      coarser_bits = sub(coarser_bits, bit_estimate[coarser[chosen]]);
      coarser[chosen] = add(coarser[chosen], 1);
      coarser_bits = add(coarser_bits, bit_estimate[coarser[chosen]]);
    } else {
      --finer_cursor;
      list[finer_cursor] = static_cast<Word16>(chosen);
      move16();
      finer_bits = sub(finer_bits, bit_estimate[finer[chosen]]);
      finer[chosen] = sub(finer[chosen], 1);
      finer_bits = add(finer_bits, bit_estimate[finer[chosen]]);
    }
  }

  for (int r = 0; r < kNumRegions; ++r) {
    region_category[r] = finer[r];
    move16();
  }
  for (int k = 0; k < kNumRateControlOrder; ++k) {
    rate_control_order[k] = list[finer_cursor + k];
    move16();
  }
}

// ---- The same in plain arithmetic ----
//
// With every region_power_index within kPlainIndexLimit and the budget in
// 0..kPlainBudgetLimit, no operator of the categorization saturates: offsets
// lie in -32..31, so categories_for_offset's differences and the metrics stay
// within kPlainIndexLimit + 32 + 14, expected bits within 14 * 52, the
// budget's reduction ((bits - 320) * 5) within 16 bits, and the doubled
// budget too. Every add and sub then leaves Overflow at 0, and the counts
// follow from how often each branch was taken.
constexpr int kPlainIndexLimit = 1024;
constexpr int kPlainBudgetLimit = 4096;
static_assert(kPlainIndexLimit + 32 + 2 * kUncodedCategory < kMax16);
static_assert((kPlainBudgetLimit - 320) * 5 <= kMax16 && 2 * kPlainBudgetLimit <= kMax16);
static_assert(kNumRegions * 52 * 2 <= kMax16);

// Counts of the branches the operators take, added in bulk at the end.
struct PlanCounts {
  PathCount clamps;         // categories_for_offset: categories limited to 0 or 7
  PathCount accepted;       // find_offset: trials kept
  PathCount eligible;       // region_to_raise/lower: regions that may move
  PathCount compared;       // ... of them compared with a best so far
  PathCount updates;        // ... new best regions
  PathCount raise_scans;    // region_to_raise calls
  PathCount lower_scans;    // region_to_lower calls
  PathCount coarser_steps;  // iterations that raised a region of the coarser copy
  PathCount finer_steps;    // ... that lowered one of the finer copy
};

// categories_for_offset without its counts (one call's counts are fixed
// apart from the clamps, which count_clamps counts).
[[gnu::always_inline]] inline int categories_plain(int offset, const Word16* power_index, Word16* category) {
  int expected = 0;
  for (int r = 0; r < kNumRegions; ++r) {
    const int c = (offset - power_index[r]) >> 1;
    const int limited = c < 0 ? 0 : (c > kUncodedCategory ? kUncodedCategory : c);
    category[r] = static_cast<Word16>(limited);
    expected += bit_estimate[static_cast<std::size_t>(limited)];
  }
  return expected;
}

// region_to_raise / region_to_lower without a branch on the data, eight
// regions a lane. A region's key is its metric times 16 plus its number, so
// that the largest key is the largest metric with the highest-numbered region
// among equals (the raising scan's choice: it runs from region 13 down and
// keeps only a strictly larger metric), and the smallest key the smallest
// metric with the lowest-numbered region (the lowering scan's, from region
// 0 up). Metrics lie within kPlainIndexLimit + 32 + 14, so keys fit 16 bits
// and never meet the values that mark a region that may not move. The new
// bests of the operators' scan are the regions whose key beats every key
// scanned before it: those above (raising) or below (lowering) it.
using PlanLanes = std::int16_t __attribute__((vector_size(16)));
constexpr int kPlanLanes = 8;
constexpr int kPaddedRegions = 2 * kPlanLanes;
static_assert(kNumRegions <= kPaddedRegions && kNumRegions <= 16);
static_assert((kPlainIndexLimit + 32 + 2 * kUncodedCategory) * 16 + 15 < kMax16);

// The key that loses every comparison of a scan.
template <bool kRaise>
constexpr std::int16_t kNoKey = kRaise ? kMin16 : kMax16;

// (Helpers take and give lanes by reference, so that no vector crosses a call.)
template <bool kRaise>
inline void take_better(PlanLanes& v, const PlanLanes& other) {
  if constexpr (kRaise) {
    v = v > other ? v : other;
  } else {
    v = v < other ? v : other;
  }
}

// Lane i becomes the best of v's lanes i - kStep .. i (kUp) or i .. i + kStep,
// lanes beyond the ends counting as kNoKey.
template <bool kRaise, bool kUp, int kStep, int... I>
inline void take_better_shifted(PlanLanes& v, std::integer_sequence<int, I...>) {
  const PlanLanes none = PlanLanes{} + kNoKey<kRaise>;
  const PlanLanes shifted =
      kUp ? __builtin_shufflevector(v, none, (I < kStep ? kPlanLanes : I - kStep)...)
          : __builtin_shufflevector(v, none, (I + kStep < kPlanLanes ? I + kStep : kPlanLanes)...);
  take_better<kRaise>(v, shifted);
}

// Every lane: the best of v's lanes.
template <bool kRaise>
inline void spread_best(PlanLanes& v) {
  PlanLanes t = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  take_better<kRaise>(v, t);
  t = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  take_better<kRaise>(v, t);
  t = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  take_better<kRaise>(v, t);
}

// Lane i: the best of the lanes scanned before it within v (kNoKey if none):
// the lanes below it (kUp) or above it.
template <bool kRaise, bool kUp>
inline void best_scanned_before(const PlanLanes& v, PlanLanes& before) {
  constexpr auto kLanes = std::make_integer_sequence<int, kPlanLanes>{};
  const PlanLanes none = PlanLanes{} + kNoKey<kRaise>;
  before = kUp ? __builtin_shufflevector(v, none, 8, 0, 1, 2, 3, 4, 5, 6)
               : __builtin_shufflevector(v, none, 1, 2, 3, 4, 5, 6, 7, 8);
  take_better_shifted<kRaise, kUp, 1>(before, kLanes);
  take_better_shifted<kRaise, kUp, 2>(before, kLanes);
  take_better_shifted<kRaise, kUp, 4>(before, kLanes);
}

// The sum of v's lanes.
[[maybe_unused]] inline int lane_sum(PlanLanes v) {
  PlanLanes t = __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3);
  v += t;
  t = __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5);
  v += t;
  t = __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6);
  v += t;
  return v[0];
}

// The categories categories_plain limits to 0 or kUncodedCategory: those
// whose offset - index (twice the category before the limit, within 16
// bits) lies outside 0..15, eight regions a lane. power_index holds
// kPaddedRegions entries.
static_assert(2 * kUncodedCategory + 1 == 15);
inline void count_clamps(int offset, const Word16* power_index, PlanCounts& n) {
  if constexpr (kCountOps) {
    using UnsignedLanes = std::uint16_t __attribute__((vector_size(16)));
    PlanLanes clamped{};
    for (int h = 0; h < 2; ++h) {
      PlanLanes p;
      std::memcpy(&p, power_index + h * kPlanLanes, sizeof p);
      const PlanLanes region = PlanLanes{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<std::int16_t>(h * kPlanLanes);
      const PlanLanes twice = static_cast<std::int16_t>(offset) - p;
      clamped -= (region < kNumRegions) & (reinterpret_cast<const UnsignedLanes&>(twice) > 15);
    }
    n.clamps += static_cast<UWord32>(lane_sum(clamped));
  }
}

// power_index and category hold kPaddedRegions entries; those beyond the
// regions are ignored.
template <bool kRaise>
[[gnu::always_inline]] inline int region_to_move_plain(int offset, const Word16* power_index, const Word16* category,
                                                       PlanCounts& n) {
  std::array<PlanLanes, 2> keys;
  PlanLanes movable{};
  for (int h = 0; h < 2; ++h) {
    PlanLanes p;
    PlanLanes c;
    std::memcpy(&p, power_index + h * kPlanLanes, sizeof p);
    std::memcpy(&c, category + h * kPlanLanes, sizeof c);
    const PlanLanes region = PlanLanes{0, 1, 2, 3, 4, 5, 6, 7} + static_cast<std::int16_t>(h * kPlanLanes);
    const PlanLanes may_move = (region < kNumRegions) & (kRaise ? c < kUncodedCategory : c > kFinestCategory);
    const PlanLanes metric = static_cast<std::int16_t>(offset) - p - c - c;
    keys[static_cast<std::size_t>(h)] =
        may_move ? static_cast<PlanLanes>((metric << 4) | region) : PlanLanes{} + kNoKey<kRaise>;
    movable -= may_move;
  }
  PlanLanes best = keys[0];
  take_better<kRaise>(best, keys[1]);
  spread_best<kRaise>(best);
  const int chosen = best[0] == kNoKey<kRaise> ? -1 : (best[0] & 15);
  if constexpr (kCountOps) {
    // The lanes scanned first: the upper ones when raising, the lower ones
    // when lowering.
    constexpr std::size_t kFirst = kRaise ? 1 : 0;
    constexpr std::size_t kSecond = 1 - kFirst;
    PlanLanes first_best = keys[kFirst];
    spread_best<kRaise>(first_best);
    std::array<PlanLanes, 2> before;
    best_scanned_before<kRaise, !kRaise>(keys[kFirst], before[kFirst]);
    best_scanned_before<kRaise, !kRaise>(keys[kSecond], before[kSecond]);
    take_better<kRaise>(before[kSecond], first_best);
    PlanLanes updates{};
    for (std::size_t h = 0; h < 2; ++h) {
      updates -= kRaise ? keys[h] > before[h] : keys[h] < before[h];
    }
    // Both sums over the lanes at once: the regions that may move in the
    // low byte, the new bests in the high one (at most 14 each).
    const auto both = static_cast<UWord32>(static_cast<UWord16>(lane_sum(movable + (updates << 8))));
    const UWord32 eligible = both & 255u;
    const UWord32 new_bests = both >> 8;
    n.eligible += eligible;
    n.compared += eligible - (eligible != 0);
    n.updates += new_bests;
  }
  (kRaise ? n.raise_scans : n.lower_scans) += 1;
  return chosen;
}

bool plain_categorization_is_exact(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index) {
  bool inside = region_bit_budget >= 0 && region_bit_budget <= kPlainBudgetLimit;
  for (Word16 p : region_power_index) inside &= p >= -kPlainIndexLimit && p <= kPlainIndexLimit;
  return inside;
}

void add_plan_counts(const PlanCounts& n, bool reduced) {
  constexpr auto kRegions = static_cast<UWord32>(kNumRegions);
  constexpr auto kTrials = 6u;                     // find_offset's bisection steps
  constexpr auto kCategorizations = kTrials + 1u;  // and the initial categories
  constexpr auto kIterations = static_cast<UWord32>(kNumRateControlOrder);
  const UWord32 scans = n.raise_scans + n.lower_scans;
  // categories_for_offset, each call
  count(Op::move16, kCategorizations * (1 + kRegions) + n.clamps);
  count(Op::sub, kCategorizations * 2 * kRegions);
  count(Op::shr, kCategorizations * kRegions);
  count(Op::test, kCategorizations * 2 * kRegions);
  count(Op::add, kCategorizations * kRegions);
  // reduce_budget
  count(Op::test, 1);
  count(Op::sub, 1);
  if (reduced) {
    count(Op::sub, 1);
    count(Op::L_mult0, 1);
    count(Op::extract_l, 1);
    count(Op::shr, 1);
    count(Op::add, 1);
  }
  // find_offset
  count(Op::move16, 2 + n.accepted);
  count(Op::sub, 1 + kTrials);
  count(Op::add, kTrials);
  count(Op::test, 2 * kTrials);
  count(Op::shr, kTrials);
  // plan_categories around the scans: copies, the limit, every iteration
  count(Op::move16, kRegions + 2 + kIterations + kRegions + kIterations);
  count(Op::shl, 1);
  count(Op::add, kIterations + 2 * n.coarser_steps + n.finer_steps);
  count(Op::sub, kIterations + n.coarser_steps + 2 * n.finer_steps);
  count(Op::test, kIterations * 3);
  // region_to_raise and region_to_lower; the raising scan compares each
  // region's category with a sub, the lowering one without
  count(Op::move16, scans + n.updates);
  count(Op::test, scans * kRegions + n.eligible);
  count(Op::sub, n.raise_scans * kRegions + 2 * n.eligible + n.compared);
  count(Op::shl, n.eligible);
}

void plan_categories_fast(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index,
                          std::span<Word16, kNumRegions> region_category,
                          std::span<Word16, kNumRateControlOrder> rate_control_order) {
  PlanCounts n;
  // The scans read whole lanes: the indices and both copies padded.
  std::array<Word16, kPaddedRegions> padded_index{};
  std::copy(region_power_index.begin(), region_power_index.end(), padded_index.begin());
  const Word16* p = padded_index.data();
  const bool reduced = region_bit_budget > 320;
  const int bits = reduced ? ((region_bit_budget - 320) * 5 >> 3) + 320 : region_bit_budget;

  std::array<Word16, kPaddedRegions> finer{};
  std::array<Word16, kPaddedRegions> coarser{};
  int offset = -32;
  for (int delta = 32; delta > 0; delta >>= 1) {
    const bool keep = categories_plain(offset + delta, p, finer.data()) >= bits - 32;
    count_clamps(offset + delta, p, n);
    offset = keep ? offset + delta : offset;
    n.accepted += keep;
  }

  std::array<Word16, kOrderListSize> list{};
  const int initial_bits = categories_plain(offset, p, finer.data());
  count_clamps(offset, p, n);
  coarser = finer;
  int finer_bits = initial_bits;
  int coarser_bits = initial_bits;
  int finer_cursor = kOrderListMiddle;
  int coarser_cursor = kOrderListMiddle;
  for (int iteration = 0; iteration < kNumRateControlOrder; ++iteration) {
    bool make_coarser = finer_bits + coarser_bits > 2 * bits;
    int chosen = make_coarser ? region_to_move_plain<true>(offset, p, coarser.data(), n)
                              : region_to_move_plain<false>(offset, p, finer.data(), n);
    if (chosen < 0) {
      make_coarser = !make_coarser;
      chosen = make_coarser ? region_to_move_plain<true>(offset, p, coarser.data(), n)
                            : region_to_move_plain<false>(offset, p, finer.data(), n);
    }
    const auto r = static_cast<std::size_t>(chosen);
    if (make_coarser) {
      list[static_cast<std::size_t>(coarser_cursor++)] = static_cast<Word16>(chosen);
      coarser_bits -= bit_estimate[static_cast<std::size_t>(coarser[r])];
      ++coarser[r];
      coarser_bits += bit_estimate[static_cast<std::size_t>(coarser[r])];
    } else {
      list[static_cast<std::size_t>(--finer_cursor)] = static_cast<Word16>(chosen);
      finer_bits -= bit_estimate[static_cast<std::size_t>(finer[r])];
      --finer[r];
      finer_bits += bit_estimate[static_cast<std::size_t>(finer[r])];
    }
  }
  for (int r = 0; r < kNumRegions; ++r) region_category[r] = finer[static_cast<std::size_t>(r)];
  for (int k = 0; k < kNumRateControlOrder; ++k) {
    rate_control_order[k] = list[static_cast<std::size_t>(finer_cursor + k)];
  }
  n.coarser_steps += static_cast<UWord32>(coarser_cursor - kOrderListMiddle);
  n.finer_steps += static_cast<UWord32>(kOrderListMiddle - finer_cursor);
  add_plan_counts(n, reduced);
  Overflow = 0;
}

}  // namespace

void plan_categories(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index,
                     std::span<Word16, kNumRegions> region_category,
                     std::span<Word16, kNumRateControlOrder> rate_control_order, Path path) {
  if (path == Path::fast && plain_categorization_is_exact(region_bit_budget, region_power_index)) {
    run_fast<plan_categories_fast>(region_bit_budget, region_power_index, region_category, rate_control_order);
  } else {
    plan_categories_operators(region_bit_budget, region_power_index, region_category, rate_control_order);
  }
}

void apply_rate_control(Word16 rate_control_index, std::span<Word16, kNumRegions> region_category,
                        std::span<const Word16, kNumRateControlOrder> rate_control_order) {
  for (int i = 0; i < rate_control_index; ++i) {
    const int r = rate_control_order[i];
    region_category[r] = add(region_category[r], 1);
  }
}

}  // namespace wbmlt
