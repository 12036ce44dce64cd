// Inputs and figures shared by the benchmarks: the speech-like test signal
// cut into frames, and the weighted operation count of what a benchmark ran.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "basic_op/op_counters.h"
#include "common/codec_params.h"
#include "support/signals.h"

namespace wbmlt::bench {

inline constexpr int kFrames = 250;  // 5 s of audio
using Pcm = std::array<Word16, kFrameSize>;

// The first `frames` frames of the speech-like test signal (harmonics with a
// moving pitch, noise bursts, silence, a full-scale passage).
inline std::vector<Pcm> speech_like_frames(int frames = kFrames) {
  const std::vector<std::int16_t> samples = support::make_signal("speech_like", frames * kFrameSize);
  std::vector<Pcm> out(static_cast<std::size_t>(frames));
  for (std::size_t f = 0; f < out.size(); ++f) {
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(f * kFrameSize), kFrameSize, out[f].begin());
  }
  return out;
}

// Weighted operations counted since op_tally was last cleared. Google
// Benchmark runs a body several times and reports the last run only, so a
// benchmark clears op_tally right before its timed loop.
inline double weighted_ops() {
  double ops = 0.0;
  for (std::size_t i = 0; i < kNumOpSlots; ++i) {
    ops += static_cast<double>(op_tally.n[i]) * static_cast<double>(op_tally_weights[i]);
  }
  return ops;
}

// With counting on: the WMOPS of `frames` frames of 20 ms.
inline void report_wmops(benchmark::State& state, double frames) {
  if constexpr (kCountOps) state.counters["WMOPS"] = weighted_ops() / frames * kFramesPerSecond / 1e6;
}

// For a benchmark whose every iteration codes the kFrames frames of a
// stream: how many times real time it runs, and the WMOPS.
inline void report_stream(benchmark::State& state) {
  constexpr double seconds = static_cast<double>(kFrames) / kFramesPerSecond;
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  report_wmops(state, static_cast<double>(state.iterations()) * kFrames);
}

}  // namespace wbmlt::bench
