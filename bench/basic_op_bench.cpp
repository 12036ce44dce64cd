// Cost of the basic operators in their three commonest loop shapes, each
// beside a careful hand-written loop that computes the same samples and the
// same final Overflow. Run from bench/compare_counting.sh to see the cost of
// counting. "time/op" is the time per operator call; "ops/iter" the operator
// calls counted per iteration (0 with counting off).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

constexpr int kN = 320;  // one frame
using Frame = std::array<Word16, kN>;

Frame noise(std::uint32_t seed, int lo, int hi) {
  Frame f{};
  std::uint32_t s = seed;
  for (auto& v : f) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = static_cast<Word16>(lo + static_cast<int>(s % static_cast<std::uint32_t>(hi - lo + 1)));
  }
  return f;
}

// Inputs: full-range samples (so that some sums saturate) and shift counts.
const Frame kX = noise(1, -32768, 32767);
const Frame kY = noise(2, -32768, 32767);
const Frame kUp = noise(3, -4, 6);    // shl counts, some negative
const Frame kDown = noise(4, -2, 9);  // shr counts, some negative

// ---- operator loops -------------------------------------------------------

Word32 dot_ops(const Frame& x, const Frame& y) {
  Word32 acc = 0;
  for (int i = 0; i < kN; ++i) acc = L_mac(acc, x[i], y[i]);
  return acc;
}

void add_ops(const Frame& x, const Frame& y, Frame& out) {
  for (int i = 0; i < kN; ++i) out[i] = add(x[i], y[i]);
}

void shift_ops(const Frame& x, const Frame& up, const Frame& down, Frame& out) {
  for (int i = 0; i < kN; ++i) out[i] = shr(shl(x[i], up[i]), down[i]);
}

// ---- hand-written loops ---------------------------------------------------

Word32 dot_hand(const Frame& x, const Frame& y) {
  Word32 acc = 0;
  int overflow = Overflow;
  for (int i = 0; i < kN; ++i) {
    const Word32 p = Word32{x[i]} * y[i];
    Word32 twice = p * 2;
    if (p == 0x40000000) {
      twice = INT32_MAX;
      overflow = 1;
    }
    if (__builtin_add_overflow(acc, twice, &acc)) {
      acc = acc >= 0 ? INT32_MIN : INT32_MAX;  // wrapped past the sign of the operands
      overflow = 1;
    }
  }
  Overflow = overflow;
  return acc;
}

void add_hand(const Frame& x, const Frame& y, Frame& out) {
  bool limited = false;
  for (int i = 0; i < kN; ++i) {
    const int s = x[i] + y[i];
    const int c = std::clamp(s, -32768, 32767);
    limited = c != s;
    out[i] = static_cast<Word16>(c);
  }
  Overflow = limited ? 1 : 0;
}

Word16 shl_hand(Word16 a, int n, int& overflow);

Word16 shr_hand(Word16 a, int n, int& overflow) {
  if (n < 0) return shl_hand(a, n == -32768 ? 32767 : -n, overflow);
  return static_cast<Word16>(a >> std::min(n, 15));
}

Word16 shl_hand(Word16 a, int n, int& overflow) {
  if (n < 0) return shr_hand(a, n == -32768 ? 32767 : -n, overflow);
  const int p = a * (1 << std::min(n, 16));
  const int c = std::clamp(p, -32768, 32767);
  if (c != p) overflow = 1;
  return static_cast<Word16>(c);
}

void shift_hand(const Frame& x, const Frame& up, const Frame& down, Frame& out) {
  int overflow = Overflow;
  for (int i = 0; i < kN; ++i) out[i] = shr_hand(shl_hand(x[i], up[i], overflow), down[i], overflow);
  Overflow = overflow;
}

// ---- the benchmarks ---------------------------------------------------------

UWord32 counted_calls() {
  UWord32 n = 0;
  for (const UWord32 c : op_tally.n) n += c;
  return n;
}

void finish(benchmark::State& state, int ops_per_iteration) {
  state.counters["time/op"] = benchmark::Counter(
      ops_per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ops/iter"] = static_cast<double>(counted_calls()) / static_cast<double>(state.iterations());
}

template <auto Dot>
void BM_dot(benchmark::State& state) {
  Frame x = kX;
  Frame y = kY;
  tally_clear();
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(Dot(x, y));
  }
  finish(state, kN);
}

template <auto Add>
void BM_add(benchmark::State& state) {
  Frame x = kX;
  Frame y = kY;
  Frame out{};
  tally_clear();
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    Add(x, y, out);
    benchmark::DoNotOptimize(out);
  }
  finish(state, kN);
}

template <auto Shift>
void BM_shift(benchmark::State& state) {
  Frame x = kX;
  Frame out{};
  tally_clear();
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    Shift(x, kUp, kDown, out);
    benchmark::DoNotOptimize(out);
  }
  finish(state, 2 * kN);
}

// On a loaded machine the fastest of several repetitions is the steadiest
// figure: add "min" to the statistics of repeated runs.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_dot<dot_ops>)->Name("dot_L_mac/operators")->ComputeStatistics("min", fastest);
BENCHMARK(BM_dot<dot_hand>)->Name("dot_L_mac/hand_written")->ComputeStatistics("min", fastest);
BENCHMARK(BM_add<add_ops>)->Name("saturating_add/operators")->ComputeStatistics("min", fastest);
BENCHMARK(BM_add<add_hand>)->Name("saturating_add/hand_written")->ComputeStatistics("min", fastest);
BENCHMARK(BM_shift<shift_ops>)->Name("shl_shr/operators")->ComputeStatistics("min", fastest);
BENCHMARK(BM_shift<shift_hand>)->Name("shl_shr/hand_written")->ComputeStatistics("min", fastest);

// The hand-written loops must compute what the operators compute, or the
// comparison means nothing.
[[maybe_unused]] const bool kSameResults = [] {
  bool same = true;
  for (int flag = 0; flag < 2; ++flag) {
    Frame a{};
    Frame b{};
    for (const Frame* y : {&kX, &kY}) {
      Overflow = flag;
      const Word32 d1 = dot_ops(kX, *y);
      const int f1 = Overflow;
      Overflow = flag;
      const Word32 d2 = dot_hand(kX, *y);
      same = same && d1 == d2 && f1 == Overflow;
    }
    Overflow = flag;
    add_ops(kX, kY, a);
    const int f3 = Overflow;
    Overflow = flag;
    add_hand(kX, kY, b);
    same = same && a == b && f3 == Overflow;
    Overflow = flag;
    shift_ops(kX, kUp, kDown, a);
    const int f5 = Overflow;
    Overflow = flag;
    shift_hand(kX, kUp, kDown, b);
    same = same && a == b && f5 == Overflow;
  }
  if (!same) {
    std::fprintf(stderr, "hand-written loops differ from the operators\n");
    std::exit(1);
  }
  Overflow = 0;
  tally_clear();
  return same;
}();

}  // namespace
}  // namespace wbmlt
