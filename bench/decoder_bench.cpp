// Decoding speed: one frame through decode_frame and synthesize_frame, and a
// whole stream through the public Decoder (x real time). The coded frames are
// made by the encoder before the timed loop.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "basic_op/op_counters.h"
#include "bench/bench_support.h"
#include "decoder/decode_frame.h"
#include "mlt/synthesis.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

using bench::kFrames;
using Frame = std::array<std::int16_t, kMaxFrameWords>;

// The speech-like test signal, coded before any timed loop.
std::vector<Frame> coded_frames(int bit_rate) {
  // One encoder codes the whole signal in order, so the frames form a continuous stream and must
  // be decoded in the same order.
  Encoder encoder(bit_rate);
  std::vector<Frame> frames(kFrames);
  const std::vector<bench::Pcm> pcm = bench::speech_like_frames();
  for (std::size_t f = 0; f < frames.size(); ++f) encoder.encode(pcm[f], frames[f]);
  return frames;
}

// with_synthesis = false times the decoder core alone.
void decode_frames(benchmark::State& state, bool with_synthesis) {
  const int bit_rate = static_cast<int>(state.range(0));
  const std::vector<Frame> frames = coded_frames(bit_rate);
  const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
  // The noise generator, saved coefficients and overlap live outside the loop because each frame's
  // decoding continues from what the previous one left in them.
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> saved{};
  Word16 saved_shift = 0;
  std::array<Word16, kHalfFrame> overlap{};
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kFrameSize> samples;
  std::array<Word16, kMaxWordsPerFrame> words{};
  std::size_t f = 0;
  // Coding the input above counted its own operations on this thread; without clearing here they
  // would be added to the decoder's WMOPS.
  op_tally = {};
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), words.begin());
    BitReader reader = start_bit_reader(words, bits);
    Word16 scale_shift = 0;
    decode_frame(reader, noise, coefficients, scale_shift, {saved, saved_shift}, 0);
    if (with_synthesis) synthesize_frame(coefficients, overlap, samples, scale_shift);
    // Taking the addresses and clobbering memory makes the compiler keep the stores, although
    // nothing here reads the results.
    benchmark::DoNotOptimize(coefficients.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
    // The iteration count is the library's choice, so the stream repeats: after index 249 comes 0,
    // with the decoding state carried across the seam.
    if (++f == frames.size()) f = 0;
  }
  state.SetItemsProcessed(state.iterations());
  bench::report_wmops(state, static_cast<double>(state.iterations()));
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
    // Every pass starts from the reset state, matching the stream's first frame, so no pass
    // inherits state from the end of the one before.
    decoder.reset();
    for (const Frame& frame : frames) {
      decoder.decode(std::span<const std::int16_t>(frame.data(), frame.size()), samples);
      benchmark::DoNotOptimize(samples.data());
    }
  }
  // One iteration is all 250 frames, 5 s of audio: a pass taking 10 ms reports x_real_time as 500.
  bench::report_stream(state);
}
BENCHMARK(BM_decode_stream)->Arg(16000)->Arg(24000)->Arg(32000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wbmlt
