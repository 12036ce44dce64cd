// Decoding speed: one frame through decode_frame and synthesize_frame, and a
// whole stream through the public Decoder (x real time). The coded frames are
// made by the encoder before the timed loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "basic_op/op_counters.h"
#include "decoder/decode_frame.h"
#include "mlt/synthesis.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

constexpr int kFrames = 250;  // 5 s of audio
using Frame = std::array<std::int16_t, kMaxFrameWords>;

// Speech-like test audio: a gliding voiced tone with harmonics, switched on
// and off in syllables, over a little noise.
std::vector<Frame> coded_frames(int bit_rate) {
  Encoder encoder(bit_rate);
  std::mt19937 rng(1);
  std::normal_distribution<double> hiss(0.0, 150.0);
  std::vector<Frame> frames(kFrames);
  std::array<std::int16_t, kSamplesPerFrame> pcm;
  double phase = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < kSamplesPerFrame; ++i) {
      const double t = (f * kSamplesPerFrame + i) / 16000.0;
      const double pitch = 140.0 + 40.0 * std::sin(2 * std::numbers::pi * 1.3 * t);
      phase += 2 * std::numbers::pi * pitch / 16000.0;
      const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3.0 * t));
      double v = 0.0;
      for (int h = 1; h <= 12; ++h) v += std::sin(h * phase) / h;
      v = 6000.0 * syllable * v + hiss(rng);
      pcm[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    encoder.encode(pcm, frames[f]);
  }
  return frames;
}

// Weighted operations per frame and the WMOPS they make at 50 frames/s.
void report_ops(benchmark::State& state, double frames) {
  if constexpr (kCountOps) {
    double ops = 0.0;
    for (std::size_t i = 0; i < kNumOpSlots; ++i) {
      ops += static_cast<double>(op_tally.n[i]) * static_cast<double>(op_tally_weights[i]);
    }
    state.counters["WMOPS"] = ops / frames * 50.0 / 1e6;
  }
}

// with_synthesis = false times the decoder core alone.
void decode_frames(benchmark::State& state, bool with_synthesis) {
  const int bit_rate = static_cast<int>(state.range(0));
  const std::vector<Frame> frames = coded_frames(bit_rate);
  const auto bits = static_cast<Word16>(bit_rate / 50);
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> saved{};
  Word16 saved_shift = 0;
  std::array<Word16, kHalfFrame> overlap{};
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kFrameSize> samples;
  std::array<Word16, kMaxWordsPerFrame> words{};
  std::size_t f = 0;
  op_tally = {};
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), words.begin());
    BitReader reader = start_bit_reader(words, bits);
    Word16 scale_shift = 0;
    decode_frame(reader, noise, coefficients, scale_shift, saved_shift, saved, 0);
    if (with_synthesis) synthesize_frame(coefficients, overlap, samples, scale_shift);
    benchmark::DoNotOptimize(coefficients.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
    if (++f == frames.size()) f = 0;
  }
  state.SetItemsProcessed(state.iterations());
  report_ops(state, static_cast<double>(state.iterations()));
}
void BM_decode_frame_and_synthesis(benchmark::State& state) { decode_frames(state, true); }
void BM_decode_frame(benchmark::State& state) { decode_frames(state, false); }
BENCHMARK(BM_decode_frame_and_synthesis)->Arg(16000)->Arg(24000)->Arg(32000);
BENCHMARK(BM_decode_frame)->Arg(16000)->Arg(32000);

void BM_decode_stream(benchmark::State& state) {
  const int bit_rate = static_cast<int>(state.range(0));
  const std::vector<Frame> frames = coded_frames(bit_rate);
  Decoder decoder(bit_rate);
  std::array<std::int16_t, kSamplesPerFrame> samples;
  op_tally = {};
  for (auto _ : state) {
    decoder.reset();
    for (const Frame& frame : frames) {
      decoder.decode(std::span<const std::int16_t>(frame.data(), frame.size()), samples);
      benchmark::DoNotOptimize(samples.data());
    }
  }
  constexpr double seconds = kFrames * kSamplesPerFrame / 16000.0;
  state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
  report_ops(state, static_cast<double>(state.iterations()) * kFrames);
}
BENCHMARK(BM_decode_stream)->Arg(16000)->Arg(24000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wbmlt
