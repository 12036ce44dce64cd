// The tuned encoder, in four layers:
//
// - Region plans. For one region in one category (at the amplitude the
//   decoder will use), each vector gets the candidates that round each
//   coefficient to the decoded level just below or just above it, plus the
//   all-zero vector; a candidate costs its code word and sign bits and its
//   weighted error is that of the coefficients as the decoder rebuilds them
//   (a shared code word decodes to the smallest index of its group; a
//   decoded 0 in categories 5 and 6 is filled with noise). The candidates'
//   lower convex hull over bits gives each vector a few steps, each buying
//   error with bits at some rate; a plan lists its region's steps, best rate
//   first.
// - Allocation. For one categorization, every vector starts at its cheapest
//   point, and the steps of all regions are taken best rate first while they
//   fit region_bit_budget; a step that does not fit ends its vector. So the
//   region codes never exceed the budget, and the bits left over are the
//   ones no step fits into.
// - Evaluation of an envelope: its codes, the categorization and the
//   decoder's amplitudes, and the best rate_control_index (lowest weighted
//   error after allocation).
// - The frame: the measured envelope, then single-region nudges of one step
//   up or down, each tried at the rate_control_indices around the best so
//   far and kept when it lowers the frame's weighted error.
//
// Plans depend only on region, category, amplitude and the domain shift, so
// they are cached for the frame and shared by every envelope tried.
#include "encoder/tuned_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "basic_op/basic_op.h"
#include "common/categorize.h"
#include "common/code_tables.h"
#include "common/code_tables_data.h"
#include "common/frame_layout.h"
#include "common/huffman.h"
#include "decoder/decoder_tables.h"
#include "decoder/envelope_decode.h"
#include "encoder/encode_frame.h"
#include "encoder/envelope.h"
#include "encoder/pack.h"
#include "encoder/quantize.h"
#include "encoder/rate_control.h"

namespace wbmlt {
namespace {

using i64 = std::int64_t;

constexpr int kNoiseCategory = kUncodedCategory;
// The lowest region 0 index the encoders send (its field then holds 1).
constexpr Word16 kMinRegion0Index = 1 - kRegion0PowerOffset;
constexpr int kRateControlValues = kNumRateControlPossibilities;
// Up to this many bits a frame (16000 bit/s), where a frame has fewer coded
// regions and its search costs less, nudges look two indices to each side.
constexpr int kNarrowFrameBits = 320;

// ---------------------------------------------------------------------------
// What the decoder makes of each vector index: a code word shared by several
// indices decodes to the smallest of them.

struct IndexInfo {
  Word16 decoded = 0;  // the index the decoder reconstructs
  std::uint8_t nonzero = 0;
  std::array<std::uint8_t, kMaxCoefsPerVector> k{};  // magnitudes, first coefficient first
};

template <std::size_t N>
constexpr std::array<IndexInfo, N> make_index_info(int category, const std::array<Word16, N>& lengths,
                                                   const std::array<UWord16, N>& words) {
  std::array<IndexInfo, N> info{};
  const int base = top_level[category] + 1;
  const int n = coefs_per_vector[category];
  // Indices by code word, then index: each run of one code word starts with
  // the index it decodes to.
  std::array<std::uint64_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) {
    order[i] = std::uint64_t{static_cast<std::uint16_t>(lengths[i])} << 48 | std::uint64_t{words[i]} << 32 | i;
  }
  std::sort(order.begin(), order.end());
  for (std::size_t k = 0, first = 0; k < N; ++k) {
    if (k == 0 || order[k] >> 32 != order[k - 1] >> 32) first = order[k] & 0xFFFFFFFFu;
    info[order[k] & 0xFFFFFFFFu].decoded = static_cast<Word16>(first);
  }
  for (std::size_t i = 0; i < N; ++i) {
    int rest = static_cast<int>(i);
    for (int j = n - 1; j >= 0; --j) {
      const int digit = rest % base;
      info[i].k[j] = static_cast<std::uint8_t>(digit);
      info[i].nonzero = static_cast<std::uint8_t>(info[i].nonzero + (digit != 0));
      rest /= base;
    }
  }
  return info;
}

namespace data = code_data;
constexpr auto kInfo0 = make_index_info(0, data::vector_lengths_0, data::vector_words_0);
constexpr auto kInfo1 = make_index_info(1, data::vector_lengths_1, data::vector_words_1);
constexpr auto kInfo2 = make_index_info(2, data::vector_lengths_2, data::vector_words_2);
constexpr auto kInfo3 = make_index_info(3, data::vector_lengths_3, data::vector_words_3);
constexpr auto kInfo4 = make_index_info(4, data::vector_lengths_4, data::vector_words_4);
constexpr auto kInfo5 = make_index_info(5, data::vector_lengths_5, data::vector_words_5);
constexpr auto kInfo6 = make_index_info(6, data::vector_lengths_6, data::vector_words_6);
constexpr std::array<const IndexInfo*, kNumCodedCategories> index_info = {
    kInfo0.data(), kInfo1.data(), kInfo2.data(), kInfo3.data(), kInfo4.data(), kInfo5.data(), kInfo6.data()};

// The examples of shared code words: index 139 of category 0 decodes as 138,
// index 48 of category 2 as 40, index 26 of category 5 as 13.
static_assert(kInfo0[139].decoded == 138 && kInfo2[48].decoded == 40 && kInfo5[26].decoded == 13);
static_assert(kInfo3[624].k[0] == 4 && kInfo3[624].nonzero == 4 && kInfo6[1].k[4] == 1);

// ---------------------------------------------------------------------------
// Region plans.

// Decoded values are held in the encoder's coefficient domain, Q4, and
// limited to this (far above anything a real frame decodes to): errors stay
// below 2^22 and weighted squared errors (>> 6, times a weight below 2^10)
// below 2^48, so sums over a frame and products with bit counts stay below
// 2^63.
constexpr i64 kMaxDecodedQ4 = i64{1} << 21;

// A value of the decoder's domain in the encoder's, Q4.
inline i64 to_encoder_domain(i64 v, int shift) {
  return std::min(shift >= 0 ? v << shift : v >> -shift, kMaxDecodedQ4);
}

// Weighted error of one coefficient (|x| Q4) decoded as y (Q4, >= 0); a
// decoded 0 is filled with noise of level noise (0 where there is none).
inline i64 coefficient_error(i64 ax, i64 y, i64 noise, i64 w) {
  if (y == 0) return w * ((ax * ax + noise * noise) >> 6);
  const i64 e = ax - y;
  return w * ((e * e) >> 6);
}

struct HullPoint {
  i64 d;
  Word16 bits;
  Word16 index;  // as the decoder reads it
};
// The most bits one vector's code takes: its code word and a sign bit for
// each coefficient.
constexpr int kMaxVectorBits = huffman::kMaxCodeLength + kMaxCoefsPerVector;
constexpr int kMaxHull = 8;  // real hulls have at most 7 points
struct VectorHull {
  int count = 0;
  std::array<HullPoint, kMaxHull> p;
};
struct Step {
  i64 slope;            // error saved per bit
  std::uint8_t vector;  // moves this vector ...
  std::uint8_t point;   // ... from this hull point to the next
};
constexpr int kMaxSteps = kMaxVectorsPerRegion * (kMaxHull - 1);

struct RegionPlan {
  // Key.
  int region = -1;
  int category = -1;
  Word16 amplitude = 0;
  int shift = 0;
  // Plan.
  int vectors = 0;
  i64 base_d = 0;
  int base_bits = 0;
  int steps = 0;
  std::array<VectorHull, kMaxVectorsPerRegion> v;
  std::array<Step, kMaxSteps> step;
  // Per step (in rate order): its rate on a coarse logarithmic scale, and
  // the bits and error saved by taking every step before it.
  std::array<std::uint16_t, kMaxSteps> bucket;
  std::array<Word16, kMaxSteps + 1> prefix_bits;
  std::array<i64, kMaxSteps + 1> prefix_d;
};

// A rate on a logarithmic scale of 8 steps per octave, rising with it.
inline std::uint16_t rate_bucket(i64 rate) {
  if (rate < 8) return static_cast<std::uint16_t>(rate);
  const int n = 64 - std::countl_zero(static_cast<std::uint64_t>(rate));
  return static_cast<std::uint16_t>((n - 4) * 8 + (rate >> (n - 4)));
}
constexpr int kBuckets = 512;

void build_region_plan(int region, int category, Word16 amplitude, int shift, const i64* x, const std::int32_t* w,
                       RegionPlan& plan) {
  plan.region = region;
  plan.category = category;
  plan.amplitude = amplitude;
  plan.shift = shift;
  const int n = coefs_per_vector[category];
  const int top = top_level[category];
  const int radix = top + 1;
  const IndexInfo* info = index_info[category];
  const Word16* lengths = vector_code_lengths[category];
  const auto& levels = reconstruction_levels[category];
  std::array<i64, kMaxMagnitudes> y{};
  for (int k = 0; k <= top; ++k) y[k] = to_encoder_domain((amplitude * levels[k]) >> 12, shift);
  const i64 noise = category >= 5 ? to_encoder_domain(mult(amplitude, noise_fill_factors[category]), shift) : 0;

  plan.vectors = vectors_per_region[category];
  plan.base_d = 0;
  plan.base_bits = 0;
  plan.steps = 0;
  for (int v = 0; v < plan.vectors; ++v) {
    const i64* xv = x + v * n;
    const std::int32_t* wv = w + v * n;
    // Per coefficient: the smallest magnitude of the largest decoded value
    // at or below |x|, and the smallest of the next larger decoded value when
    // that is nearer to x or x is not rounded to zero (rounding up from zero
    // where it only adds error is left out: it would rarely save a bit).
    std::array<i64, kMaxCoefsPerVector> ax{};
    std::array<std::array<int, 2>, kMaxCoefsPerVector> option{};
    std::array<std::array<i64, 2>, kMaxCoefsPerVector> option_error{};
    std::array<int, kMaxCoefsPerVector> options{};
    i64 zero_error = 0;
    for (int j = 0; j < n; ++j) {
      ax[j] = xv[j] < 0 ? -xv[j] : xv[j];
      int lo = 0;
      int hi = -1;
      for (int k = 1; k <= top; ++k) {
        if (y[k] <= y[lo]) continue;
        if (y[k] <= ax[j]) {
          lo = k;
        } else {
          hi = k;
          break;
        }
      }
      const i64 at_zero = coefficient_error(ax[j], 0, noise, wv[j]);
      zero_error += at_zero;
      option[j][0] = lo;
      option_error[j][0] = lo == 0 ? at_zero : coefficient_error(ax[j], y[lo], noise, wv[j]);
      options[j] = 1;
      if (hi >= 0) {
        const i64 e = coefficient_error(ax[j], y[hi], noise, wv[j]);
        if (e < option_error[j][0] || lo > 0) {
          option[j][1] = hi;
          option_error[j][1] = e;
          options[j] = 2;
        }
      }
    }
    // Every combination of the options, and the all-zero vector; of those
    // with the same bits only the one of least error (then least index) can
    // be on the hull.
    std::array<HullPoint, kMaxVectorBits + 1> by_bits;
    std::array<bool, kMaxVectorBits + 1> seen{};
    auto offer = [&](const HullPoint& p) {
      HullPoint& b = by_bits[static_cast<std::size_t>(p.bits)];
      if (!seen[static_cast<std::size_t>(p.bits)] || p.d < b.d || (p.d == b.d && p.index < b.index)) b = p;
      seen[static_cast<std::size_t>(p.bits)] = true;
    };
    // In Gray-code order from every coefficient at its lower option: each
    // next combination moves one coefficient to its other option.
    int index = 0;
    i64 err = 0;
    int place = 1;
    std::array<int, kMaxCoefsPerVector> toggle_index{};
    std::array<i64, kMaxCoefsPerVector> toggle_error{};
    int toggles = 0;
    for (int j = n - 1; j >= 0; --j) {
      index += option[j][0] * place;
      err += option_error[j][0];
      if (options[j] == 2) {
        toggle_index[toggles] = (option[j][1] - option[j][0]) * place;
        toggle_error[toggles] = option_error[j][1] - option_error[j][0];
        ++toggles;
      }
      place *= radix;
    }
    unsigned up = 0;  // which toggles are at their upper option
    for (unsigned g = 0;; ++g) {
      if (g > 0) {
        const int t = std::countr_zero(g);
        if (g >> toggles != 0) break;
        up ^= 1u << t;
        const bool raise = (up >> t & 1) != 0;
        index += raise ? toggle_index[t] : -toggle_index[t];
        err += raise ? toggle_error[t] : -toggle_error[t];
      }
      const Word16 decoded = info[index].decoded;
      const IndexInfo& d = info[decoded];
      i64 e = err;
      if (decoded != index) {
        // A shared code word: the decoder rebuilds smaller magnitudes.
        e = 0;
        for (int j = 0; j < n; ++j) e += coefficient_error(ax[j], y[d.k[j]], noise, wv[j]);
      }
      offer({e, static_cast<Word16>(lengths[index] + d.nonzero), decoded});
    }
    offer({zero_error, lengths[0], 0});
    // Lower convex hull over bits.
    VectorHull& hull = plan.v[v];
    hull.count = 0;
    for (int bits = 0; bits <= kMaxVectorBits; ++bits) {
      if (!seen[static_cast<std::size_t>(bits)]) continue;
      const HullPoint& p = by_bits[static_cast<std::size_t>(bits)];
      if (hull.count > 0 && p.d >= hull.p[hull.count - 1].d) continue;  // no better for more bits
      while (hull.count >= 2) {
        const HullPoint& a = hull.p[hull.count - 2];
        const HullPoint& b = hull.p[hull.count - 1];
        // Drop b when it lies on or above the line from a to p.
        if ((a.d - b.d) * (p.bits - a.bits) > (a.d - p.d) * (b.bits - a.bits)) break;
        --hull.count;
      }
      if (hull.count < kMaxHull) hull.p[hull.count++] = p;
    }
    plan.base_d += hull.p[0].d;
    plan.base_bits += hull.p[0].bits;
    for (int s = 0; s + 1 < hull.count; ++s) {
      const HullPoint& a = hull.p[s];
      const HullPoint& b = hull.p[s + 1];
      plan.step[plan.steps++] = {(a.d - b.d) / (b.bits - a.bits), static_cast<std::uint8_t>(v),
                                 static_cast<std::uint8_t>(s)};
    }
  }
  // Best rate first; a vector's own steps keep their order (the hull's rates
  // fall from step to step).
  auto before = [](const Step& a, const Step& b) {
    if (a.slope != b.slope) return a.slope > b.slope;
    if (a.vector != b.vector) return a.vector < b.vector;
    return a.point < b.point;
  };
  for (int i = 1; i < plan.steps; ++i) {
    const Step s = plan.step[i];
    int j = i - 1;
    while (j >= 0 && before(s, plan.step[j])) {
      plan.step[j + 1] = plan.step[j];
      --j;
    }
    plan.step[j + 1] = s;
  }
  plan.prefix_bits[0] = 0;
  plan.prefix_d[0] = 0;
  for (int i = 0; i < plan.steps; ++i) {
    const Step& st = plan.step[i];
    const VectorHull& h = plan.v[st.vector];
    plan.bucket[i] = rate_bucket(st.slope);
    plan.prefix_bits[i + 1] = static_cast<Word16>(plan.prefix_bits[i] + h.p[st.point + 1u].bits - h.p[st.point].bits);
    plan.prefix_d[i + 1] = plan.prefix_d[i] + h.p[st.point].d - h.p[st.point + 1u].d;
  }
}

// ---------------------------------------------------------------------------
// The frame's working memory.

// Enough for the measured envelope at every rate_control_index and a pass
// of nudges, each tried at a few indices: with half as many, one frame of
// music in eight ran out before its nudges were done at 32000 bit/s.
constexpr int kMaxPlans = 128;
static_assert(kMaxPlans <= 128, "plan numbers are kept in 8 bits");

constexpr int kMaxPlansPerKey = 12;

struct Frame {
  Word16 number_of_bits_per_frame = 0;
  Word16 scale_shift = 0;
  std::array<i64, kCodedCoefs> x{};                // coefficients, Q4
  std::array<std::int32_t, kCodedCoefs> weight{};  // perceptual weight of each
  std::array<RegionPlan, kMaxPlans> plans;
  int plan_count = 0;
  // The plans of each region and category built so far.
  std::array<std::array<std::array<std::int8_t, kMaxPlansPerKey>, kNumCodedCategories>, kNumRegions> plan_list{};
  std::array<std::array<std::uint8_t, kNumCodedCategories>, kNumRegions> plan_list_size{};
};

// The plan of a region in a category at an amplitude, built when not yet
// there; -1 when the cache is full.
int plan_for(Frame& f, int region, int category, Word16 amplitude, int shift) {
  auto& list = f.plan_list[region][category];
  auto& size = f.plan_list_size[region][category];
  for (int i = 0; i < size; ++i) {
    const RegionPlan& p = f.plans[list[i]];
    if (p.amplitude == amplitude && p.shift == shift) return list[i];
  }
  if (f.plan_count == kMaxPlans || size == kMaxPlansPerKey) return -1;
  const int first = region * kCoefsPerRegion;
  build_region_plan(region, category, amplitude, shift, &f.x[first], &f.weight[first], f.plans[f.plan_count]);
  list[size++] = static_cast<std::int8_t>(f.plan_count);
  return f.plan_count++;
}

// Forgets every plan (for a new frame).
void clear_plans(Frame& f) {
  f.plan_count = 0;
  for (auto& sizes : f.plan_list_size) sizes.fill(0);
}

struct Allocation {
  i64 d = 0;
  int bits = 0;
  std::array<std::array<std::uint8_t, kMaxVectorsPerRegion>, kNumRegions> point{};
};

// After this many steps that did not fit, the allocation stops: the bits
// left are then fewer than most steps need.
constexpr int kMaxMisses = 16;

// The number of a plan's steps whose rate lies in bucket b or above.
inline int steps_from(const RegionPlan& p, int b) {
  int lo = 0;
  int hi = p.steps;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (p.bucket[mid] >= b) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Allocates region_bit_budget over the plans (-1: category 7, whose error
// noise_d is fixed): steps best rate first while they fit. Returns false
// when even the cheapest points do not fit. The vectors' final points are
// written only when record is set.
bool allocate(const Frame& f, const std::array<int, kNumRegions>& plan, const std::array<i64, kNumRegions>& noise_d,
              int budget, bool record, Allocation& out) {
  out.d = 0;
  out.bits = 0;
  std::array<const RegionPlan*, kNumRegions> p{};
  for (int r = 0; r < kNumRegions; ++r) {
    if (plan[r] < 0) {
      out.d += noise_d[r];
      continue;
    }
    p[r] = &f.plans[plan[r]];
    out.d += p[r]->base_d;
    out.bits += p[r]->base_bits;
  }
  if (out.bits > budget) return false;
  // Every step in the buckets from some bucket up fits together, and the
  // one-by-one allocation would take them all first: find the lowest such
  // bucket from the bits of all steps per bucket, and take them at once.
  std::array<Word16, kBuckets> bucket_bits{};
  int top = 0;
  int lowest = kBuckets;
  for (int r = 0; r < kNumRegions; ++r) {
    if (p[r] == nullptr || p[r]->steps == 0) continue;
    for (int i = 0; i < p[r]->steps; ++i) {
      const int b = p[r]->bucket[i];
      bucket_bits[b] = static_cast<Word16>(bucket_bits[b] + p[r]->prefix_bits[i + 1] - p[r]->prefix_bits[i]);
    }
    // A plan's buckets fall from step to step.
    top = std::max(top, static_cast<int>(p[r]->bucket[0]));
    lowest = std::min(lowest, static_cast<int>(p[r]->bucket[p[r]->steps - 1]));
  }
  const int room = budget - out.bits;
  int hi = top + 1;  // the buckets from hi up fit (below lowest there are none)
  for (int taken = 0; hi > lowest && taken + bucket_bits[hi - 1] <= room; --hi) taken += bucket_bits[hi - 1];
  std::array<int, kNumRegions> head{};
  std::array<i64, kNumRegions> rate{};
  for (int r = 0; r < kNumRegions; ++r) {
    rate[r] = -1;
    if (p[r] == nullptr) continue;
    const int n = steps_from(*p[r], hi);
    head[r] = n;
    out.bits += p[r]->prefix_bits[n];
    out.d -= p[r]->prefix_d[n];
    if (record) {
      out.point[r].fill(0);
      for (int i = 0; i < n; ++i)
        out.point[r][p[r]->step[i].vector] = static_cast<std::uint8_t>(p[r]->step[i].point + 1);
    }
    if (n < p[r]->steps) rate[r] = p[r]->step[n].slope;
  }
  // Then step by step, best rate first; a step that does not fit ends its
  // vector.
  std::array<std::uint16_t, kNumRegions> ended{};
  int misses = 0;
  while (out.bits < budget && misses < kMaxMisses) {
    int best = -1;
    for (int r = 0; r < kNumRegions; ++r) {
      if (rate[r] >= 0 && (best < 0 || rate[r] > rate[best])) best = r;
    }
    if (best < 0) break;
    const RegionPlan& q = *p[best];
    int& h = head[best];
    const Step s = q.step[h++];
    rate[best] = h < q.steps ? q.step[h].slope : -1;
    if ((ended[best] >> s.vector & 1) != 0) continue;
    const VectorHull& hull = q.v[s.vector];
    const int extra = hull.p[s.point + 1u].bits - hull.p[s.point].bits;
    if (out.bits + extra > budget) {
      ended[best] = static_cast<std::uint16_t>(ended[best] | 1u << s.vector);
      ++misses;
      continue;
    }
    out.bits += extra;
    out.d -= hull.p[s.point].d - hull.p[s.point + 1u].d;
    if (record) out.point[best][s.vector] = static_cast<std::uint8_t>(s.point + 1);
  }
  return true;
}

struct Evaluation {
  std::array<Word16, kNumRegions> power_index{};
  EnvelopeCode envelope{};
  Word16 budget = 0;
  std::array<std::array<Word16, kNumRegions>, kRateControlValues> category{};
  std::array<Word16, kNumRegions> amplitude{};
  int shift = 0;  // from the decoder's domain to the encoder's, Q4
  std::array<i64, kNumRegions> noise_d{};
  int rate_control_index = -1;  // -1: nothing fits
  i64 d = 0;
  std::array<int, kNumRegions> plan{};  // at rate_control_index
  Allocation allocation;
};

// Evaluates the envelope in e.power_index (code_envelope may raise regions
// to what the frame can carry) for the rate_control_index values low..high.
// Returns false when the plan cache ran full.
bool evaluate(Frame& f, Evaluation& e, int low, int high) {
  const Word16 envelope_bits = code_envelope(e.power_index, e.envelope);
  e.budget = sub(sub(f.number_of_bits_per_frame, envelope_bits), kRateControlFieldBits);
  std::array<Word16, kNumRateControlOrder> order;
  plan_categories(e.budget, e.power_index, e.category[0], order);
  for (int i = 1; i < kRateControlValues; ++i) {
    e.category[i] = e.category[i - 1];
    ++e.category[i][order[i - 1]];
  }
  const Word16 decoder_shift = decoded_amplitudes(e.power_index, e.amplitude);
  e.shift = 4 + f.scale_shift - decoder_shift;
  e.rate_control_index = -1;
  low = std::max(low, 0);
  high = std::min(high, kRateControlValues - 1);
  // The error of the regions that are noise-filled at some index of the
  // range (categories only grow with the index); the others' is not used.
  for (int r = 0; r < kNumRegions; ++r) {
    e.noise_d[r] = 0;
    if (e.category[high][r] != kNoiseCategory) continue;
    const i64 level = to_encoder_domain(mult(e.amplitude[r], noise_fill_factors[kNoiseCategory]), e.shift);
    i64 d = 0;
    for (int i = r * kCoefsPerRegion; i < (r + 1) * kCoefsPerRegion; ++i) {
      const i64 x = f.x[i];
      d += coefficient_error(x < 0 ? -x : x, 0, level, f.weight[i]);
    }
    e.noise_d[r] = d;
  }
  Allocation a;
  for (int i = low; i <= high; ++i) {
    std::array<int, kNumRegions> plan;
    for (int r = 0; r < kNumRegions; ++r) {
      const int c = e.category[i][r];
      plan[r] = -1;
      if (c == kNoiseCategory) continue;
      plan[r] = plan_for(f, r, c, e.amplitude[r], e.shift);
      if (plan[r] < 0) return false;
    }
    if (allocate(f, plan, e.noise_d, e.budget, false, a) && (e.rate_control_index < 0 || a.d < e.d)) {
      e.rate_control_index = i;
      e.d = a.d;
      e.plan = plan;
    }
  }
  return true;
}

// A region's code, written from the top bit of its first store word down,
// as the packing reads it.
struct CodeWriter {
  std::span<UWord32, kStoreWordsPerRegion> store;
  int bits = 0;
  // The low length bits of code (a code word and its sign bits; at most 32).
  void append(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i, ++bits) {
      if ((code >> i & 1) != 0) store[static_cast<std::size_t>(bits / 32)] |= 1u << (31 - bits % 32);
    }
  }
};

// The rate_control_index that the reference encoder's search picks.
int reference_rate_control(Word16 number_of_bits_per_frame, ConstFrameSpan coefficients, Word16 scale_shift) {
  std::array<Word16, kFrameSize> c;
  std::copy(coefficients.begin(), coefficients.end(), c.begin());
  EnvelopeCode envelope;
  std::array<Word16, kNumRegions> index;
  const Word16 envelope_bits = measure_envelope(c, scale_shift, envelope, index);
  const Word16 budget = sub(sub(number_of_bits_per_frame, envelope_bits), kRateControlFieldBits);
  std::array<Word16, kNumRegions> category;
  std::array<Word16, kNumRateControlOrder> order;
  plan_categories(budget, index, category, order);
  const Word16 offset = add(shl(scale_shift, 1), 24);
  for (int r = 0; r < kNumRegions; ++r) index[r] = add(index[r], offset);
  scale_loud_regions(index, c);
  RegionCodes codes;
  return choose_rate_control(budget, c, index, category, order, codes);
}

// Whether an envelope can be sent as it stands: within the ranges of the
// frame and of the decoder's frame check, no difference outside -12..11.
bool codable(const std::array<Word16, kNumRegions>& p) {
  if (p[0] < kMinRegion0Index || p[0] > kMaxRegionPowerIndex) return false;
  for (int r = 1; r < kNumRegions; ++r) {
    if (p[r] < kMinRegionPowerIndex || p[r] > kMaxRegionPowerIndex) return false;
    const int d = p[r] - p[r - 1];
    if (d < kMinPowerDiff || d > kMaxPowerDiff) return false;
  }
  return true;
}

// Whether a region that the decoder fills with noise entirely gets a lower
// power index than the measured one. Nudges never do that: the error
// measure favours quieter noise (the noise counts as error however it
// sounds), but a band that loses its energy sounds dull.
bool quietens_noise(const Evaluation& e, const std::array<Word16, kNumRegions>& measured) {
  const auto& category = e.category[e.rate_control_index];
  for (int r = 0; r < kNumRegions; ++r) {
    if (category[r] == kNoiseCategory && e.power_index[r] < measured[r]) return true;
  }
  return false;
}

}  // namespace

struct TunedScratch {
  Frame frame;
  Evaluation best;
  Evaluation trial;
};

void TunedScratchDeleter::operator()(TunedScratch* scratch) const noexcept { delete scratch; }

TunedScratchPtr make_tuned_scratch() { return TunedScratchPtr(new TunedScratch); }

int encode_frame_tuned(Word16 number_of_bits_per_frame, std::span<const Word16, 2 * kFrameSize> window,
                       ConstFrameSpan coefficients, Word16 scale_shift, std::span<Word16, kMaxWordsPerFrame> output,
                       TunedScratch& scratch, const TunedChoices& choices) {
  Frame& f = scratch.frame;
  f.number_of_bits_per_frame = number_of_bits_per_frame;
  f.scale_shift = scale_shift;
  clear_plans(f);
  for (int n = 0; n < kCodedCoefs; ++n) f.x[n] = i64{coefficients[n]} * 16;
  perceptual_weights(window, scale_shift, coefficients, choices.masking, f.weight);

  int low = 0;
  int high = kRateControlValues - 1;
  if (!choices.rate_control_search) {
    low = high = reference_rate_control(number_of_bits_per_frame, coefficients, scale_shift);
  }

  Evaluation& best = scratch.best;
  measure_envelope(coefficients, scale_shift, best.envelope, best.power_index);
  const std::array<Word16, kNumRegions> measured = best.power_index;
  evaluate(f, best, low, high);

  // Envelope nudges: each region, from the top, one step down or up; the
  // trial looks at the best rate_control_index so far and the ones next to
  // it (a nudge moves the categorizations, so the same index may no longer be
  // the best). Passes end early when one changes nothing.
  if (best.rate_control_index >= 0) {
    const int reach = !choices.rate_control_search     ? 0
                      : choices.nudge_index_reach >= 0 ? choices.nudge_index_reach
                                                       : (number_of_bits_per_frame <= kNarrowFrameBits ? 2 : 1);
    Evaluation* keep = &best;
    Evaluation* trial = &scratch.trial;
    bool full = false;
    for (int pass = 0; pass < choices.nudge_passes && !full; ++pass) {
      bool changed = false;
      for (int r = kNumRegions - 1; r >= 0 && !full; --r) {
        for (int step : {-1, 1}) {
          trial->power_index = keep->power_index;
          trial->power_index[r] = static_cast<Word16>(trial->power_index[r] + step);
          if (!codable(trial->power_index)) continue;
          // A noise-filled region would only get quieter noise.
          if (step < 0 && keep->category[keep->rate_control_index][r] == kNoiseCategory) continue;
          const int centre = choices.rate_control_search ? keep->rate_control_index : low;
          if (!evaluate(f, *trial, centre - reach, centre + reach)) {
            full = true;
            break;
          }
          if (trial->rate_control_index < 0 || trial->d >= keep->d || quietens_noise(*trial, measured)) continue;
          std::swap(keep, trial);
          changed = true;
        }
      }
      if (!changed) break;
    }
    if (keep != &best) best = *keep;
  }
  if (best.rate_control_index < 0) {
    // Nothing fits: the envelope of silence, whose all-zero vectors fit the
    // frame at every bit rate (the tests check it).
    best.power_index.fill(kMinRegionPowerIndex);
    best.power_index[0] = kMinRegion0Index;
    clear_plans(f);
    evaluate(f, best, 0, kRateControlValues - 1);
  }

  // The chosen vectors, coded.
  const int rci = best.rate_control_index;
  allocate(f, best.plan, best.noise_d, best.budget, true, best.allocation);
  RegionCodes codes{};
  for (int r = 0; r < kNumRegions; ++r) {
    const int c = best.category[rci][r];
    if (c == kNoiseCategory) continue;
    const RegionPlan& p = f.plans[best.plan[r]];
    const auto region_store =
        std::span<UWord32>(codes.store).subspan((r * kStoreWordsPerRegion)).first<kStoreWordsPerRegion>();
    CodeWriter writer{region_store};
    const int n = coefs_per_vector[c];
    const auto& levels = reconstruction_levels[c];
    for (int v = 0; v < p.vectors; ++v) {
      const Word16 index = p.v[v].p[best.allocation.point[r][v]].index;
      const IndexInfo& d = index_info[c][index];
      // Sign bits go to the coefficients whose decoded value is not 0, in
      // order: a magnitude that decodes to 0 at a small amplitude passes its
      // bit on, and the vector's last bits then go unused (sent as 0).
      int signs = 0;
      int used = 0;
      for (int j = 0; j < n; ++j) {
        const int k = d.k[j];
        if (k == 0 || ((best.amplitude[r] * levels[k]) >> 12) == 0) continue;
        signs = (signs << 1) | (coefficients[r * kCoefsPerRegion + v * n + j] > 0 ? 1 : 0);
        ++used;
      }
      signs <<= d.nonzero - used;
      writer.append((std::uint32_t{static_cast<UWord16>(vector_code_words[c][index])} << d.nonzero) |
                        static_cast<std::uint32_t>(signs),
                    vector_code_lengths[c][index] + d.nonzero);
    }
    codes.bits[r] = static_cast<Word16>(writer.bits);
  }
  pack_frame_bits(best.envelope, static_cast<Word16>(rci), codes, output, number_of_bits_per_frame);
  int region_bits = 0;
  for (Word16 b : codes.bits) region_bits += b;
  return number_of_bits_per_frame - best.budget + region_bits;
}

}  // namespace wbmlt
