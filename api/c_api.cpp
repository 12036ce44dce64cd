// The C API: thin wrappers over the C++ classes. Every precondition that the
// C++ API enforces with an exception is checked here first, and the one
// exception left (std::bad_alloc where a stream allocates) is caught, so no
// exception can leave a function of the C API.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <span>

#include "api/checked_bit_rate.h"
#include "wbmlt/codec.h"
#include "wbmlt/stream.h"
#include "wbmlt/wbm.h"
#include "wbmlt/wbmlt.h"

// Holds its codec by value, so deleting the handle frees all that the codec owns. The member has
// to be called codec in all four encoder and decoder handles, because create, set_rate and reset
// reach it by that name.
struct wbmlt_encoder {
  wbmlt::Encoder codec;
};

struct wbmlt_decoder {
  wbmlt::Decoder codec;
};

struct wbmlt_stream_encoder {
  wbmlt::StreamEncoder codec;
};

struct wbmlt_stream_decoder {
  wbmlt::StreamDecoder codec;
};

struct wbmlt_wbm_writer {
  wbmlt::WbmWriter writer;
};

// Keeps the refusal next to the reader: reading catches the WbmError once, and later calls answer
// from the stored code instead of running a reader that has already thrown.
struct wbmlt_wbm_reader {
  wbmlt::WbmReader reader;
  int refused = WBMLT_OK;  // the error of a refused header, returned from then on
};

// The C macros size the callers' arrays, and the C++ constants rule how much the codec reads and
// writes. The build stops here if the two drift apart.
static_assert(WBMLT_SAMPLES_PER_FRAME == wbmlt::kSamplesPerFrame);
static_assert(WBMLT_MAX_FRAME_WORDS == wbmlt::kMaxFrameWords);
static_assert(WBMLT_MAX_FRAME_BYTES == wbmlt::kMaxFrameBytes);

namespace {

// A size_t for the fixed extents of the spans handed to the codecs; the first assertion above
// makes it the extent that encode, decode and conceal take.
constexpr std::size_t kSamples = WBMLT_SAMPLES_PER_FRAME;
// The byte order helpers return their count as an int.
constexpr std::size_t kMaxConvertedWords = INT_MAX / 2;

// Creates a handle of type Handle around a codec object made from setup
// (checked for its bit rate first: the constructors throw for nothing else
// but a failed allocation).
template <typename Handle, typename Setup>
int create(int bit_rate, const Setup& setup, Handle** handle) noexcept {
  // Once this pointer is known to be good, every failure leaves *handle null, so a caller may hand
  // it to the destroy function whatever the status was.
  if (handle == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  *handle = nullptr;
  if (!wbmlt::is_valid_bit_rate(bit_rate)) return WBMLT_ERROR_BAD_BIT_RATE;
  // The tuned encoder allocates its working memory as it is made.
  try {
    *handle = new Handle{decltype(Handle::codec)(setup)};
  } catch (const std::bad_alloc&) {
    // The exception came before the assignment, so *handle is still null, and unwinding has
    // released whatever was built.
    return WBMLT_ERROR_OUT_OF_MEMORY;
  }
  return WBMLT_OK;
}

// The fields of a caller's options record that it knows (its struct_size),
// over the defaults; false for a record this library cannot read: shorter
// than the first version's or longer than this version's (fields that only
// a later library knows).
bool read_options(const wbmlt_encoder_options& given, wbmlt::EncoderOptions& options) noexcept {
  // Sizes are compared with where a field ends, not where it starts, so a field counts only when
  // the caller's record holds all of it. With bit_rate at offset 8 and a 4-byte int, for example,
  // the least accepted size would be 12.
  constexpr std::size_t kFirstVersionSize = offsetof(wbmlt_encoder_options, bit_rate) + sizeof(int);
  if (given.struct_size < kFirstVersionSize || given.struct_size > sizeof(wbmlt_encoder_options)) return false;
  options.bit_rate = given.bit_rate;
  // A record that ends before encoder is not read there and keeps the default of EncoderOptions.
  // With encoder at offset 12 and a 4-byte int, a struct_size of 12 would skip this block and 16
  // would enter it.
  if (given.struct_size >= offsetof(wbmlt_encoder_options, encoder) + sizeof(int)) {
    switch (given.encoder) {
      case WBMLT_ENCODER_REFERENCE:
        options.encoder = wbmlt::EncoderType::reference;
        break;
      case WBMLT_ENCODER_TUNED:
        options.encoder = wbmlt::EncoderType::tuned;
        break;
      default:
        // An unlisted value has to be refused here: the Encoder constructor answers an unknown
        // type with std::invalid_argument, which create does not catch.
        return false;
    }
  }
  return true;
}

int to_flag(bool b) noexcept { return b ? 1 : 0; }

// Runs an allocating call: WBMLT_OK, or WBMLT_ERROR_OUT_OF_MEMORY (the C++
// calls change nothing when an allocation fails).
template <typename Call>
int allocating(Call call) noexcept {
  // Only std::bad_alloc is caught. Anything else would try to leave a noexcept function and end
  // the program through std::terminate, so callers rule out other errors, such as a push after a
  // flush, before they come here.
  try {
    call();
    return WBMLT_OK;
  } catch (const std::bad_alloc&) {
    return WBMLT_ERROR_OUT_OF_MEMORY;
  }
}

// Serves the encoder, the decoder and both stream handles. A new rate changes how many words a
// frame takes, and the length checks ask the codec on each call, so frame buffers have to be sized
// for the rate now set.
template <typename Handle>
int set_rate(Handle* handle, int bit_rate) noexcept {
  if (handle == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // Tested before the call because set_bit_rate throws std::invalid_argument for such a rate. The
  // codec keeps its old rate.
  if (!wbmlt::is_valid_bit_rate(bit_rate)) return WBMLT_ERROR_BAD_BIT_RATE;
  handle->codec.set_bit_rate(bit_rate);
  return WBMLT_OK;
}

// Encoder::reset and Decoder::reset clear the signal history but keep the bit rate, so a handle
// can start on a new signal without another set_rate.
template <typename Handle>
int reset(Handle* handle) noexcept {
  if (handle == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  handle->codec.reset();
  return WBMLT_OK;
}

template <typename Handle>
int create_encoder(const wbmlt_encoder_options* options, Handle** handle) noexcept {
  if (handle == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  *handle = nullptr;
  // *handle is already null here, so this error leaves no stale handle behind, just like the ones
  // that follow.
  if (options == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  wbmlt::EncoderOptions setup;
  // The record is judged before the rate in it, which create tests. A record of unknown size with
  // a bad rate therefore gives WBMLT_ERROR_BAD_OPTIONS, not WBMLT_ERROR_BAD_BIT_RATE.
  if (!read_options(*options, setup)) return WBMLT_ERROR_BAD_OPTIONS;
  return create(setup.bit_rate, setup, handle);
}

// Goes field by field because the two records are separate types; any nonzero length_known becomes
// true. Nothing is checked here, so both callers test the bit rate and the version before they
// convert.
wbmlt::WbmInfo from_c(const wbmlt_wbm_info& c) noexcept {
  wbmlt::WbmInfo info;
  info.version = c.version;
  info.bit_rate = c.bit_rate;
  info.length_known = c.length_known != 0;
  info.frame_count = c.frame_count;
  info.sample_count = c.sample_count;
  info.source_rate = c.source_rate;
  return info;
}

int wbm_error_status(wbmlt::WbmErrorCode code) noexcept {
  switch (code) {
    case wbmlt::WbmErrorCode::not_wbm:
      return WBMLT_ERROR_NOT_WBM;
    case wbmlt::WbmErrorCode::header_cut_short:
      return WBMLT_ERROR_WBM_CUT_SHORT;
    case wbmlt::WbmErrorCode::unsupported_version:
      return WBMLT_ERROR_WBM_VERSION;
    case wbmlt::WbmErrorCode::header_damaged:
      return WBMLT_ERROR_WBM_DAMAGED;
    case wbmlt::WbmErrorCode::bad_bit_rate:
      return WBMLT_ERROR_WBM_BIT_RATE;
    case wbmlt::WbmErrorCode::inconsistent_counts:
      return WBMLT_ERROR_WBM_INCONSISTENT;
  }
  // Reached only by a value outside the cases above. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a code that was added without a status.
  return WBMLT_ERROR_WBM_DAMAGED;
}

// Copies bytes into out (out_size bytes): their number, or
// WBMLT_ERROR_BUFFER_TOO_SMALL.
int copy_out(std::span<const std::uint8_t> bytes, uint8_t* out, size_t out_size) noexcept {
  // Nothing is written when the bytes do not fit, so out never receives part of a record. An empty
  // span returns 0 without touching out, which may then be null.
  if (bytes.size() > out_size) return WBMLT_ERROR_BUFFER_TOO_SMALL;
  std::copy(bytes.begin(), bytes.end(), out);
  return static_cast<int>(bytes.size());
}

// Runs a reader call that may refuse the header or run out of memory.
template <typename Call>
int reading(wbmlt_wbm_reader* r, Call call) noexcept {
  if (r->refused != WBMLT_OK) return r->refused;
  try {
    call();
    return WBMLT_OK;
  } catch (const wbmlt::WbmError& e) {
    // Stored so that push, finish, info and next all give this code from now on. The two errors
    // below are not stored, so a later call reaches the reader again.
    r->refused = wbm_error_status(e.code());
    return r->refused;
  } catch (const std::bad_alloc&) {
    return WBMLT_ERROR_OUT_OF_MEMORY;
  } catch (const std::logic_error&) {  // bytes pushed after finish
    return WBMLT_ERROR_STREAM_STATE;
  }
}

}  // namespace

extern "C" {

const char* wbmlt_version(void) noexcept { return wbmlt::version().data(); }

const char* wbmlt_status_message(int status) noexcept {
  switch (status) {
    case WBMLT_OK:
      return "success";
    case WBMLT_ERROR_NULL_ARGUMENT:
      return "a required pointer is NULL";
    case WBMLT_ERROR_BAD_BIT_RATE:
      // The same constant that checked_bit_rate throws with, so both APIs word this refusal alike.
      return wbmlt::kBadBitRateMessage;
    case WBMLT_ERROR_BUFFER_TOO_SMALL:
      return "buffer too small";
    case WBMLT_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case WBMLT_ERROR_BAD_OPTIONS:
      return "options record of an unknown size (set it up with its _init function)";
    case WBMLT_ERROR_ODD_BYTE_COUNT:
      return "frame bytes must be whole 16-bit words";
    case WBMLT_ERROR_STREAM_STATE:
      return "not allowed in this state of the stream (after flush, or past what was decoded)";
    case WBMLT_ERROR_NOT_WBM:
      return "not a .wbm file";
    case WBMLT_ERROR_WBM_CUT_SHORT:
      return ".wbm header cut short";
    case WBMLT_ERROR_WBM_VERSION:
      return ".wbm version not supported (this library reads 1 and 2)";
    case WBMLT_ERROR_WBM_DAMAGED:
      return ".wbm header is damaged (checksum mismatch)";
    case WBMLT_ERROR_WBM_BIT_RATE:
      return ".wbm header gives a bit rate the codec does not have";
    case WBMLT_ERROR_WBM_INCONSISTENT:
      return ".wbm counts do not fit (more samples than the frames hold) or unknown flags";
    default:
      // Many functions return a count or a yes or no when they succeed, so a value from 0 up
      // without a case of its own reads as success, such as the 1 of
      // wbmlt_wbm_reader_sample_count.
      return status >= 0 ? "success" : "unknown error";
  }
}

// Needs no handle, so a caller can size its frame buffers before it creates a codec.
int wbmlt_words_per_frame(int bit_rate) noexcept {
  return wbmlt::is_valid_bit_rate(bit_rate) ? wbmlt::words_per_frame_at(bit_rate) : WBMLT_ERROR_BAD_BIT_RATE;
}

void wbmlt_encoder_options_init(wbmlt_encoder_options* options) noexcept {
  if (options == nullptr) return;
  const wbmlt::EncoderOptions defaults;
  options->struct_size = sizeof(wbmlt_encoder_options);
  options->bit_rate = defaults.bit_rate;
  options->encoder = WBMLT_ENCODER_REFERENCE;
}

// The rate goes in twice: create tests the first argument, while the codec is built from the
// options, so both must carry the same value. The encoder type stays at its default.
int wbmlt_encoder_create(int bit_rate, wbmlt_encoder** encoder) noexcept {
  return create(bit_rate, wbmlt::EncoderOptions{.bit_rate = bit_rate}, encoder);
}

int wbmlt_encoder_create_with_options(const wbmlt_encoder_options* options, wbmlt_encoder** encoder) noexcept {
  return create_encoder(options, encoder);
}

void wbmlt_encoder_destroy(wbmlt_encoder* encoder) noexcept { delete encoder; }

int wbmlt_encoder_reset(wbmlt_encoder* encoder) noexcept { return reset(encoder); }

int wbmlt_encoder_set_bit_rate(wbmlt_encoder* encoder, int bit_rate) noexcept { return set_rate(encoder, bit_rate); }

int wbmlt_encoder_bit_rate(const wbmlt_encoder* encoder) noexcept {
  return encoder != nullptr ? encoder->codec.bit_rate() : WBMLT_ERROR_NULL_ARGUMENT;
}

// Returns the number of words written, which can be less than frame_words_size; the words after
// them keep their old contents. decoder_conceals is optional and is written only on success.
int wbmlt_encode_checked(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME], int16_t* frame_words,
                         size_t frame_words_size, int* decoder_conceals) noexcept {
  if (encoder == nullptr || samples == nullptr || frame_words == nullptr) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  // Encoder::encode throws std::length_error for a short buffer, which must not happen inside a
  // noexcept function. The encoder has not seen the samples yet, so the same frame can be passed
  // again with a larger buffer. The length of samples cannot be tested: the caller has to supply
  // WBMLT_SAMPLES_PER_FRAME of them.
  if (frame_words_size < static_cast<std::size_t>(encoder->codec.words_per_frame())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  const wbmlt::EncodedFrame frame = encoder->codec.encode(std::span<const std::int16_t, kSamples>(samples, kSamples),
                                                          std::span<std::int16_t>(frame_words, frame_words_size));
  if (decoder_conceals != nullptr) *decoder_conceals = to_flag(frame.decoder_conceals);
  return frame.words;
}

// Drops the verdict on the frame. A caller who must know that the decoder would conceal it needs
// wbmlt_encode_checked.
int wbmlt_encode(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME], int16_t* frame_words,
                 size_t frame_words_size) noexcept {
  return wbmlt_encode_checked(encoder, samples, frame_words, frame_words_size, nullptr);
}

// The rate is both the value to test and the constructor's argument, since Decoder takes a plain
// int and no options record.
int wbmlt_decoder_create(int bit_rate, wbmlt_decoder** decoder) noexcept { return create(bit_rate, bit_rate, decoder); }

void wbmlt_decoder_destroy(wbmlt_decoder* decoder) noexcept { delete decoder; }

int wbmlt_decoder_reset(wbmlt_decoder* decoder) noexcept { return reset(decoder); }

int wbmlt_decoder_set_bit_rate(wbmlt_decoder* decoder, int bit_rate) noexcept { return set_rate(decoder, bit_rate); }

int wbmlt_decoder_bit_rate(const wbmlt_decoder* decoder) noexcept {
  return decoder != nullptr ? decoder->codec.bit_rate() : WBMLT_ERROR_NULL_ARGUMENT;
}

// The result is the same sample count for a good and a bad frame: Decoder::run fills samples
// either way, and only concealed tells them apart.
int wbmlt_decode_checked(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                         int16_t samples[WBMLT_SAMPLES_PER_FRAME], int* concealed) noexcept {
  if (decoder == nullptr || frame_words == nullptr || samples == nullptr) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  // A longer buffer is accepted, but only the first words_per_frame() words are read, so a caller
  // with several frames in one buffer has to advance the pointer itself.
  if (frame_words_size < static_cast<std::size_t>(decoder->codec.words_per_frame())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  const wbmlt::DecodedFrame frame = decoder->codec.decode(std::span<const std::int16_t>(frame_words, frame_words_size),
                                                          std::span<std::int16_t, kSamples>(samples, kSamples));
  if (concealed != nullptr) *concealed = to_flag(frame.concealed);
  return WBMLT_SAMPLES_PER_FRAME;
}

int wbmlt_decode(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                 int16_t samples[WBMLT_SAMPLES_PER_FRAME]) noexcept {
  return wbmlt_decode_checked(decoder, frame_words, frame_words_size, samples, nullptr);
}

// Stands in for a frame that did not arrive. It goes through the same Decoder::run as a decoded
// frame and moves the overlap and noise state on, so it belongs once at the place of each lost
// frame. No size or exception has to be handled: conceal takes no frame and is noexcept.
int wbmlt_conceal(wbmlt_decoder* decoder, int16_t samples[WBMLT_SAMPLES_PER_FRAME]) noexcept {
  if (decoder == nullptr || samples == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  decoder->codec.conceal(std::span<std::int16_t, kSamples>(samples, kSamples));
  return WBMLT_SAMPLES_PER_FRAME;
}

int wbmlt_frame_to_bytes(const int16_t* frame_words, size_t word_count, uint8_t* bytes, size_t bytes_size) noexcept {
  // A null pointer is allowed only with a size of zero, so converting nothing is a valid call.
  if ((frame_words == nullptr && word_count > 0) || (bytes == nullptr && bytes_size > 0)) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  // The limit has to be tested before the product. It keeps 2 * word_count from wrapping and the
  // byte count within an int: with a 32-bit int the largest word count is 1073741823, which makes
  // 2147483646 bytes.
  if (word_count > kMaxConvertedWords || bytes_size < 2 * word_count) return WBMLT_ERROR_BUFFER_TOO_SMALL;
  return static_cast<int>(wbmlt::frame_to_bytes(std::span<const std::int16_t>(frame_words, word_count),
                                                std::span<std::uint8_t>(bytes, bytes_size)));
}

int wbmlt_frame_from_bytes(const uint8_t* bytes, size_t byte_count, int16_t* frame_words,
                           size_t frame_words_size) noexcept {
  if ((bytes == nullptr && byte_count > 0) || (frame_words == nullptr && frame_words_size > 0)) {
    return WBMLT_ERROR_NULL_ARGUMENT;
  }
  // Must come before the halvings below, which would drop the last byte: 81 bytes would pass as 40
  // words.
  if (byte_count % 2 != 0) return WBMLT_ERROR_ODD_BYTE_COUNT;
  // Halves byte_count instead of doubling frame_words_size, since the product could wrap. A count
  // above the limit gets the same error even if the buffer would hold it.
  if (byte_count / 2 > kMaxConvertedWords || frame_words_size < byte_count / 2) return WBMLT_ERROR_BUFFER_TOO_SMALL;
  return static_cast<int>(wbmlt::frame_from_bytes(std::span<const std::uint8_t>(bytes, byte_count),
                                                  std::span<std::int16_t>(frame_words, frame_words_size)));
}

int wbmlt_stream_encoder_create(int bit_rate, wbmlt_stream_encoder** encoder) noexcept {
  return create(bit_rate, wbmlt::EncoderOptions{.bit_rate = bit_rate}, encoder);
}

int wbmlt_stream_encoder_create_with_options(const wbmlt_encoder_options* options,
                                             wbmlt_stream_encoder** encoder) noexcept {
  return create_encoder(options, encoder);
}

void wbmlt_stream_encoder_destroy(wbmlt_stream_encoder* encoder) noexcept { delete encoder; }

int wbmlt_stream_encoder_reset(wbmlt_stream_encoder* encoder) noexcept { return reset(encoder); }

int wbmlt_stream_encoder_set_bit_rate(wbmlt_stream_encoder* encoder, int bit_rate) noexcept {
  return set_rate(encoder, bit_rate);
}

int wbmlt_stream_encoder_push(wbmlt_stream_encoder* encoder, const int16_t* samples, size_t count) noexcept {
  if (encoder == nullptr || (samples == nullptr && count > 0)) return WBMLT_ERROR_NULL_ARGUMENT;
  // Tested before the empty case, so after a flush even a push of no samples reports the state
  // error.
  if (encoder->codec.flushed()) return WBMLT_ERROR_STREAM_STATE;
  if (count == 0) return WBMLT_OK;
  return allocating([&] { encoder->codec.push(std::span<const std::int16_t>(samples, count)); });
}

// A second flush is an error, not a repeat without effect. After WBMLT_ERROR_OUT_OF_MEMORY,
// however, the stream is unchanged and the call can be tried again.
int wbmlt_stream_encoder_flush(wbmlt_stream_encoder* encoder) noexcept {
  if (encoder == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  if (encoder->codec.flushed()) return WBMLT_ERROR_STREAM_STATE;
  return allocating([&] { encoder->codec.flush(); });
}

// A size_t leaves no room for a negative status, so a null handle reads as no frames.
size_t wbmlt_stream_encoder_frames_ready(const wbmlt_stream_encoder* encoder) noexcept {
  return encoder != nullptr ? encoder->codec.frames_ready() : 0;
}

int wbmlt_stream_encoder_pull(wbmlt_stream_encoder* encoder, int16_t* frame_words, size_t frame_words_size,
                              int* decoder_conceals) noexcept {
  if (encoder == nullptr || frame_words == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // Comes before the question whether a frame is ready, so a short buffer is an error even when
  // there is nothing to pull.
  if (frame_words_size < static_cast<std::size_t>(encoder->codec.words_per_frame())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  const auto frame = encoder->codec.pull(std::span<std::int16_t>(frame_words, frame_words_size));
  // 0 means that no frame is ready and is not an error. decoder_conceals keeps its old value here,
  // so it may be read only after a result above 0.
  if (!frame) return 0;
  if (decoder_conceals != nullptr) *decoder_conceals = to_flag(frame->decoder_conceals);
  return frame->words;
}

int wbmlt_stream_decoder_create(int bit_rate, wbmlt_stream_decoder** decoder) noexcept {
  return create(bit_rate, bit_rate, decoder);
}

void wbmlt_stream_decoder_destroy(wbmlt_stream_decoder* decoder) noexcept { delete decoder; }

int wbmlt_stream_decoder_reset(wbmlt_stream_decoder* decoder) noexcept { return reset(decoder); }

int wbmlt_stream_decoder_set_bit_rate(wbmlt_stream_decoder* decoder, int bit_rate) noexcept {
  return set_rate(decoder, bit_rate);
}

// The total cannot be set below what the stream has already given out: with 640 samples made
// ready, a count of 320 gives WBMLT_ERROR_STREAM_STATE.
int wbmlt_stream_decoder_set_sample_count(wbmlt_stream_decoder* decoder, uint64_t sample_count) noexcept {
  if (decoder == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // More samples than that already made ready: the only way it throws.
  try {
    decoder->codec.set_sample_count(sample_count);
  } catch (const std::logic_error&) {
    return WBMLT_ERROR_STREAM_STATE;
  }
  return WBMLT_OK;
}

int wbmlt_stream_decoder_push(wbmlt_stream_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                              int* concealed) noexcept {
  if (decoder == nullptr || frame_words == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  if (frame_words_size < static_cast<std::size_t>(decoder->codec.words_per_frame())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  // Declared outside the lambda because allocating hands back only a status; the result of push
  // comes out through the captured reference.
  wbmlt::DecodedFrame frame;
  const int status =
      allocating([&] { frame = decoder->codec.push(std::span<const std::int16_t>(frame_words, frame_words_size)); });
  // After a failed allocation frame still has its initial value and says nothing about the input,
  // so concealed is left alone. Unlike wbmlt_decode_checked this returns a status, not a sample
  // count: the samples come from wbmlt_stream_decoder_pull.
  if (status == WBMLT_OK && concealed != nullptr) *concealed = to_flag(frame.concealed);
  return status;
}

// Takes the place of a push for a lost frame. It can run out of memory as push can, which
// wbmlt_conceal cannot, as that writes straight to the caller's array.
int wbmlt_stream_decoder_push_lost(wbmlt_stream_decoder* decoder) noexcept {
  if (decoder == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  return allocating([&] { decoder->codec.push_lost(); });
}

size_t wbmlt_stream_decoder_samples_ready(const wbmlt_stream_decoder* decoder) noexcept {
  return decoder != nullptr ? decoder->codec.samples_ready() : 0;
}

int wbmlt_stream_decoder_pull(wbmlt_stream_decoder* decoder, int16_t* samples, size_t max_samples) noexcept {
  if (decoder == nullptr || (samples == nullptr && max_samples > 0)) return WBMLT_ERROR_NULL_ARGUMENT;
  // The count is returned as an int, so one call asks for at most INT_MAX samples, and a larger
  // buffer is filled only in part. The template argument is spelled out because INT_MAX is an int
  // and std::min needs both operands of one type.
  const std::size_t n = std::min<std::size_t>(max_samples, INT_MAX);
  return static_cast<int>(decoder->codec.pull(std::span<std::int16_t>(samples, n)));
}

// Starts C callers from the same values as a default WbmInfo, so they need to set only the fields
// that differ. A null pointer is ignored, as there is no status to return.
void wbmlt_wbm_info_init(wbmlt_wbm_info* info) noexcept {
  if (info == nullptr) return;
  const wbmlt::WbmInfo defaults;
  info->version = defaults.version;
  info->bit_rate = defaults.bit_rate;
  info->length_known = defaults.length_known ? 1 : 0;
  info->frame_count = defaults.frame_count;
  info->sample_count = defaults.sample_count;
  info->source_rate = defaults.source_rate;
}

int wbmlt_wbm_frame_record_bytes(const wbmlt_wbm_info* info) noexcept {
  if (info == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // Both fields are tested before the conversion, since from_c takes any value. With both wrong,
  // the bit rate is the one reported.
  if (!wbmlt::is_valid_bit_rate(info->bit_rate)) return WBMLT_ERROR_BAD_BIT_RATE;
  if (info->version != 1 && info->version != 2) return WBMLT_ERROR_WBM_VERSION;
  return from_c(*info).frame_record_bytes();
}

int wbmlt_wbm_writer_create(const wbmlt_wbm_info* info, wbmlt_wbm_writer** writer) noexcept {
  if (writer == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  *writer = nullptr;
  if (info == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  if (!wbmlt::is_valid_bit_rate(info->bit_rate)) return WBMLT_ERROR_BAD_BIT_RATE;
  // Version 1 has no form for an open length: version 1 with length_known 0 is reported as a
  // version error, while version 2 with length_known 0 passes.
  if ((info->version != 1 && info->version != 2) || (info->version == 1 && info->length_known == 0)) {
    return WBMLT_ERROR_WBM_VERSION;
  }
  // The only other refusal: more samples than the frames hold.
  try {
    *writer = new (std::nothrow) wbmlt_wbm_writer{wbmlt::WbmWriter(from_c(*info))};
  } catch (const std::invalid_argument&) {
    return WBMLT_ERROR_WBM_INCONSISTENT;
  }
  // The nothrow new yields null without running the initializer when the handle itself cannot be
  // allocated. If the constructor throws instead, *writer keeps the null set above.
  return *writer != nullptr ? WBMLT_OK : WBMLT_ERROR_OUT_OF_MEMORY;
}

void wbmlt_wbm_writer_destroy(wbmlt_wbm_writer* writer) noexcept { delete writer; }

// Reads the writer without changing it, so after WBMLT_ERROR_BUFFER_TOO_SMALL the header can be
// fetched again.
int wbmlt_wbm_writer_header(const wbmlt_wbm_writer* writer, uint8_t* out, size_t out_size) noexcept {
  if (writer == nullptr || out == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  return copy_out(writer->writer.header(), out, out_size);
}

int wbmlt_wbm_writer_frame(wbmlt_wbm_writer* writer, const int16_t* frame_words, size_t frame_words_size, uint8_t* out,
                           size_t out_size) noexcept {
  if (writer == nullptr || frame_words == nullptr || out == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  const wbmlt::WbmInfo& info = writer->writer.info();
  // Both sizes have to be settled before frame() runs. If copy_out were the first to notice a
  // short out, the writer would already have taken the frame, and a repeated call would add it a
  // second time.
  if (frame_words_size < static_cast<std::size_t>(wbmlt::words_per_frame_at(info.bit_rate)) ||
      out_size < static_cast<std::size_t>(info.frame_record_bytes())) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  try {
    return copy_out(writer->writer.frame(std::span<const std::int16_t>(frame_words, frame_words_size)), out, out_size);
  } catch (const std::logic_error&) {  // past the frame count, or after the end
    return WBMLT_ERROR_STREAM_STATE;
  }
}

int wbmlt_wbm_writer_finish(wbmlt_wbm_writer* writer, uint32_t sample_count, uint8_t* out, size_t out_size) noexcept {
  if (writer == nullptr || (out == nullptr && out_size > 0)) return WBMLT_ERROR_NULL_ARGUMENT;
  // Only a file whose length was left open needs room for an end record; with a known length, out
  // may be null and out_size 0. The test precedes finish() because a second finish is a state
  // error, so one whose bytes did not fit could not be repeated.
  if (!writer->writer.info().length_known && out_size < static_cast<std::size_t>(WBMLT_WBM_END_RECORD_BYTES)) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  try {
    return copy_out(writer->writer.finish(sample_count), out, out_size);
  } catch (const std::invalid_argument&) {  // more samples than the frames hold
    // std::invalid_argument derives from std::logic_error, so this handler has to stand first; in
    // the other order this case would come out as WBMLT_ERROR_STREAM_STATE.
    return WBMLT_ERROR_WBM_INCONSISTENT;
  } catch (const std::logic_error&) {  // finished twice, or not what the header announced
    return WBMLT_ERROR_STREAM_STATE;
  }
}

int wbmlt_wbm_reader_create(wbmlt_wbm_reader** reader) noexcept {
  if (reader == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  *reader = new (std::nothrow) wbmlt_wbm_reader{};
  return *reader != nullptr ? WBMLT_OK : WBMLT_ERROR_OUT_OF_MEMORY;
}

void wbmlt_wbm_reader_destroy(wbmlt_wbm_reader* reader) noexcept { delete reader; }

int wbmlt_wbm_reader_push(wbmlt_wbm_reader* reader, const uint8_t* bytes, size_t count) noexcept {
  if (reader == nullptr || (bytes == nullptr && count > 0)) return WBMLT_ERROR_NULL_ARGUMENT;
  // An empty push goes this way too, so it still reports an earlier refusal.
  return reading(reader, [&] { reader->reader.push(std::span<const std::uint8_t>(bytes, count)); });
}

int wbmlt_wbm_reader_finish(wbmlt_wbm_reader* reader) noexcept {
  if (reader == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // Runs through reading like a push, so a header refused at this point is stored and returned by
  // later calls as well.
  return reading(reader, [&] { reader->reader.finish(); });
}

int wbmlt_wbm_reader_info(const wbmlt_wbm_reader* reader, wbmlt_wbm_info* info) noexcept {
  if (reader == nullptr || info == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  if (reader->refused != WBMLT_OK) return reader->refused;
  // With refusals dealt with above, this only says that the header is not complete yet: push more
  // bytes and ask again. info is left unwritten.
  if (!reader->reader.has_header()) return WBMLT_ERROR_STREAM_STATE;
  const wbmlt::WbmInfo& i = reader->reader.info();
  info->version = i.version;
  info->bit_rate = i.bit_rate;
  info->length_known = i.length_known ? 1 : 0;
  info->frame_count = i.frame_count;
  info->sample_count = i.sample_count;
  info->source_rate = i.source_rate;
  return WBMLT_OK;
}

int wbmlt_wbm_reader_next(wbmlt_wbm_reader* reader, int16_t* frame_words, size_t frame_words_size) noexcept {
  if (reader == nullptr || frame_words == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  if (reader->refused != WBMLT_OK) return reader->refused;
  // A missing header is no error here, unlike in wbmlt_wbm_reader_info: 0 asks for more bytes. The
  // test has to precede the size check, which takes the bit rate from the header.
  if (!reader->reader.has_header()) return 0;
  if (frame_words_size < static_cast<std::size_t>(wbmlt::words_per_frame_at(reader->reader.info().bit_rate))) {
    return WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  const auto status = reader->reader.next(std::span<std::int16_t>(frame_words, frame_words_size));
  if (!status) return 0;
  switch (*status) {
    case wbmlt::WbmFrameStatus::good:
      return WBMLT_WBM_FRAME_GOOD;
    case wbmlt::WbmFrameStatus::corrupt:
      return WBMLT_WBM_FRAME_CORRUPT;
    case wbmlt::WbmFrameStatus::partial:
      return WBMLT_WBM_FRAME_PARTIAL;
  }
  // A value outside the enum is passed on as partial, so it can never count as a good frame.
  return WBMLT_WBM_FRAME_PARTIAL;
}

// Gives 0 for a null reader and does not report a refusal, so a loop that waits for the end must
// also watch the status of push or next.
int wbmlt_wbm_reader_ended(const wbmlt_wbm_reader* reader) noexcept {
  return reader != nullptr && reader->reader.ended() ? 1 : 0;
}

int wbmlt_wbm_reader_sample_count(const wbmlt_wbm_reader* reader, uint32_t* sample_count) noexcept {
  if (reader == nullptr || sample_count == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  // No count is known yet when this is empty: the result is then 0 and *sample_count stays as it
  // was. The stored refusal is not looked at.
  const auto n = reader->reader.sample_count();
  if (!n) return 0;
  *sample_count = *n;
  return 1;
}

// Copies the counters as they stand at the moment of the call. It does not look at refused, so it
// also answers for a reader whose header was refused.
int wbmlt_wbm_reader_report(const wbmlt_wbm_reader* reader, wbmlt_wbm_report* report) noexcept {
  if (reader == nullptr || report == nullptr) return WBMLT_ERROR_NULL_ARGUMENT;
  const wbmlt::WbmReader& r = reader->reader;
  report->frames_read = r.frames_read();
  report->frames_corrupt = r.frames_corrupt();
  report->frames_missing = r.frames_missing();
  report->trailing_bytes = r.trailing_bytes();
  report->end_record_missing = r.end_record_missing() ? 1 : 0;
  return WBMLT_OK;
}

}  // extern "C"
