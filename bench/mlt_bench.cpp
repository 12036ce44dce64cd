// Transform speed: both DCT-IV variants and the two frame transforms, on
// inputs made before the timed loop. With counting on, "wops/call" is the
// weighted operation count of one call. Run through bench/compare_counting.sh
// bench_mlt for counting on and off.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "basic_op/op_counters.h"
#include "bench/bench_support.h"
#include "mlt/analysis.h"
#include "mlt/dct4.h"
#include "mlt/synthesis.h"
#include "support/random.h"

namespace wbmlt {
namespace {

using Frame = std::array<Word16, kFrameSize>;

// Two tones and a little noise, peak about 16000.
std::vector<Frame> signal_frames(int frames) {
  std::vector<Frame> out(static_cast<std::size_t>(frames));
  support::Lcg rng{1};
  for (int n = 0; n < frames * kFrameSize; ++n) {
    const double t = 2 * std::numbers::pi * n / kSampleRate;
    const double v = 7000 * std::sin(440 * t) + 7000 * std::sin(2900 * t) + static_cast<int>(rng.next() >> 22) - 512;
    out[static_cast<std::size_t>(n / kFrameSize)][n % kFrameSize] = static_cast<Word16>(std::lround(v));
  }
  return out;
}

struct Analyzed {
  Frame coefficients;
  Word16 shift;
};

Analyzed analyzed_frame() {
  const std::vector<Frame> frames = signal_frames(2);
  Frame previous = frames[0];
  Analyzed a;
  a.shift = analyze_frame(frames[1], previous, a.coefficients);
  return a;
}

// Google Benchmark runs a body several times and reports the last run only,
// so the counters start from zero in every run.
void start_counting() { op_tally = {}; }

void report_ops(benchmark::State& state) {
  if constexpr (kCountOps) {
    state.counters["wops/call"] = bench::weighted_ops() / static_cast<double>(state.iterations());
  }
}

void BM_dct4_analysis(benchmark::State& state) {
  // The folded frame as analyze_frame hands it over; dct4_analysis adds its
  // offsets in place, so every call starts from a fresh copy.
  Frame folded = analyzed_frame().coefficients;
  for (Word16& v : folded) v = static_cast<Word16>(v / 2);
  Frame input;
  Frame output;
  start_counting();
  for (auto _ : state) {
    input = folded;
    dct4_analysis(input, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  report_ops(state);
}
BENCHMARK(BM_dct4_analysis);

void BM_dct4_synthesis(benchmark::State& state) {
  const Frame input = analyzed_frame().coefficients;
  Frame output;
  start_counting();
  for (auto _ : state) {
    dct4_synthesis(input, output);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  report_ops(state);
}
BENCHMARK(BM_dct4_synthesis);

void BM_analyze_frame(benchmark::State& state) {
  const std::vector<Frame> frames = signal_frames(2);
  Frame previous{};
  Frame coefficients;
  std::size_t f = 0;
  start_counting();
  for (auto _ : state) {
    benchmark::DoNotOptimize(analyze_frame(frames[f], previous, coefficients));
    benchmark::ClobberMemory();
    f ^= 1;
  }
  report_ops(state);
}
BENCHMARK(BM_analyze_frame);

void BM_synthesize_frame(benchmark::State& state) {
  const Analyzed a = analyzed_frame();
  std::array<Word16, kHalfFrame> overlap{};
  Frame output;
  start_counting();
  for (auto _ : state) {
    synthesize_frame(a.coefficients, overlap, output, a.shift);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  report_ops(state);
}
BENCHMARK(BM_synthesize_frame);

}  // namespace
}  // namespace wbmlt
