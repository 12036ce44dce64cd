// A plain bit string for building expected frames and region codes in tests:
// bits appended most significant first, read back as 16- or 32-bit words.
#pragma once

#include <cstdint>
#include <vector>

namespace wbmlt::testing {

class BitString {
 public:
  void append(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1u) != 0);
  }
  void append(const BitString& other) { bits_.insert(bits_.end(), other.bits_.begin(), other.bits_.end()); }
  [[nodiscard]] int size() const { return static_cast<int>(bits_.size()); }
  [[nodiscard]] bool operator[](int i) const { return bits_[static_cast<std::size_t>(i)]; }

  // Cut after n bits or extend with 1 bits to n bits.
  [[nodiscard]] BitString cut_or_fill(int n) const {
    BitString s = *this;
    s.bits_.resize(static_cast<std::size_t>(n), true);
    return s;
  }

  // Words of `width` bits, the last one padded with zeros.
  [[nodiscard]] std::vector<std::uint32_t> words(int width) const {
    std::vector<std::uint32_t> w((bits_.size() + width - 1) / width, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i]) w[i / width] |= 1u << (width - 1 - i % width);
    }
    return w;
  }

 private:
  std::vector<bool> bits_;
};

}  // namespace wbmlt::testing
