// One build's encode and decode loops, timed. Compiled twice: against the
// library without counting, and with PEER_COUNTING_BUILD against the
// counting library, whose namespace the build renames on the command line.
#include "codec_runs.h"

#include <wbmlt/codec.h>

#include <chrono>
#include <span>

namespace peer {
namespace {

constexpr int kFrame = 320;

template <typename F>
double seconds_of(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double encode(int bit_rate, const std::int16_t* pcm, std::size_t frames, std::int16_t* stream) {
  const auto words = static_cast<std::size_t>(wbmlt::words_per_frame_at(bit_rate));
  return seconds_of([&] {
    wbmlt::Encoder encoder(bit_rate);
    for (std::size_t f = 0; f < frames; ++f) {
      encoder.encode(std::span<const std::int16_t, kFrame>(pcm + f * kFrame, kFrame),
                     std::span<std::int16_t>(stream + f * words, words));
    }
  });
}

double decode(int bit_rate, const std::int16_t* stream, std::size_t frames, std::int16_t* pcm) {
  const auto words = static_cast<std::size_t>(wbmlt::words_per_frame_at(bit_rate));
  return seconds_of([&] {
    wbmlt::Decoder decoder(bit_rate);
    for (std::size_t f = 0; f < frames; ++f) {
      decoder.decode(std::span<const std::int16_t>(stream + f * words, words),
                     std::span<std::int16_t, kFrame>(pcm + f * kFrame, kFrame));
    }
  });
}

}  // namespace

#ifdef PEER_COUNTING_BUILD
CodecRuns counting_codec() { return {encode, decode}; }
#else
CodecRuns plain_codec() { return {encode, decode}; }
#endif

}  // namespace peer
