// decode_frame on arbitrary frame words at every bit rate, with arbitrary
// damage flags and the decoder's state carried from frame to frame, so that
// concealment and the noise generator run through long sequences.
//
// Input: one byte for the bit rate, then per frame one control byte (a frame
// is marked damaged when its low three bits are all set) and the frame's
// words.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "decoder/bit_reader.h"
#include "decoder/decode_frame.h"
#include "fuzz_input.h"
#include "mlt/synthesis.h"
#include "support/bits.h"
#include "wbmlt/codec.h"

namespace wbmlt::fuzz {

void decode_run(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int bit_rate = bit_rate_from(in.byte());
  const auto bits = static_cast<Word16>(bits_per_frame(bit_rate));
  const int words_per_frame = bits / 16;

  NoiseGenerator noise;
  std::array<Word16, kFrameSize> saved_coefs{};
  Word16 saved_shift = 0;
  std::array<Word16, kHalfFrame> overlap{};
  Decoder library(bit_rate);  // the same decoder through the public API

  while (in.remaining() > 0) {
    const std::uint8_t control = in.byte();
    Word16 flag = 0;
    if ((control & 7) == 7) flag = static_cast<Word16>((control << 8) | (control >> 3));  // never 0
    // Exactly the frame's words on the heap: a read past them is seen. The
    // decoder's reader starts on a buffer of the largest frame's size, so
    // it starts on an empty one and is then pointed at these words.
    auto words = std::make_unique<Word16[]>(static_cast<std::size_t>(words_per_frame));
    in.bytes(words.get(), 2 * static_cast<std::size_t>(words_per_frame));

    BitReader reader = start_bit_reader(support::FrameWords{}, bits);
    reader.word_cursor = words.get();
    const NoiseGenerator noise_before = noise;
    std::array<Word16, kFrameSize> coefficients;
    coefficients.fill(0x7777);
    Word16 scale_shift = 0x7777;
    const Word16 concealed_under =
        decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, flag);
    // A frame that arrived damaged is concealed under its own flag.
    WBMLT_FUZZ_CHECK(flag == 0 || concealed_under == flag, flag, concealed_under);

    const int read = support::bits_consumed(reader, {words.get(), static_cast<std::size_t>(words_per_frame)});
    WBMLT_FUZZ_CHECK(reader.word_cursor - words.get() <= words_per_frame, reader.word_cursor - words.get());
    if (flag != 0) {
      // A frame that arrived damaged reads nothing and draws no noise.
      WBMLT_FUZZ_CHECK(read == 0, read);
      WBMLT_FUZZ_CHECK(noise.state == noise_before.state);
    } else {
      // The frame check reads what is left: all bits, or all but the one a
      // cut inside sign bits leaves.
      WBMLT_FUZZ_CHECK(read == bits || read == bits - 1, read, bits);
    }
    WBMLT_FUZZ_CHECK(scale_shift >= -1 && scale_shift <= 9, scale_shift);
    WBMLT_FUZZ_CHECK(saved_shift >= -1 && saved_shift <= 9, saved_shift);
    for (int i = kCodedCoefs; i < kFrameSize; ++i) {
      WBMLT_FUZZ_CHECK(coefficients[static_cast<std::size_t>(i)] == 0, i);
      WBMLT_FUZZ_CHECK(saved_coefs[static_cast<std::size_t>(i)] == 0, i);
    }
    for (int i = 0; i < kCodedCoefs; ++i) {
      WBMLT_FUZZ_CHECK(coefficients[static_cast<std::size_t>(i)] != 0x7777, i);
    }

    std::array<Word16, kFrameSize> samples{};
    synthesize_frame(coefficients, overlap, samples, scale_shift);
    for (auto& s : samples) s = static_cast<Word16>(s & 0xFFFC);

    std::array<std::int16_t, kSamplesPerFrame> via_library{};
    if (flag != 0) {
      library.conceal(via_library);
    } else {
      // The library's concealed flag is the core's verdict.
      const DecodedFrame d = library.decode(
          std::span<const std::int16_t>(words.get(), static_cast<std::size_t>(words_per_frame)), via_library);
      WBMLT_FUZZ_CHECK(d.concealed == (concealed_under != 0), concealed_under);
    }
    for (int i = 0; i < kFrameSize; ++i) {
      const auto k = static_cast<std::size_t>(i);
      WBMLT_FUZZ_CHECK((via_library[k] & 3) == 0, i, via_library[k]);
      WBMLT_FUZZ_CHECK(via_library[k] == samples[k], i, via_library[k]);
    }
  }
}

}  // namespace wbmlt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wbmlt::fuzz::decode_run(data, size);
  return 0;
}
