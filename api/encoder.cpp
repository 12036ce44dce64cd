#include <algorithm>
#include <stdexcept>

#include "api/checked_bit_rate.h"
#include "basic_op/basic_op.h"
#include "decoder/bit_reader.h"
#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "encoder/tuned_encoder.h"
#include "mlt/analysis.h"
#include "wbmlt/codec.h"

namespace wbmlt {

static_assert(kSamplesPerFrame == kFrameSize);
static_assert(kMaxFrameWords == kMaxWordsPerFrame);

static_assert(is_valid_bit_rate(kMinBitRate) && is_valid_bit_rate(kMaxBitRate));
static_assert(!is_valid_bit_rate(kMinBitRate - kBitRateStep) && !is_valid_bit_rate(kMaxBitRate + kBitRateStep));
static_assert(!is_valid_bit_rate(kMinBitRate + kBitRateStep / 2));

namespace {

// Whether the decoder's frame check judges a coded frame bad. A frame whose
// codes fit is good: the decoder reads back exactly the codes the encoder
// wrote, then the encoder's fill of 1 bits, and the envelope coding keeps
// every index in the range the check accepts. A frame cut at its end may be
// judged either way (the decoder can take sign bits for fill), so it is
// decoded up to its coefficients on scratch state: the verdict depends on
// the frame's bits alone (no history, noise or rate is carried in). None of
// that is the encoder's work: the operation counts and the saturation flags
// are left as the encoder left them.
bool decoder_conceals(const std::array<Word16, kMaxWordsPerFrame>& words, Word16 number_of_bits_per_frame,
                      int code_bits) {
  if (code_bits <= number_of_bits_per_frame) return false;
  const OpTally counts = op_tally;
  const int overflow = Overflow;
  const int carry = Carry;
  BitReader reader = start_bit_reader(words, number_of_bits_per_frame);
  NoiseGenerator noise;
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kFrameSize> saved_coefs{};
  Word16 scale_shift = 0;
  Word16 saved_shift = 0;
  const Word16 flag = decode_frame(reader, noise, coefficients, scale_shift, {saved_coefs, saved_shift}, 0);
  op_tally = counts;
  Overflow = overflow;
  Carry = carry;
  return flag != 0;
}

}  // namespace

Encoder::Encoder(int bit_rate) : bit_rate_(checked_bit_rate(bit_rate)) {}

Encoder::Encoder(const EncoderOptions& options) : Encoder(options.bit_rate) {
  if (options.encoder != EncoderType::reference && options.encoder != EncoderType::tuned) {
    throw std::invalid_argument("unknown encoder type");
  }
  type_ = options.encoder;
  if (type_ == EncoderType::tuned) scratch_.reset(make_tuned_scratch().release());
}

Encoder::Encoder(const Encoder& other)
    : bit_rate_(other.bit_rate_), type_(other.type_), previous_samples_(other.previous_samples_) {
  if (other.scratch_ != nullptr) scratch_.reset(make_tuned_scratch().release());
}

Encoder& Encoder::operator=(const Encoder& other) {
  if (this != &other) {
    // The memory first, so that a failed allocation leaves this encoder as
    // it was.
    std::unique_ptr<TunedScratch, ScratchDeleter> scratch;
    if (other.scratch_ != nullptr)
      scratch.reset(scratch_ != nullptr ? scratch_.release() : make_tuned_scratch().release());
    bit_rate_ = other.bit_rate_;
    type_ = other.type_;
    previous_samples_ = other.previous_samples_;
    scratch_ = std::move(scratch);
  }
  return *this;
}

Encoder::Encoder(Encoder&& other) noexcept = default;
Encoder& Encoder::operator=(Encoder&& other) noexcept = default;
Encoder::~Encoder() = default;

void Encoder::ScratchDeleter::operator()(TunedScratch* scratch) const noexcept { TunedScratchDeleter{}(scratch); }

void Encoder::set_bit_rate(int bit_rate) { bit_rate_ = checked_bit_rate(bit_rate); }

EncodedFrame Encoder::encode(std::span<const std::int16_t, kSamplesPerFrame> samples,
                             std::span<std::int16_t> frame_words) {
  if (frame_words.size() < static_cast<std::size_t>(words_per_frame())) {
    throw std::length_error("frame buffer shorter than one coded frame");
  }
  const auto bits = static_cast<Word16>(bits_per_frame(bit_rate_));
  std::array<Word16, 2 * kFrameSize> window;  // what the transform windows, for the tuned encoder
  if (scratch_ != nullptr) {
    std::copy(previous_samples_.begin(), previous_samples_.end(), window.begin());
    std::copy(samples.begin(), samples.end(), window.begin() + kFrameSize);
  }
  std::array<Word16, kFrameSize> coefficients;
  const Word16 scale_shift = analyze_frame(samples, previous_samples_, coefficients);
  std::array<Word16, kMaxWordsPerFrame> words{};
  const int code_bits = scratch_ != nullptr
                            ? encode_frame_tuned(bits, window, coefficients, scale_shift, words, *scratch_)
                            : encode_frame(bits, coefficients, scale_shift, words);
  std::copy_n(words.begin(), words_per_frame(), frame_words.begin());
  return {.words = words_per_frame(), .decoder_conceals = decoder_conceals(words, bits, code_bits)};
}

void Encoder::reset() noexcept { previous_samples_.fill(0); }

}  // namespace wbmlt
