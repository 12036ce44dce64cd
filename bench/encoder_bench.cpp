// Encoding speed: one frame through encode_frame on coefficients made by
// analyze_frame before the timed loop, one region through quantize_region,
// and a whole signal through the public Encoder (x real time), with the
// reference and the tuned encoder (second argument 0 and 1).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "basic_op/op_counters.h"
#include "bench/bench_support.h"
#include "encoder/encode_frame.h"
#include "encoder/quantize.h"
#include "mlt/analysis.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using bench::kFrames;
using bench::Pcm;

struct AnalyzedFrame {
  std::array<Word16, kFrameSize> coefficients;
  Word16 scale_shift;
};

std::vector<AnalyzedFrame> analyzed_frames() {
  // Frames are analyzed in order with one shared history, because each call receives the previous
  // buffer that the call before it was given. The first frame starts from silence.
  const std::vector<Pcm> pcm = bench::speech_like_frames();
  std::vector<AnalyzedFrame> out(pcm.size());
  std::array<Word16, kFrameSize> previous{};
  for (std::size_t f = 0; f < pcm.size(); ++f) {
    out[f].scale_shift = analyze_frame(pcm[f], previous, out[f].coefficients);
  }
  return out;
}

void BM_encode_frame(benchmark::State& state) {
  const auto bits = static_cast<Word16>(bits_per_frame(static_cast<int>(state.range(0))));
  const std::vector<AnalyzedFrame> frames = analyzed_frames();
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kMaxWordsPerFrame> words;
  std::size_t f = 0;
  op_tally = {};
  for (auto _ : state) {
    // encode_frame rescales loud regions in place.
    coefficients = frames[f].coefficients;
    encode_frame(bits, coefficients, frames[f].scale_shift, words);
    benchmark::DoNotOptimize(words.data());
    benchmark::ClobberMemory();
    if (++f == frames.size()) f = 0;
  }
  state.SetItemsProcessed(state.iterations());
  bench::report_wmops(state, static_cast<double>(state.iterations()));
}
BENCHMARK(BM_encode_frame)->Arg(16000)->Arg(24000)->Arg(32000);

// One region of the analyzed signal at its own power index, by category.
void BM_quantize_region(benchmark::State& state) {
  const auto category = static_cast<Word16>(state.range(0));
  const std::vector<AnalyzedFrame> frames = analyzed_frames();
  const AnalyzedFrame& frame = frames[kFrames / 2 + 3];
  // A view of the third region, coefficients 2 * kCoefsPerRegion onward. It points into frames,
  // which must outlive the loop.
  const std::span<const Word16, kCoefsPerRegion> region =
      std::span<const Word16>(frame.coefficients).subspan(2 * kCoefsPerRegion).first<kCoefsPerRegion>();
  std::array<UWord32, kStoreWordsPerRegion> store;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quantize_region(category, 32, region, store));
    benchmark::ClobberMemory();
  }
}
// Categories 0 to 6 are the coded ones; category 7 spends no bits.
BENCHMARK(BM_quantize_region)->DenseRange(0, 6);

void BM_encode_stream(benchmark::State& state) {
  const int bit_rate = static_cast<int>(state.range(0));
  const EncoderType type = state.range(1) == 0 ? EncoderType::reference : EncoderType::tuned;
  const std::vector<Pcm> pcm = bench::speech_like_frames();
  Encoder encoder(EncoderOptions{.bit_rate = bit_rate, .encoder = type});
  std::array<std::int16_t, kMaxFrameWords> words;
  op_tally = {};
  for (auto _ : state) {
    encoder.reset();
    for (const Pcm& frame : pcm) {
      encoder.encode(frame, words);
      benchmark::DoNotOptimize(words.data());
    }
  }
  bench::report_stream(state);
}
BENCHMARK(BM_encode_stream)
    ->ArgsProduct({{16000, 24000, 32000}, {0, 1}})
    ->ArgNames({"bit_rate", "tuned"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wbmlt
