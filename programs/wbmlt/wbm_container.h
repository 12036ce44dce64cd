// The .wbm file: a fixed 28-byte header, then the coded frames in the packed
// layout (bit_rate / 800 16-bit words each, little-endian). All header fields
// are little-endian:
//
//   offset  bytes  field
//        0      4  magic 0x57 0x42 0x4D 0x1A ("WBM", 0x1A)
//        4      2  version, 1
//        6      2  reserved, written as 0 and ignored on reading
//        8      4  bit rate in bit/s (16000..32000, a multiple of 800)
//       12      4  number of frames that follow the header
//       16      4  number of 16 kHz samples the frames stand for
//       20      4  sample rate of the audio that was coded (0 if not known)
//       24      4  CRC-32 (zlib's) of bytes 0..23
//
// The frames carry the transform's one-frame delay: the last frame only
// flushes it, and the decoded audio starts 320 samples into the decoder's
// output. The sample count says where it ends.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace wbmlt::tool {

inline constexpr std::array<unsigned char, 4> kWbmMagic = {0x57, 0x42, 0x4D, 0x1A};
inline constexpr int kWbmVersion = 1;
inline constexpr int kWbmHeaderBytes = 28;

struct WbmHeader {
  int bit_rate = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t sample_count = 0;
  std::uint32_t source_rate = 0;
};

[[nodiscard]] std::array<unsigned char, kWbmHeaderBytes> pack_wbm_header(const WbmHeader& header);

[[nodiscard]] bool has_wbm_magic(std::span<const unsigned char> bytes) noexcept;

// Checks and unpacks a header; name is the file's, for the messages. Throws
// ToolError for a short or damaged header, an unknown version, a bit rate
// that is not valid, or a sample count the frames cannot hold.
[[nodiscard]] WbmHeader unpack_wbm_header(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace wbmlt::tool
