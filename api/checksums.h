// The checksums of the .wbm file: CRC-32 (the zlib and PNG one) over its
// header and end record, CRC-16 over each frame.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace wbmlt {

// CRC-32: polynomial 0x04C11DB7 taken bit-reversed (0xEDB88320), initial
// value and final xor 0xFFFFFFFF. crc32 of "123456789" is 0xCBF43926.
inline constexpr std::array<std::uint32_t, 256> kCrc32Table = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

constexpr std::uint32_t crc32(std::span<const std::uint8_t> bytes) noexcept {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) c = kCrc32Table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// CRC-16: polynomial 0x1021 (x^16 + x^12 + x^5 + 1), most significant bit
// first, initial value 0xFFFF, no final xor. It finds every error of one,
// two or an odd number of bits in a frame, and every burst of up to 16 bits;
// the initial value makes an all-zero record fail. crc16 of "123456789" is
// 0x29B1.
inline constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
  std::array<std::uint16_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) != 0 ? (c << 1) ^ 0x1021u : c << 1;
    t[i] = static_cast<std::uint16_t>(c);
  }
  return t;
}();

constexpr std::uint16_t crc16(std::span<const std::uint8_t> bytes) noexcept {
  std::uint16_t c = 0xFFFF;
  for (const std::uint8_t b : bytes) c = static_cast<std::uint16_t>((c << 8) ^ kCrc16Table[((c >> 8) ^ b) & 0xFF]);
  return c;
}

namespace checksum_checks {
inline constexpr std::array<std::uint8_t, 9> kDigits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32(kDigits) == 0xCBF43926u);
static_assert(crc16(kDigits) == 0x29B1);
}  // namespace checksum_checks

}  // namespace wbmlt
