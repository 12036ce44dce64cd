#include "encoder/rate_control.h"

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

// Codes region r in its current category; a region in category 7 costs no
// bits and its store is left alone.
void code_region(int r, ConstFrameSpan coefficients, std::span<const Word16, kNumRegions> indices,
                 std::span<const Word16, kNumRegions> region_category, RegionCodes& codes) {
  test();
  if (sub(region_category[r], kUncodedCategory) < 0) {
    codes.bits[r] = quantize_region(
        region_category[r], indices[r], coefficients.subspan(r * kCoefsPerRegion).first<kCoefsPerRegion>(),
        std::span<UWord32>(codes.store).subspan(r * kStoreWordsPerRegion).first<kStoreWordsPerRegion>());
  } else {
    codes.bits[r] = 0;
    move16();
  }
}

Word16 choose_rate_control_operators(Word16 region_bit_budget, ConstFrameSpan coefficients,
                                     std::span<const Word16, kNumRegions> indices,
                                     std::span<Word16, kNumRegions> region_category,
                                     std::span<const Word16, kNumRateControlOrder> rate_control_order,
                                     RegionCodes& codes) {
  Word16 total = 0;
  move16();

  // Start in the middle of the 16 categorizations.
  const Word16 start = sub(shr(kNumRateControlPossibilities, 1), 1);
  int index = 0;
  for (; index < start; ++index) {
    const int r = rate_control_order[index];
    region_category[r] = add(region_category[r], 1);
  }
  for (int r = 0; r < kNumRegions; ++r) {
    code_region(r, coefficients, indices, region_category, codes);
    total = add(total, codes.bits[r]);
  }

  // One region changes category per step, and only it is coded again.
  const auto recode = [&](int r) {
    total = sub(total, codes.bits[r]);
    code_region(r, coefficients, indices, region_category, codes);
    total = add(total, codes.bits[r]);
  };
  // Finer while bits are left over ...
  for (;;) {
    test();
    if (sub(total, region_bit_budget) >= 0 || index <= 0) break;
    --index;
    const int r = rate_control_order[index];
    region_category[r] = sub(region_category[r], 1);
    recode(r);
  }
  // ... coarser while the budget is exceeded; this also takes back a last
  // finer step that went over.
  for (;;) {
    test();
    if (sub(total, region_bit_budget) <= 0 || sub(static_cast<Word16>(index), kMaxRateControlIndex) >= 0) {
      break;
    }
    const int r = rate_control_order[index];
    region_category[r] = add(region_category[r], 1);
    recode(r);
    ++index;
  }
  move16();
  return static_cast<Word16>(index);
}

// The search starts this many steps from the finest categorization.
constexpr int kStartIndex = kNumRateControlPossibilities / 2 - 1;

// Every region coded once, then at most kStartIndex steps finer and
// kMaxRateControlIndex steps coarser: the quantizer calls of one search fit
// one tally.
static_assert(kNumRegions + kStartIndex + kMaxRateControlIndex <= kMaxTalliedCalls);

// The same search in plain integers. A region's code has at most 180 bits,
// so the total stays below 4000 and no add or sub of the search saturates,
// nor does the comparison of the total with any 16-bit budget change sign
// (a total minus a budget below -32767 would saturate, but the total is
// never negative). The last operator of the search is a comparison that
// does not saturate (the total against the budget when it stops there,
// else the index against the coarsest), so Overflow ends at 0 like the
// quantizer leaves it. The counts follow from the steps each way, the
// uncoded regions met and whether the coarser steps stopped at the
// coarsest index while still over the budget.
Word16 choose_rate_control_fast(Word16 region_bit_budget, ConstFrameSpan coefficients,
                                std::span<const Word16, kNumRegions> indices,
                                std::span<Word16, kNumRegions> region_category,
                                std::span<const Word16, kNumRateControlOrder> rate_control_order, RegionCodes& codes) {
  QuantizeTally tally;
  PathCount uncoded;
  const auto code = [&](int r) {
    const auto i = static_cast<std::size_t>(r);
    if (region_category[i] < kUncodedCategory) {
      codes.bits[i] = quantize_region_tallied(
          region_category[i], indices[i], coefficients.subspan(i * kCoefsPerRegion).first<kCoefsPerRegion>(),
          std::span<UWord32>(codes.store).subspan(i * kStoreWordsPerRegion).first<kStoreWordsPerRegion>(), tally);
    } else {
      codes.bits[i] = 0;
      ++uncoded;
    }
  };

  int index = 0;
  for (; index < kStartIndex; ++index) ++region_category[static_cast<std::size_t>(rate_control_order[index])];
  int total = 0;
  for (int r = 0; r < kNumRegions; ++r) {
    code(r);
    total += codes.bits[static_cast<std::size_t>(r)];
  }
  const auto recode = [&](int r) {
    total -= codes.bits[static_cast<std::size_t>(r)];
    code(r);
    total += codes.bits[static_cast<std::size_t>(r)];
  };
  const int budget = region_bit_budget;
  int finer = 0;
  while (total < budget && index > 0) {
    --index;
    const int r = rate_control_order[static_cast<std::size_t>(index)];
    --region_category[static_cast<std::size_t>(r)];
    recode(r);
    ++finer;
  }
  int coarser = 0;
  while (total > budget && index < kMaxRateControlIndex) {
    const int r = rate_control_order[static_cast<std::size_t>(index)];
    ++region_category[static_cast<std::size_t>(r)];
    recode(r);
    ++index;
    ++coarser;
  }
  const bool stopped_over = total > budget;

  if constexpr (kCountOps) {
    const auto steps = static_cast<UWord32>(finer + coarser);
    const UWord32 code_calls = kNumRegions + steps;
    // The tests that end each way's loop are one more than its steps; the
    // coarser loop compares the index too when the total is over.
    const auto finer_tests = static_cast<UWord32>(finer) + 1;
    const auto coarser_tests = static_cast<UWord32>(coarser) + 1;
    const UWord32 index_tests = static_cast<UWord32>(coarser) + static_cast<UWord32>(stopped_over);
    count(Op::move16, 2 + uncoded);
    count(Op::shr, 1);
    count(Op::sub, 1 + code_calls + static_cast<UWord32>(finer) + steps + finer_tests + coarser_tests + index_tests);
    count(Op::add, kStartIndex + kNumRegions + steps + static_cast<UWord32>(coarser));
    count(Op::test, code_calls + finer_tests + coarser_tests);
  }
  add_quantize_counts(tally);
  Overflow = 0;
  return static_cast<Word16>(index);
}

}  // namespace

Word16 choose_rate_control(Word16 region_bit_budget, ConstFrameSpan coefficients,
                           std::span<const Word16, kNumRegions> indices, std::span<Word16, kNumRegions> region_category,
                           std::span<const Word16, kNumRateControlOrder> rate_control_order, RegionCodes& codes,
                           Path path) {
  if (path == Path::operators) {
    return choose_rate_control_operators(region_bit_budget, coefficients, indices, region_category, rate_control_order,
                                         codes);
  }
  return choose_rate_control_fast(region_bit_budget, coefficients, indices, region_category, rate_control_order, codes);
}

}  // namespace wbmlt
