// The C API: thin wrappers over wbmlt::Encoder and wbmlt::Decoder. Every
// precondition that the C++ API enforces with an exception is checked here
// first, so no exception can leave a function of the C API.
#include <new>
#include <span>

#include "wbmlt/codec.h"
#include "wbmlt/wbmlt.h"

struct wbmlt_encoder {
  wbmlt::Encoder codec;
};

struct wbmlt_decoder {
  wbmlt::Decoder codec;
};

static_assert(WBMLT_SAMPLES_PER_FRAME == wbmlt::kSamplesPerFrame);
static_assert(WBMLT_MAX_FRAME_WORDS == wbmlt::kMaxFrameWords);

namespace {

constexpr std::size_t kSamples = WBMLT_SAMPLES_PER_FRAME;

// Creates a handle of type Handle around a codec object for bit_rate.
template <typename Handle>
int create(int bit_rate, Handle** handle) noexcept {
  if (handle == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  *handle = nullptr;
  if (!wbmlt::is_valid_bit_rate(bit_rate)) return WBMLT_ERROR_BAD_BIT_RATE;
  // The constructors throw only for a bad bit rate, excluded above.
  *handle = new (std::nothrow) Handle{decltype(Handle::codec)(bit_rate)};
  return *handle != nullptr ? WBMLT_OK : WBMLT_ERROR_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

const char* wbmlt_status_message(int status) noexcept {
  switch (status) {
    case WBMLT_OK:
      return "success";
    case WBMLT_ERROR_NULL_ARGUMENT:
      return "a required pointer is NULL";
    case WBMLT_ERROR_BAD_BIT_RATE:
      return "bit rate must be a multiple of 800 between 16000 and 32000";
    case WBMLT_ERROR_BUFFER_TOO_SMALL:
      return "frame buffer shorter than one coded frame";
    case WBMLT_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return status >= 0 ? "success" : "unknown error";
  }
}

int wbmlt_words_per_frame(int bit_rate) noexcept {
  return wbmlt::is_valid_bit_rate(bit_rate) ? bit_rate / 800 : WBMLT_ERROR_BAD_BIT_RATE;
}

int wbmlt_encoder_create(int bit_rate, wbmlt_encoder** encoder) noexcept { return create(bit_rate, encoder); }

void wbmlt_encoder_destroy(wbmlt_encoder* encoder) noexcept { delete encoder; }

int wbmlt_encoder_reset(wbmlt_encoder* encoder) noexcept {
  if (encoder == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  encoder->codec.reset();
  return WBMLT_OK;
}

int wbmlt_encode(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME], int16_t* frame_words,
                 size_t frame_words_size) noexcept {
  if (encoder == nullptr || samples == nullptr || frame_words == nullptr) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  const int words = encoder->codec.words_per_frame();
  if (frame_words_size < static_cast<std::size_t>(words)) return WBMLT_ERROR_BUFFER_TOO_SMALL;
  encoder->codec.encode(std::span<const std::int16_t, kSamples>(samples, kSamples),
                        std::span<std::int16_t>(frame_words, frame_words_size));
  return words;
}

int wbmlt_decoder_create(int bit_rate, wbmlt_decoder** decoder) noexcept { return create(bit_rate, decoder); }

void wbmlt_decoder_destroy(wbmlt_decoder* decoder) noexcept { delete decoder; }

int wbmlt_decoder_reset(wbmlt_decoder* decoder) noexcept {
  if (decoder == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  decoder->codec.reset();
  return WBMLT_OK;
}

int wbmlt_decode(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                 int16_t samples[WBMLT_SAMPLES_PER_FRAME]) noexcept {
  if (decoder == nullptr || frame_words == nullptr || samples == nullptr) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  if (frame_words_size < static_cast<std::size_t>(decoder->codec.words_per_frame())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  decoder->codec.decode(std::span<const std::int16_t>(frame_words, frame_words_size),
                        std::span<std::int16_t, kSamples>(samples, kSamples));
  return WBMLT_SAMPLES_PER_FRAME;
}

int wbmlt_conceal(wbmlt_decoder* decoder, int16_t samples[WBMLT_SAMPLES_PER_FRAME]) noexcept {
  if (decoder == nullptr || samples == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  decoder->codec.conceal(std::span<std::int16_t, kSamples>(samples, kSamples));
  return WBMLT_SAMPLES_PER_FRAME;
}

}  // extern "C"
