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

}  // namespace

Word16 choose_rate_control(Word16 region_bit_budget, ConstFrameSpan coefficients,
                           std::span<const Word16, kNumRegions> indices, std::span<Word16, kNumRegions> region_category,
                           std::span<const Word16, kNumRateControlOrder> rate_control_order, RegionCodes& codes) {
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

}  // namespace wbmlt
