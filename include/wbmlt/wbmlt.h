/* wbmlt C API: the codec's Encoder and Decoder behind opaque handles, for
 * embedding from C and from other languages through a foreign function
 * interface.
 *
 * 16000 samples/s mono, frames of 320 samples (20 ms), 16000 to 32000 bit/s
 * in steps of 800; a coded frame is bit_rate / 800 16-bit words, its first
 * bit in the most significant bit of word 0.
 *
 * Every function that can fail returns an int: a negative WBMLT_ERROR_* code
 * on failure, zero or a count on success. No function throws, aborts or
 * prints. Creating a handle allocates it; encoding and decoding allocate
 * nothing. A handle may be used by one thread at a time; different handles
 * may run in different threads at once and produce exactly the bits and
 * samples they produce alone. */
#ifndef WBMLT_WBMLT_H
#define WBMLT_WBMLT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define WBMLT_NOEXCEPT noexcept
extern "C" {
#else
#define WBMLT_NOEXCEPT
#endif

#define WBMLT_SAMPLES_PER_FRAME 320
#define WBMLT_MAX_FRAME_WORDS 40

enum wbmlt_status {
  WBMLT_OK = 0,
  WBMLT_ERROR_NULL_ARGUMENT = -1,    /* a required pointer is NULL */
  WBMLT_ERROR_BAD_BIT_RATE = -2,     /* not 16000..32000 in steps of 800 */
  WBMLT_ERROR_BUFFER_TOO_SMALL = -3, /* fewer frame words than one coded frame */
  WBMLT_ERROR_OUT_OF_MEMORY = -4     /* a handle could not be allocated */
};

/* A short English description of a status code; never NULL. */
const char* wbmlt_status_message(int status) WBMLT_NOEXCEPT;

/* Words in one coded frame at bit_rate (20..40), or WBMLT_ERROR_BAD_BIT_RATE. */
int wbmlt_words_per_frame(int bit_rate) WBMLT_NOEXCEPT;

typedef struct wbmlt_encoder wbmlt_encoder;
typedef struct wbmlt_decoder wbmlt_decoder;

/* Creates an encoder in *encoder and returns WBMLT_OK; on failure *encoder
 * is set to NULL (when encoder itself is not NULL). */
int wbmlt_encoder_create(int bit_rate, wbmlt_encoder** encoder) WBMLT_NOEXCEPT;
/* Frees an encoder; NULL is allowed. */
void wbmlt_encoder_destroy(wbmlt_encoder* encoder) WBMLT_NOEXCEPT;
/* Back to the state of a new encoder. */
int wbmlt_encoder_reset(wbmlt_encoder* encoder) WBMLT_NOEXCEPT;
/* Codes 320 samples into the first words_per_frame words of frame_words,
 * which holds frame_words_size words. Returns the number of words written. */
int wbmlt_encode(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME], int16_t* frame_words,
                 size_t frame_words_size) WBMLT_NOEXCEPT;

/* Creates a decoder in *decoder and returns WBMLT_OK; on failure *decoder
 * is set to NULL (when decoder itself is not NULL). */
int wbmlt_decoder_create(int bit_rate, wbmlt_decoder** decoder) WBMLT_NOEXCEPT;
/* Frees a decoder; NULL is allowed. */
void wbmlt_decoder_destroy(wbmlt_decoder* decoder) WBMLT_NOEXCEPT;
/* Back to the state of a new decoder. */
int wbmlt_decoder_reset(wbmlt_decoder* decoder) WBMLT_NOEXCEPT;
/* Decodes one received frame (its first words_per_frame words of
 * frame_words_size are used) into 320 samples, each a multiple of 4; a frame
 * found inconsistent is concealed. Returns the number of samples written. */
int wbmlt_decode(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                 int16_t samples[WBMLT_SAMPLES_PER_FRAME]) WBMLT_NOEXCEPT;
/* Produces the 320 samples of a frame that was lost or arrived damaged: the
 * first one repeats the last good frame; after it the output fades to a near
 * silence (the transform's rounding leaves a few units). Returns
 * the number of samples written. */
int wbmlt_conceal(wbmlt_decoder* decoder, int16_t samples[WBMLT_SAMPLES_PER_FRAME]) WBMLT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* WBMLT_WBMLT_H */
