#include "encoder/rate_control.h"

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

constexpr Word16 kUncodedCategory = kNumCategories - 1;  // 7: no bits
constexpr Word16 kMaxRateControlIndex = kNumRateControlPossibilities - 1;

// Codes region r in its current category; a region in category 7 costs no
// bits and its store is left alone.
void code_region(int r, std::span<const Word16, kFrameSize> coefficients, std::span<const Word16, kNumRegions> indices,
                 std::span<const Word16, kNumRegions> region_category, std::span<Word16, kNumRegions> region_code_bits,
                 RegionCodeStore& store) {
  test();
  if (sub(region_category[r], kUncodedCategory) < 0) {
    region_code_bits[r] = quantize_region(
        region_category[r], indices[r], coefficients.subspan(r * kCoefsPerRegion).first<kCoefsPerRegion>(),
        std::span<UWord32>(store).subspan(r * kStoreWordsPerRegion).first<kStoreWordsPerRegion>());
  } else {
    region_code_bits[r] = 0;
    move16();
  }
}

}  // namespace

void choose_rate_control(Word16 region_bit_budget, std::span<const Word16, kFrameSize> coefficients,
                         std::span<const Word16, kNumRegions> indices, std::span<Word16, kNumRegions> region_category,
                         std::span<const Word16, kNumRateControlOrder> rate_control_order, Word16& rate_control_index,
                         std::span<Word16, kNumRegions> region_code_bits, RegionCodeStore& region_code_store) {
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
    code_region(r, coefficients, indices, region_category, region_code_bits, region_code_store);
    total = add(total, region_code_bits[r]);
  }

  // Finer while bits are left over, one region per step ...
  for (;;) {
    test();
    if (sub(total, region_bit_budget) >= 0 || index <= 0) break;
    --index;
    const int r = rate_control_order[index];
    region_category[r] = sub(region_category[r], 1);
    total = sub(total, region_code_bits[r]);
    code_region(r, coefficients, indices, region_category, region_code_bits, region_code_store);
    total = add(total, region_code_bits[r]);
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
    total = sub(total, region_code_bits[r]);
    code_region(r, coefficients, indices, region_category, region_code_bits, region_code_store);
    total = add(total, region_code_bits[r]);
    ++index;
  }
  rate_control_index = static_cast<Word16>(index);
  move16();
}

}  // namespace wbmlt
