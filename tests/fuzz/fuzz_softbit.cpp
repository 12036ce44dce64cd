// The soft-bit reader on arbitrary bytes: read_softbit_frame block by block
// from a file, and frame_from_softbit on blocks of any length.
//
// Input: one byte for the bit rate, one for the length of the direct
// frame_from_softbit block, then the file content.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "programs/bitstream_format.h"

namespace wbmlt::fuzz {
namespace {

bool is_bit_word(Word16 w) { return w == kSoftbitZero || w == kSoftbitOne; }

// What the reader must say about a whole block.
Word16 expected_flag(std::span<const Word16> block) {
  if (block[0] != kSoftbitSyncWord) return 1;
  for (std::size_t k = 2; k < block.size(); ++k) {
    if (!is_bit_word(block[k])) return 1;
  }
  return 0;
}

// frame_from_softbit on an exact-size block of n words.
void check_block(std::span<const Word16> content, std::size_t n) {
  if (n > content.size()) n = content.size();
  auto block = std::make_unique<Word16[]>(n);
  std::copy_n(content.begin(), n, block.get());
  const std::size_t wpf = n >= 2 ? (n - 2) / 16 : 0;
  auto frame = std::make_unique<Word16[]>(wpf + 1);
  frame[wpf] = 0x2222;  // one word beyond the frame must stay as it is
  Word16 flag = -5;
  frame_from_softbit(std::span<const Word16>(block.get(), n), std::span<Word16>(frame.get(), wpf + 1), flag);
  WBMLT_FUZZ_CHECK(flag == 0 || flag == 1, flag);
  WBMLT_FUZZ_CHECK(frame[wpf] == 0x2222);
  if (n == 0) WBMLT_FUZZ_CHECK(flag == 1);
  if (n > 0 && block[0] != kSoftbitSyncWord) WBMLT_FUZZ_CHECK(flag == 1);
}

}  // namespace

void softbit_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int bit_rate = bit_rate_from(in.byte());
  const std::size_t direct = in.byte() * 3u;
  const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
  const auto words_per_frame = static_cast<Word16>(bits / 16);
  const std::size_t block_words = static_cast<std::size_t>(bits) + 2;

  std::vector<std::uint8_t> bytes(in.remaining());
  in.bytes(bytes.data(), bytes.size());
  std::vector<Word16> content(bytes.size() / 2);
  if (!content.empty()) std::memcpy(content.data(), bytes.data(), 2 * content.size());
  check_block(content, direct);

  // The content as a read-only file in memory.
  std::FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
  if (file == nullptr) fail("cannot open the content as a file");

  std::size_t at = 0;  // word position of the next block
  for (;;) {
    auto frame = std::make_unique<Word16[]>(static_cast<std::size_t>(words_per_frame));
    for (int w = 0; w < words_per_frame; ++w) frame[static_cast<std::size_t>(w)] = static_cast<Word16>(w * 977);
    Word16 flag = -5;
    const Word16 count = read_softbit_frame(std::span<Word16>(frame.get(), static_cast<std::size_t>(words_per_frame)),
                                            flag, words_per_frame, file);
    const std::size_t available = content.size() > at ? content.size() - at : 0;
    const std::size_t whole = available < block_words ? available : block_words;
    const auto want = static_cast<Word16>(whole < 2 ? 0 : (whole - 2) / 16);
    WBMLT_FUZZ_CHECK(count == want, count, want);
    if (count != words_per_frame) break;

    const auto block = std::span<const Word16>(content).subspan(at, block_words);
    WBMLT_FUZZ_CHECK(flag == expected_flag(block), flag);
    if (block[0] != kSoftbitSyncWord) {
      for (int w = 0; w < words_per_frame; ++w) {
        WBMLT_FUZZ_CHECK(frame[static_cast<std::size_t>(w)] == static_cast<Word16>(w * 977), w);
      }
    } else if (flag == 0) {
      // A good block is exactly what the writer makes of its frame, up to
      // the length word, which the reader skips.
      std::array<Word16, kMaxSoftbitFrameWords> again{};
      softbit_from_frame(std::span<const Word16>(frame.get(), static_cast<std::size_t>(words_per_frame)), bits,
                         std::span(again).first(block_words));
      for (std::size_t k = 0; k < block_words; ++k) {
        if (k != 1) WBMLT_FUZZ_CHECK(again[k] == block[k], static_cast<long>(k));
      }
    }
    at += block_words;
  }
  std::fclose(file);
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::softbit_run(data, size);
  return 0;
}
