// Test helper: lays out coded frames bit by bit (first bit in the most
// significant bit of word 0) from the encoder's code tables.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "basic_op/types.h"
#include "common/code_tables.h"
#include "common/codec_params.h"
#include "common/frame_layout.h"
#include "decoder/bit_reader.h"

namespace wbmlt::fixture {

using FrameWords = std::array<Word16, kMaxWordsPerFrame>;

inline FrameWords words_from_hex(std::initializer_list<unsigned> hex) {
  FrameWords w{};
  int i = 0;
  for (unsigned h : hex) w[i++] = static_cast<Word16>(h);
  return w;
}

class FrameBits {
 public:
  // Appends the lowest `length` bits of value, most significant first.
  FrameBits& put(unsigned value, int length) {
    for (int i = length - 1; i >= 0; --i) put_bit((value >> i) & 1u);
    return *this;
  }
  // Appends a string of '0' and '1' (other characters are skipped).
  FrameBits& put(std::string_view bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') put_bit(c == '1' ? 1u : 0u);
    }
    return *this;
  }
  // Fields 1 and 2 for the given indices (each difference must be -12..11).
  FrameBits& envelope(std::span<const Word16, kNumRegions> index) {
    put(static_cast<unsigned>(index[0] + kRegion0PowerOffset), kRegion0PowerBits);
    for (int r = 1; r < kNumRegions; ++r) power_diff(r, index[r] - index[r - 1] + kPowerDiffOffset);
    return *this;
  }
  FrameBits& power_diff(int region, int symbol) {
    return put(static_cast<UWord16>(power_diff_code_words[region][symbol]), power_diff_code_lengths[region][symbol]);
  }
  // One vector's code word (no sign bits).
  FrameBits& vector(int category, int index) {
    return put(static_cast<UWord16>(vector_code_words[category][index]), vector_code_lengths[category][index]);
  }
  // Ones up to bit `total` (the fill), returning the frame.
  FrameWords fill_to(int total) {
    while (size_ < total) put_bit(1);
    return words_;
  }
  int size() const { return size_; }
  const FrameWords& words() const { return words_; }

 private:
  void put_bit(unsigned bit) {
    const int w = size_ / 16;
    const int shift = 15 - size_ % 16;
    auto u = static_cast<std::uint16_t>(words_[w]);
    u = static_cast<std::uint16_t>(bit != 0 ? (u | (1u << shift)) : (u & ~(1u << shift)));
    words_[w] = static_cast<Word16>(u);
    ++size_;
  }
  FrameWords words_{};
  int size_ = 0;
};

// Bits of the frame consumed so far by a reader started on `words`.
inline int bits_consumed(const BitReader& reader, const FrameWords& words) {
  return static_cast<int>(reader.word_cursor - words.data()) * 16 - reader.word_bits_left;
}

}  // namespace wbmlt::fixture
