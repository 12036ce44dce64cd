#include "common/categorize.h"

#include <array>

#include "basic_op/basic_op.h"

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

}  // namespace

void plan_categories(Word16 region_bit_budget, std::span<const Word16, kNumRegions> region_power_index,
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

void apply_rate_control(Word16 rate_control_index, std::span<Word16, kNumRegions> region_category,
                        std::span<const Word16, kNumRateControlOrder> rate_control_order) {
  for (int i = 0; i < rate_control_index; ++i) {
    const int r = rate_control_order[i];
    region_category[r] = add(region_category[r], 1);
  }
}

}  // namespace wbmlt
