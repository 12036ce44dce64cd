// The codec's two builds in one harness: the library without operation
// counting and the library with it, the latter compiled with its namespace
// renamed (see CMakeLists.txt), each reached through one of these records.
// This header names neither build, so that both can include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peer {

struct CodecRuns {
  // Codes `frames` frames of 320 samples into bit_rate / 800 words each with
  // a new encoder; returns the seconds spent.
  double (*encode)(int bit_rate, const std::int16_t* pcm, std::size_t frames, std::int16_t* stream);
  // Decodes them back with a new decoder; returns the seconds spent.
  double (*decode)(int bit_rate, const std::int16_t* stream, std::size_t frames, std::int16_t* pcm);
};

CodecRuns plain_codec();     // counting off
CodecRuns counting_codec();  // counting on

}  // namespace peer
