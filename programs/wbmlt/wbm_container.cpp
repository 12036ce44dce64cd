/*
 * Writes and reads the header at explicit byte offsets through helpers that build each value byte
 * by byte, so neither the host's byte order nor struct padding affects the file. Packing fills in
 * the fields and then the checksum over them. Unpacking checks magic, length, version and checksum
 * before it looks at the values, and each failed check throws a ToolError that starts with the
 * file's name.
 */
#include "programs/wbmlt/wbm_container.h"

#include <zlib.h>

#include <algorithm>

#include "programs/wbmlt/tool_error.h"
#include "wbmlt/codec.h"

namespace wbmlt::tool {
namespace {

constexpr int kCrcOffset = 24;

void put_u16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put_u32(unsigned char* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

std::uint32_t get_u16(const unsigned char* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

std::uint32_t get_u32(const unsigned char* p) { return get_u16(p) | (get_u16(p + 2) << 16); }

// Reads kCrcOffset bytes, so the caller must already know that they are there.
std::uint32_t header_crc(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes, kCrcOffset));
}

}  // namespace

std::array<unsigned char, kWbmHeaderBytes> pack_wbm_header(const WbmHeader& header) {
  std::array<unsigned char, kWbmHeaderBytes> b{};
  std::copy(kWbmMagic.begin(), kWbmMagic.end(), b.begin());
  put_u16(&b[4], kWbmVersion);
  put_u16(&b[6], 0);
  put_u32(&b[8], static_cast<std::uint32_t>(header.bit_rate));
  put_u32(&b[12], header.frame_count);
  put_u32(&b[16], header.sample_count);
  put_u32(&b[20], header.source_rate);
  // Stored last, because the checksum covers all the fields before it, the reserved one included.
  put_u32(&b[kCrcOffset], header_crc(b.data()));
  return b;
}

bool has_wbm_magic(std::span<const unsigned char> bytes) noexcept {
  return bytes.size() >= kWbmMagic.size() && std::equal(kWbmMagic.begin(), kWbmMagic.end(), bytes.begin());
}

WbmHeader unpack_wbm_header(std::span<const unsigned char> bytes, const std::string& name) {
  if (!has_wbm_magic(bytes)) throw ToolError(name + ": not a .wbm file");
  // Fewer than 4 bytes have already failed the magic test, so this reports lengths of 4 to 27.
  if (bytes.size() < static_cast<std::size_t>(kWbmHeaderBytes)) {
    throw ToolError(name + ": .wbm header cut short (" + std::to_string(bytes.size()) + " of " +
                    std::to_string(kWbmHeaderBytes) + " bytes)");
  }
  const unsigned char* b = bytes.data();
  const std::uint32_t version = get_u16(b + 4);
  // A header of a later version may be laid out differently: its version
  // is worth a message of its own, checksum or not.
  if (version != static_cast<std::uint32_t>(kWbmVersion)) {
    throw ToolError(name + ": .wbm version " + std::to_string(version) +
                    " is not supported (this wbmlt reads version " + std::to_string(kWbmVersion) + ")");
  }
  if (get_u32(b + kCrcOffset) != header_crc(b)) {
    throw ToolError(name + ": .wbm header is damaged (checksum mismatch)");
  }
  WbmHeader h;
  const std::uint32_t bit_rate = get_u32(b + 8);
  // The bound comes before the cast, since a value of 2^31 or more would become a negative int.
  if (bit_rate > 1000000 || !is_valid_bit_rate(static_cast<int>(bit_rate))) {
    throw ToolError(name + ": .wbm header gives bit rate " + std::to_string(bit_rate) +
                    ", which this codec does not have");
  }
  h.bit_rate = static_cast<int>(bit_rate);
  h.frame_count = get_u32(b + 12);
  h.sample_count = get_u32(b + 16);
  h.source_rate = get_u32(b + 20);
  // The first frame yields no audio, so 3 frames hold 640 samples. Zero frames are handled apart
  // because 0 - 1 would wrap, and the product can exceed 32 bits.
  const std::uint64_t capacity = h.frame_count == 0 ? 0 : (std::uint64_t{h.frame_count} - 1) * kSamplesPerFrame;
  if (h.sample_count > capacity) {
    throw ToolError(name + ": .wbm header is inconsistent: " + std::to_string(h.sample_count) +
                    " samples do not fit in " + std::to_string(h.frame_count) + " frames");
  }
  return h;
}

}  // namespace wbmlt::tool
