// Runs a decoding fuzz target (linked with this main instead of libFuzzer's)
// on every small frame at every bit rate: each value of word 0 with the rest
// of the frame zero, and each frame with a single bit set; each on a fresh
// decoder and mid-stream, right after a good frame, so that the history, the
// overlap and the noise state are those of running audio. The target's
// invariants judge every decode.
//
//   small_frames [STEP [THREADS]]
//     STEP 1 (the default) takes every value of word 0: at each of the 21
//     rates 65,536 values and 320 to 640 single-bit frames, each decoded
//     fresh and mid-stream, about 2.8 million decodes. A larger STEP takes
//     every STEP-th value (and every single-bit frame). THREADS (default 1)
//     share out the work.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "wbmlt/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Frame = std::vector<std::int16_t>;

// Real frames to run into: a loud tone that moves and noise, coded by the
// encoder at the rate, each one checked to be a frame the decoder keeps.
std::vector<Frame> good_frames(int bit_rate) {
  wbmlt::Encoder encoder(bit_rate);
  std::vector<Frame> frames;
  std::uint32_t noise = 12345;
  std::array<std::int16_t, wbmlt::kSamplesPerFrame> pcm{};
  for (int f = 0; frames.size() < 4; ++f) {
    if (f == 100) {
      std::fprintf(stderr, "the encoder made too few good frames at %d bit/s\n", bit_rate);
      std::exit(1);
    }
    for (int i = 0; i < wbmlt::kSamplesPerFrame; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const int n = f * wbmlt::kSamplesPerFrame + i;
      const int tone = ((n * (3 + f)) % 64 < 32) ? 6000 : -6000;
      pcm[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(tone + static_cast<int>(noise >> 20) - 2048);
    }
    Frame words(static_cast<std::size_t>(encoder.words_per_frame()));
    if (!encoder.encode(pcm, words).decoder_conceals && f > 0) frames.push_back(words);
  }
  return frames;
}

void append_frame(std::vector<std::uint8_t>& input, const Frame& words) {
  input.push_back(0);  // control byte: not marked damaged
  const std::size_t at = input.size();
  input.resize(at + 2 * words.size());
  std::memcpy(input.data() + at, words.data(), 2 * words.size());
}

// The small frames of one rate: every step-th value of word 0 with the rest
// zero, then every frame with one bit set.
std::vector<Frame> small_frames(int bit_rate, long step) {
  const auto words = static_cast<std::size_t>(wbmlt::words_per_frame_at(bit_rate));
  std::vector<Frame> tests;
  for (long v = 0; v < 65536; v += step) {
    Frame f(words, 0);
    f[0] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    tests.push_back(f);
  }
  for (std::size_t bit = 0; bit < 16 * words; ++bit) {
    Frame f(words, 0);
    f[bit / 16] = static_cast<std::int16_t>(static_cast<std::uint16_t>(0x8000u >> (bit % 16)));
    tests.push_back(f);
  }
  return tests;
}

// A share of the work: frames [begin, end) of one rate.
struct Chunk {
  std::uint8_t rate;
  std::size_t begin;
  std::size_t end;
};

// Decodes each frame of the chunk on a fresh decoder, then all of them in
// one stream, each after a good frame.
void run_chunk(const Chunk& c, const std::vector<Frame>& tests, const std::vector<Frame>& good) {
  std::vector<std::uint8_t> stream = {c.rate};
  for (std::size_t i = c.begin; i < c.end; ++i) {
    std::vector<std::uint8_t> fresh = {c.rate};
    append_frame(fresh, tests[i]);
    LLVMFuzzerTestOneInput(fresh.data(), fresh.size());
    append_frame(stream, good[i % good.size()]);
    append_frame(stream, tests[i]);
  }
  LLVMFuzzerTestOneInput(stream.data(), stream.size());
}

}  // namespace

int main(int argc, char** argv) {
  const long step = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1;
  const long threads = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 1;
  if (step < 1 || threads < 1) {
    std::fprintf(stderr, "usage: small_frames [STEP [THREADS]]\n");
    return 1;
  }
  constexpr int kRates = (wbmlt::kMaxBitRate - wbmlt::kMinBitRate) / wbmlt::kBitRateStep + 1;
  constexpr std::size_t kChunk = 2048;
  std::vector<std::vector<Frame>> tests(kRates);
  std::vector<std::vector<Frame>> good(kRates);
  std::vector<Chunk> chunks;
  for (int r = 0; r < kRates; ++r) {
    const auto rate = static_cast<std::uint8_t>(r);
    const auto k = static_cast<std::size_t>(r);
    tests[k] = small_frames(wbmlt::fuzz::bit_rate_from(rate), step);
    good[k] = good_frames(wbmlt::fuzz::bit_rate_from(rate));
    for (std::size_t b = 0; b < tests[k].size(); b += kChunk) {
      chunks.push_back({rate, b, std::min(b + kChunk, tests[k].size())});
    }
  }
  // The chunks are shared out to the threads; each decoder and the
  // arithmetic flags are a thread's own.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < chunks.size(); i = next++) {
        run_chunk(chunks[i], tests[chunks[i].rate], good[chunks[i].rate]);
      }
    });
  }
  for (auto& w : workers) w.join();
  long decodes = 0;
  for (int r = 0; r < kRates; ++r) {
    const std::size_t n = tests[static_cast<std::size_t>(r)].size();
    std::printf("%d bit/s: %zu frames, fresh and mid-stream\n",
                wbmlt::fuzz::bit_rate_from(static_cast<std::uint8_t>(r)), n);
    decodes += 2 * static_cast<long>(n);
  }
  std::printf("%ld decodes of small frames\n", decodes);
  return 0;
}
