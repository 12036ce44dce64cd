/* wbmlt C API: the codec's Encoder and Decoder behind opaque handles, for
 * embedding from C, from C++ of any standard and from other languages
 * through a foreign function interface.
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

#include "wbmlt/version.h"

#ifdef __cplusplus
#define WBMLT_NOEXCEPT noexcept
extern "C" {
#else
#define WBMLT_NOEXCEPT
#endif

#define WBMLT_SAMPLES_PER_FRAME 320
#define WBMLT_MAX_FRAME_WORDS 40
#define WBMLT_MAX_FRAME_BYTES 80

enum wbmlt_status {
  WBMLT_OK = 0,
  WBMLT_ERROR_NULL_ARGUMENT = -1,    /* a required pointer is NULL */
  WBMLT_ERROR_BAD_BIT_RATE = -2,     /* not 16000..32000 in steps of 800 */
  WBMLT_ERROR_BUFFER_TOO_SMALL = -3, /* a buffer shorter than what it must hold */
  WBMLT_ERROR_OUT_OF_MEMORY = -4,    /* a handle or a buffer could not be allocated */
  WBMLT_ERROR_BAD_OPTIONS = -5,      /* an options record the library cannot read */
  WBMLT_ERROR_ODD_BYTE_COUNT = -6,   /* frame bytes that are not whole 16-bit words */
  WBMLT_ERROR_STREAM_STATE = -7,     /* not in this state of a stream: a push after flush, ... */
  WBMLT_ERROR_NOT_WBM = -8,          /* the bytes do not start with the .wbm magic */
  WBMLT_ERROR_WBM_CUT_SHORT = -9,    /* the input ended inside the .wbm header */
  WBMLT_ERROR_WBM_VERSION = -10,     /* a .wbm version this library does not read or write */
  WBMLT_ERROR_WBM_DAMAGED = -11,     /* the .wbm header's checksum does not match */
  WBMLT_ERROR_WBM_BIT_RATE = -12,    /* the .wbm header gives a bit rate the codec does not have */
  WBMLT_ERROR_WBM_INCONSISTENT = -13 /* .wbm counts that do not fit, or unknown flags */
};

/* The version of the library that is running, "MAJOR.MINOR.PATCH";
 * WBMLT_VERSION_STRING is the version of the headers. */
WBMLT_EXPORT const char* wbmlt_version(void) WBMLT_NOEXCEPT;

/* A short English description of a status code; never NULL. */
WBMLT_EXPORT const char* wbmlt_status_message(int status) WBMLT_NOEXCEPT;

/* Words in one coded frame at bit_rate (20..40), or WBMLT_ERROR_BAD_BIT_RATE. */
WBMLT_EXPORT int wbmlt_words_per_frame(int bit_rate) WBMLT_NOEXCEPT;

typedef struct wbmlt_encoder wbmlt_encoder;
typedef struct wbmlt_decoder wbmlt_decoder;

/* Which encoder codes the frames; every decoder reads the frames of both.
 * WBMLT_ENCODER_REFERENCE: the encoder of the encode program, bit for bit.
 * WBMLT_ENCODER_TUNED: chooses the envelope, the rate control and every
 * vector by the error of the frame as the decoder rebuilds it, weighted by a
 * masking model: lower noise-to-mask ratio at the same bit rate
 * (docs/ENCODER.md), and no frame is ever cut at its end, so none is
 * concealed. About a thirtieth of the reference encoder's speed (more than
 * 100 times real time on one core) and about 220 KB of memory per encoder,
 * allocated when it is created. */
enum wbmlt_encoder_type { WBMLT_ENCODER_REFERENCE = 0, WBMLT_ENCODER_TUNED = 1 };

/* How an encoder is set up. Fill it with wbmlt_encoder_options_init, then
 * set the fields to change: struct_size tells the library which fields the
 * caller knows, so that fields added by later versions take their defaults
 * for programs built before them. */
typedef struct wbmlt_encoder_options {
  size_t struct_size; /* sizeof(wbmlt_encoder_options), set by _init */
  int bit_rate;       /* 24000 after _init */
  int encoder;        /* a wbmlt_encoder_type; WBMLT_ENCODER_REFERENCE after _init */
} wbmlt_encoder_options;

/* Sets every field to its default. */
WBMLT_EXPORT void wbmlt_encoder_options_init(wbmlt_encoder_options* options) WBMLT_NOEXCEPT;

/* Creates an encoder in *encoder and returns WBMLT_OK; on failure *encoder
 * is set to NULL (when encoder itself is not NULL). */
WBMLT_EXPORT int wbmlt_encoder_create(int bit_rate, wbmlt_encoder** encoder) WBMLT_NOEXCEPT;
/* The same with options (WBMLT_ERROR_NULL_ARGUMENT for NULL options,
 * WBMLT_ERROR_BAD_OPTIONS for a struct_size the library cannot read or an
 * unknown encoder). */
WBMLT_EXPORT int wbmlt_encoder_create_with_options(const wbmlt_encoder_options* options,
                                                   wbmlt_encoder** encoder) WBMLT_NOEXCEPT;
/* Frees an encoder; NULL is allowed. */
WBMLT_EXPORT void wbmlt_encoder_destroy(wbmlt_encoder* encoder) WBMLT_NOEXCEPT;
/* Back to the state of a new encoder (the bit rate stays). */
WBMLT_EXPORT int wbmlt_encoder_reset(wbmlt_encoder* encoder) WBMLT_NOEXCEPT;
/* The bit rate of the frames coded from now on; the encoder's state does not
 * depend on it, so it may change between any two frames. A bad rate leaves
 * the encoder as it was. */
WBMLT_EXPORT int wbmlt_encoder_set_bit_rate(wbmlt_encoder* encoder, int bit_rate) WBMLT_NOEXCEPT;
/* The bit rate of the next frame. */
WBMLT_EXPORT int wbmlt_encoder_bit_rate(const wbmlt_encoder* encoder) WBMLT_NOEXCEPT;
/* Codes 320 samples into the first words_per_frame words of frame_words,
 * which holds frame_words_size words. Returns the number of words written.
 * When decoder_conceals is not NULL it receives 1 if the decoder's frame
 * check will judge this frame bad (decoding it gives the concealment of a
 * lost frame), else 0. */
WBMLT_EXPORT int wbmlt_encode_checked(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME],
                                      int16_t* frame_words, size_t frame_words_size,
                                      int* decoder_conceals) WBMLT_NOEXCEPT;
/* wbmlt_encode_checked without the flag. */
WBMLT_EXPORT int wbmlt_encode(wbmlt_encoder* encoder, const int16_t samples[WBMLT_SAMPLES_PER_FRAME],
                              int16_t* frame_words, size_t frame_words_size) WBMLT_NOEXCEPT;

/* Creates a decoder in *decoder and returns WBMLT_OK; on failure *decoder
 * is set to NULL (when decoder itself is not NULL). */
WBMLT_EXPORT int wbmlt_decoder_create(int bit_rate, wbmlt_decoder** decoder) WBMLT_NOEXCEPT;
/* Frees a decoder; NULL is allowed. */
WBMLT_EXPORT void wbmlt_decoder_destroy(wbmlt_decoder* decoder) WBMLT_NOEXCEPT;
/* Back to the state of a new decoder (the bit rate stays). */
WBMLT_EXPORT int wbmlt_decoder_reset(wbmlt_decoder* decoder) WBMLT_NOEXCEPT;
/* The bit rate of the frames decoded from now on, as for the encoder. */
WBMLT_EXPORT int wbmlt_decoder_set_bit_rate(wbmlt_decoder* decoder, int bit_rate) WBMLT_NOEXCEPT;
/* The bit rate of the next frame. */
WBMLT_EXPORT int wbmlt_decoder_bit_rate(const wbmlt_decoder* decoder) WBMLT_NOEXCEPT;
/* Decodes one received frame (its first words_per_frame words of
 * frame_words_size are used) into 320 samples, each a multiple of 4; a frame
 * that fails the frame check is concealed. Returns the number of samples
 * written. When concealed is not NULL it receives 1 for a frame that was
 * concealed, else 0; the samples are the same either way. */
WBMLT_EXPORT int wbmlt_decode_checked(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                                      int16_t samples[WBMLT_SAMPLES_PER_FRAME], int* concealed) WBMLT_NOEXCEPT;
/* wbmlt_decode_checked without the flag. */
WBMLT_EXPORT int wbmlt_decode(wbmlt_decoder* decoder, const int16_t* frame_words, size_t frame_words_size,
                              int16_t samples[WBMLT_SAMPLES_PER_FRAME]) WBMLT_NOEXCEPT;
/* Produces the 320 samples of a frame that was lost or arrived damaged: the
 * first one repeats the last good frame; after it the output fades to a near
 * silence (the transform's rounding leaves a few units). Returns
 * the number of samples written. */
WBMLT_EXPORT int wbmlt_conceal(wbmlt_decoder* decoder, int16_t samples[WBMLT_SAMPLES_PER_FRAME]) WBMLT_NOEXCEPT;

/* Frames as bytes in one fixed order, for networks and portable storage: the
 * frame's first bit is the most significant bit of byte 0 (each word high
 * byte first), whatever the machine's byte order. n words (one frame or
 * several back to back) are 2n bytes. Return the number of bytes (words)
 * written, WBMLT_ERROR_BUFFER_TOO_SMALL when the output holds fewer, or
 * WBMLT_ERROR_ODD_BYTE_COUNT. */
WBMLT_EXPORT int wbmlt_frame_to_bytes(const int16_t* frame_words, size_t word_count, uint8_t* bytes,
                                      size_t bytes_size) WBMLT_NOEXCEPT;
WBMLT_EXPORT int wbmlt_frame_from_bytes(const uint8_t* bytes, size_t byte_count, int16_t* frame_words,
                                        size_t frame_words_size) WBMLT_NOEXCEPT;

/* The streaming layer: any number of samples in, whole coded frames out,
 * and back (the C++ classes of wbmlt/stream.h). A stream encoder codes a
 * frame each time a whole one is pulled; flush ends the input by padding
 * the last partial frame with zeros and adding one frame that flushes the
 * codec's one-frame delay (ceil(n / 320) + 1 frames for n samples, none for
 * none). A stream decoder leaves out the decoder's first frame of output
 * (the delay) and, given the input's sample count, stops there: the output
 * then lines up with the input and has its length. Pushing may allocate
 * (WBMLT_ERROR_OUT_OF_MEMORY, with nothing changed). */
typedef struct wbmlt_stream_encoder wbmlt_stream_encoder;
typedef struct wbmlt_stream_decoder wbmlt_stream_decoder;

WBMLT_EXPORT int wbmlt_stream_encoder_create(int bit_rate, wbmlt_stream_encoder** encoder) WBMLT_NOEXCEPT;
WBMLT_EXPORT int wbmlt_stream_encoder_create_with_options(const wbmlt_encoder_options* options,
                                                          wbmlt_stream_encoder** encoder) WBMLT_NOEXCEPT;
WBMLT_EXPORT void wbmlt_stream_encoder_destroy(wbmlt_stream_encoder* encoder) WBMLT_NOEXCEPT;
/* Back to the state of a new stream encoder (the bit rate stays). */
WBMLT_EXPORT int wbmlt_stream_encoder_reset(wbmlt_stream_encoder* encoder) WBMLT_NOEXCEPT;
/* The rate of the frames pulled from now on. */
WBMLT_EXPORT int wbmlt_stream_encoder_set_bit_rate(wbmlt_stream_encoder* encoder, int bit_rate) WBMLT_NOEXCEPT;
/* Takes count samples (samples may be NULL when count is 0). After flush:
 * WBMLT_ERROR_STREAM_STATE. */
WBMLT_EXPORT int wbmlt_stream_encoder_push(wbmlt_stream_encoder* encoder, const int16_t* samples,
                                           size_t count) WBMLT_NOEXCEPT;
/* Ends the input (once: WBMLT_ERROR_STREAM_STATE the second time). */
WBMLT_EXPORT int wbmlt_stream_encoder_flush(wbmlt_stream_encoder* encoder) WBMLT_NOEXCEPT;
/* Whole frames that can be pulled now (0 for NULL). */
WBMLT_EXPORT size_t wbmlt_stream_encoder_frames_ready(const wbmlt_stream_encoder* encoder) WBMLT_NOEXCEPT;
/* Codes the next frame into frame_words: returns the words written, or 0
 * when no whole frame is ready. decoder_conceals (may be NULL) as for
 * wbmlt_encode_checked. */
WBMLT_EXPORT int wbmlt_stream_encoder_pull(wbmlt_stream_encoder* encoder, int16_t* frame_words, size_t frame_words_size,
                                           int* decoder_conceals) WBMLT_NOEXCEPT;

WBMLT_EXPORT int wbmlt_stream_decoder_create(int bit_rate, wbmlt_stream_decoder** decoder) WBMLT_NOEXCEPT;
WBMLT_EXPORT void wbmlt_stream_decoder_destroy(wbmlt_stream_decoder* decoder) WBMLT_NOEXCEPT;
/* Back to the state of a new stream decoder (the bit rate stays, the sample
 * count is forgotten). */
WBMLT_EXPORT int wbmlt_stream_decoder_reset(wbmlt_stream_decoder* decoder) WBMLT_NOEXCEPT;
/* The rate of the frames pushed from now on. */
WBMLT_EXPORT int wbmlt_stream_decoder_set_bit_rate(wbmlt_stream_decoder* decoder, int bit_rate) WBMLT_NOEXCEPT;
/* The input stood for sample_count samples: none past it is handed out.
 * WBMLT_ERROR_STREAM_STATE if more were already decoded. */
WBMLT_EXPORT int wbmlt_stream_decoder_set_sample_count(wbmlt_stream_decoder* decoder,
                                                       uint64_t sample_count) WBMLT_NOEXCEPT;
/* Decodes one coded frame; concealed (may be NULL) as for
 * wbmlt_decode_checked. Returns WBMLT_OK or an error. */
WBMLT_EXPORT int wbmlt_stream_decoder_push(wbmlt_stream_decoder* decoder, const int16_t* frame_words,
                                           size_t frame_words_size, int* concealed) WBMLT_NOEXCEPT;
/* A frame that was lost or arrived damaged: concealed. */
WBMLT_EXPORT int wbmlt_stream_decoder_push_lost(wbmlt_stream_decoder* decoder) WBMLT_NOEXCEPT;
/* Samples that can be pulled now (0 for NULL). */
WBMLT_EXPORT size_t wbmlt_stream_decoder_samples_ready(const wbmlt_stream_decoder* decoder) WBMLT_NOEXCEPT;
/* Moves up to max_samples ready samples (at most INT_MAX) into samples;
 * returns how many. */
WBMLT_EXPORT int wbmlt_stream_decoder_pull(wbmlt_stream_decoder* decoder, int16_t* samples,
                                           size_t max_samples) WBMLT_NOEXCEPT;

/* .wbm files (docs/WBM_FORMAT.md; the C++ classes of wbmlt/wbm.h): the
 * writer and the reader work on bytes, the caller moves them to and from
 * files, pipes or memory. */
#define WBMLT_WBM_HEADER_BYTES 28
#define WBMLT_WBM_END_RECORD_BYTES 16
#define WBMLT_WBM_MAX_FRAME_RECORD_BYTES 82

typedef struct wbmlt_wbm_info {
  int version;           /* 1 or 2 (the writer makes 2 unless told 1) */
  int bit_rate;          /* bit/s */
  int length_known;      /* 1: the header gives the counts; 0: an end record does (version 2) */
  uint32_t frame_count;  /* when known */
  uint32_t sample_count; /* 16 kHz samples the frames stand for, when known */
  uint32_t source_rate;  /* rate of the audio that was coded, 0 if not known */
} wbmlt_wbm_info;

/* Version 2, 24000 bit/s, length known, counts and source rate 0. */
WBMLT_EXPORT void wbmlt_wbm_info_init(wbmlt_wbm_info* info) WBMLT_NOEXCEPT;
/* Bytes of one frame in such a file, or a negative error code. */
WBMLT_EXPORT int wbmlt_wbm_frame_record_bytes(const wbmlt_wbm_info* info) WBMLT_NOEXCEPT;

typedef struct wbmlt_wbm_writer wbmlt_wbm_writer;

/* WBMLT_ERROR_BAD_BIT_RATE, WBMLT_ERROR_WBM_VERSION (not 1 or 2, or version
 * 1 of unknown length) or WBMLT_ERROR_WBM_INCONSISTENT (counts). */
WBMLT_EXPORT int wbmlt_wbm_writer_create(const wbmlt_wbm_info* info, wbmlt_wbm_writer** writer) WBMLT_NOEXCEPT;
WBMLT_EXPORT void wbmlt_wbm_writer_destroy(wbmlt_wbm_writer* writer) WBMLT_NOEXCEPT;
/* Each of these copies the bytes to write next into out and returns their
 * number: the header first, then one record per frame (words_per_frame
 * words of frame_words), then the end (the end record of a file of unknown
 * length, 0 bytes for a known length). WBMLT_ERROR_STREAM_STATE for a frame
 * past the known count or after the end, or an end that does not match the
 * header. */
WBMLT_EXPORT int wbmlt_wbm_writer_header(const wbmlt_wbm_writer* writer, uint8_t* out, size_t out_size) WBMLT_NOEXCEPT;
WBMLT_EXPORT int wbmlt_wbm_writer_frame(wbmlt_wbm_writer* writer, const int16_t* frame_words, size_t frame_words_size,
                                        uint8_t* out, size_t out_size) WBMLT_NOEXCEPT;
WBMLT_EXPORT int wbmlt_wbm_writer_finish(wbmlt_wbm_writer* writer, uint32_t sample_count, uint8_t* out,
                                         size_t out_size) WBMLT_NOEXCEPT;

typedef struct wbmlt_wbm_reader wbmlt_wbm_reader;

/* What became of a frame of the file (wbmlt_wbm_reader_next). */
#define WBMLT_WBM_FRAME_GOOD 1    /* decode it */
#define WBMLT_WBM_FRAME_CORRUPT 2 /* its checksum does not match: conceal it */
#define WBMLT_WBM_FRAME_PARTIAL 3 /* the input ended inside it: conceal it */

typedef struct wbmlt_wbm_report {
  uint64_t frames_read;    /* frames handed out */
  uint64_t frames_corrupt; /* of them, with a checksum that does not match */
  uint64_t frames_missing; /* promised by the header and not there whole (or 1: cut inside a frame) */
  uint64_t trailing_bytes; /* after the last frame or the end record, ignored */
  int end_record_missing;  /* length unknown: no valid end record (the input was cut) */
} wbmlt_wbm_report;

WBMLT_EXPORT int wbmlt_wbm_reader_create(wbmlt_wbm_reader** reader) WBMLT_NOEXCEPT;
WBMLT_EXPORT void wbmlt_wbm_reader_destroy(wbmlt_wbm_reader* reader) WBMLT_NOEXCEPT;
/* Takes more bytes; a refused header gives its WBMLT_ERROR_* code (as soon as
 * the header is complete), and the reader stays refused. */
WBMLT_EXPORT int wbmlt_wbm_reader_push(wbmlt_wbm_reader* reader, const uint8_t* bytes, size_t count) WBMLT_NOEXCEPT;
/* No more bytes come (an input that ended inside the header gives
 * WBMLT_ERROR_WBM_CUT_SHORT, an empty one WBMLT_ERROR_NOT_WBM). */
WBMLT_EXPORT int wbmlt_wbm_reader_finish(wbmlt_wbm_reader* reader) WBMLT_NOEXCEPT;
/* The header, once read: WBMLT_OK, or WBMLT_ERROR_STREAM_STATE before. */
WBMLT_EXPORT int wbmlt_wbm_reader_info(const wbmlt_wbm_reader* reader, wbmlt_wbm_info* info) WBMLT_NOEXCEPT;
/* The next frame into frame_words: WBMLT_WBM_FRAME_*, or 0 when the bytes
 * pushed so far do not decide it yet or every frame has been handed out. */
WBMLT_EXPORT int wbmlt_wbm_reader_next(wbmlt_wbm_reader* reader, int16_t* frame_words,
                                       size_t frame_words_size) WBMLT_NOEXCEPT;
/* 1 when every frame has been handed out, else 0. */
WBMLT_EXPORT int wbmlt_wbm_reader_ended(const wbmlt_wbm_reader* reader) WBMLT_NOEXCEPT;
/* 1 and *sample_count when the samples the frames stand for are known (the
 * header's, or the end record's, read before the last frame is handed out),
 * else 0. */
WBMLT_EXPORT int wbmlt_wbm_reader_sample_count(const wbmlt_wbm_reader* reader, uint32_t* sample_count) WBMLT_NOEXCEPT;
/* What the reader found so far. */
WBMLT_EXPORT int wbmlt_wbm_reader_report(const wbmlt_wbm_reader* reader, wbmlt_wbm_report* report) WBMLT_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* WBMLT_WBMLT_H */
