// Bit strings for building expected frames and region codes in tests: bits
// appended most significant first, read back as words of any width or as
// one coded frame (first bit in the most significant bit of word 0), with
// the code tables at hand for envelopes and vector code words.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "basic_op/types.h"
#include "common/code_tables.h"
#include "common/codec_params.h"
#include "common/frame_layout.h"
#include "decoder/bit_reader.h"

namespace wbmlt::support {

using FrameWords = std::array<Word16, kMaxWordsPerFrame>;

class BitString {
 public:
  // The lowest `length` bits of value, most significant first.
  BitString& put(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
    return *this;
  }
  // A string of '0' and '1' (other characters are skipped).
  BitString& put(std::string_view bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') bits_.push_back(c == '1');
    }
    return *this;
  }
  BitString& put(const BitString& other) {
    bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end());
    return *this;
  }

  // Fields 1 and 2 of a frame for the given indices (each difference must
  // be -12..11).
  BitString& envelope(std::span<const Word16, kNumRegions> index) {
    put(static_cast<std::uint32_t>(index[0] + kRegion0PowerOffset), kRegion0PowerBits);
    for (int r = 1; r < kNumRegions; ++r) power_diff(r, index[r] - index[r - 1] + kPowerDiffOffset);
    return *this;
  }
  BitString& power_diff(int region, int symbol) {
    return put(static_cast<UWord16>(power_diff_code_words[region][symbol]), power_diff_code_lengths[region][symbol]);
  }
  // One vector's code word (no sign bits).
  BitString& vector(int category, int index) {
    return put(static_cast<UWord16>(vector_code_words[category][index]), vector_code_lengths[category][index]);
  }

  [[nodiscard]] int size() const { return static_cast<int>(bits_.size()); }
  [[nodiscard]] bool operator[](int i) const { return bits_[static_cast<std::size_t>(i)]; }

  // Cut after n bits or extended with 1 bits to n bits.
  [[nodiscard]] BitString cut_or_fill(int n) const {
    BitString s = *this;
    s.bits_.resize(static_cast<std::size_t>(n), true);
    return s;
  }

  // Words of `width` bits, the last one padded with zeros.
  [[nodiscard]] std::vector<std::uint32_t> words(int width) const {
    const auto w = static_cast<std::size_t>(width);
    std::vector<std::uint32_t> out((bits_.size() + w - 1) / w, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) out[i / w] |= 1u << (w - 1 - i % w);
    }
    return out;
  }

  // The first 640 bits as a coded frame, zeros after the end of the string.
  [[nodiscard]] FrameWords frame_words() const {
    FrameWords frame{};
    const std::vector<std::uint32_t> w = words(kBitsPerWord);
    for (std::size_t i = 0; i < w.size() && i < frame.size(); ++i) frame[i] = static_cast<Word16>(w[i]);
    return frame;
  }
  // The frame completed with 1 bits (the fill) up to bit `total`.
  [[nodiscard]] FrameWords fill_to(int total) const {
    return cut_or_fill(total > size() ? total : size()).frame_words();
  }

 private:
  std::vector<bool> bits_;
};

inline FrameWords words_from_hex(std::initializer_list<unsigned> hex) {
  FrameWords w{};
  std::size_t i = 0;
  for (unsigned h : hex) w[i++] = static_cast<Word16>(h);
  return w;
}

// Bits of the frame consumed so far by a reader started on `words`.
inline int bits_consumed(const BitReader& reader, std::span<const Word16> words) {
  return static_cast<int>(reader.word_cursor - words.data()) * kBitsPerWord - reader.word_bits_left;
}

}  // namespace wbmlt::support
