#include <algorithm>
#include <stdexcept>

#include "encoder/encode_frame.h"
#include "mlt/analysis.h"
#include "wbmlt/codec.h"

namespace wbmlt {

static_assert(kSamplesPerFrame == kFrameSize);
static_assert(kMaxFrameWords == kMaxWordsPerFrame);

static_assert(is_valid_bit_rate(kMinBitRate) && is_valid_bit_rate(kMaxBitRate));
static_assert(!is_valid_bit_rate(kMinBitRate - kBitRateStep) && !is_valid_bit_rate(kMaxBitRate + kBitRateStep));
static_assert(!is_valid_bit_rate(kMinBitRate + kBitRateStep / 2));

Encoder::Encoder(int bit_rate) : bit_rate_(bit_rate) {
  if (!is_valid_bit_rate(bit_rate)) {
    throw std::invalid_argument("bit rate must be a multiple of 800 between 16000 and 32000");
  }
}

void Encoder::encode(std::span<const std::int16_t, kSamplesPerFrame> samples, std::span<std::int16_t> frame_words) {
  if (frame_words.size() < static_cast<std::size_t>(words_per_frame())) {
    throw std::length_error("frame buffer shorter than one coded frame");
  }
  std::array<Word16, kFrameSize> coefficients;
  const Word16 scale_shift = analyze_frame(samples, previous_samples_, coefficients);
  std::array<Word16, kMaxWordsPerFrame> words;
  encode_frame(static_cast<Word16>(bit_rate_ / 50), coefficients, scale_shift, words);
  std::copy_n(words.begin(), words_per_frame(), frame_words.begin());
}

void Encoder::reset() noexcept { previous_samples_.fill(0); }

}  // namespace wbmlt
