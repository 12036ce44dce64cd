/* Drives the C API from a C translation unit: the calls a C program makes,
 * compiled as C. Called by c_api_test.cpp. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "wbmlt/wbmlt.h"

/* Runs the C API on buffers owned by the caller and reports the outcome through plain return
   values, as no test framework is used here. The misuse check hands back the text of the first
   condition that failed. The three round trips keep a running status that starts from the first
   create call, stop working once it turns into an error, and destroy their handles on success and
   failure alike. Negative results are error codes, so counts and errors can share one return
   value. */
const char* wbmlt_c_driver_check_errors(void);
/* The caller sizes the arrays, and nothing here checks them: lost needs one entry per frame,
   stream words_per_frame words per frame and decoded 320 samples per frame. */
int wbmlt_c_driver_round_trip(int bit_rate, const int16_t* pcm, int frames, const unsigned char* lost, int16_t* stream,
                              int16_t* decoded);
long wbmlt_c_driver_stream_round_trip(int bit_rate, const int16_t* pcm, size_t count, int16_t* out, size_t out_size);
/* back must have room for frames * words_per_frame words; only file comes with a size that the
   writer calls are told. */
long wbmlt_c_driver_wbm_round_trip(const int16_t* words, int frames, int bit_rate, int length_known,
                                   uint32_t sample_count, uint8_t* file, size_t file_size, int16_t* back);

/* Returns from the enclosing function, so it fits only functions that return const char*. The text
   is a string literal and stays valid after the return. */
#define CHECK(condition)                 \
  do {                                   \
    if (!(condition)) return #condition; \
  } while (0)

/* NULL when every misuse is answered with its error code, else the check
 * that failed. */
const char* wbmlt_c_driver_check_errors(void) {
  /* 15200 and 32800 are multiples of 800 just outside the range, 16001 is inside it but no
     multiple, and 81536 is 65536 + 16000, which would pass as 16000 if cut to 16 bits. */
  static const int bad_rates[] = {0, 15200, 16001, 32800, -16000, 81536};
  int16_t samples[WBMLT_SAMPLES_PER_FRAME];
  int16_t words[WBMLT_MAX_FRAME_WORDS];
  wbmlt_encoder* encoder = (wbmlt_encoder*)&words; /* must be overwritten with NULL */
  wbmlt_decoder* decoder = (wbmlt_decoder*)&words;
  size_t i;

  for (i = 0; i < sizeof bad_rates / sizeof bad_rates[0]; ++i) {
    CHECK(wbmlt_words_per_frame(bad_rates[i]) == WBMLT_ERROR_BAD_BIT_RATE);
    CHECK(wbmlt_encoder_create(bad_rates[i], &encoder) == WBMLT_ERROR_BAD_BIT_RATE);
    /* The first pass is the one that proves the overwriting, as the handle is already NULL in
       later passes. */
    CHECK(encoder == NULL);
    CHECK(wbmlt_decoder_create(bad_rates[i], &decoder) == WBMLT_ERROR_BAD_BIT_RATE);
    CHECK(decoder == NULL);
  }
  CHECK(wbmlt_words_per_frame(16000) == 20);
  CHECK(wbmlt_words_per_frame(32000) == 40);
  /* The rate is valid here, so the missing handle pointer is the only possible cause of the error. */
  CHECK(wbmlt_encoder_create(24000, NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decoder_create(24000, NULL) == WBMLT_ERROR_NULL_ARGUMENT);

  memset(samples, 0, sizeof samples);
  memset(words, 0, sizeof words);
  CHECK(wbmlt_encoder_reset(NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decoder_reset(NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_encode(NULL, samples, words, WBMLT_MAX_FRAME_WORDS) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decode(NULL, words, WBMLT_MAX_FRAME_WORDS, samples) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_conceal(NULL, samples) == WBMLT_ERROR_NULL_ARGUMENT);
  /* Destroying NULL has to be harmless; there is no result to check, only that the call returns. */
  wbmlt_encoder_destroy(NULL);
  wbmlt_decoder_destroy(NULL);

  /* At 32000 bit/s a frame takes 32000 / 800 = 40 words, so a length of 39 below is short by
     exactly one. */
  CHECK(wbmlt_encoder_create(32000, &encoder) == WBMLT_OK && encoder != NULL);
  CHECK(wbmlt_decoder_create(32000, &decoder) == WBMLT_OK && decoder != NULL);
  CHECK(wbmlt_encode(encoder, NULL, words, WBMLT_MAX_FRAME_WORDS) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_encode(encoder, samples, NULL, WBMLT_MAX_FRAME_WORDS) == WBMLT_ERROR_NULL_ARGUMENT);
  /* Marks the word just past the 39 that are offered, to show that the refused call does not write
     there. */
  words[39] = 0x1234;
  CHECK(wbmlt_encode(encoder, samples, words, 39) == WBMLT_ERROR_BUFFER_TOO_SMALL);
  CHECK(words[39] == 0x1234);
  CHECK(wbmlt_decode(decoder, NULL, 40, samples) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decode(decoder, words, 40, NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decode(decoder, words, 39, samples) == WBMLT_ERROR_BUFFER_TOO_SMALL);
  CHECK(wbmlt_conceal(decoder, NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  /* The same handles must still work after all the refused calls, with a buffer of exactly one
     frame. */
  CHECK(wbmlt_encode(encoder, samples, words, 40) == 40);
  CHECK(wbmlt_decode(decoder, words, 40, samples) == WBMLT_SAMPLES_PER_FRAME);
  CHECK(wbmlt_conceal(decoder, samples) == WBMLT_SAMPLES_PER_FRAME);
  CHECK(wbmlt_encoder_reset(encoder) == WBMLT_OK);
  CHECK(wbmlt_decoder_reset(decoder) == WBMLT_OK);

  /* Rate changes: a bad rate is refused and the rate kept. */
  CHECK(wbmlt_encoder_set_bit_rate(NULL, 16000) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decoder_set_bit_rate(NULL, 16000) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_encoder_bit_rate(NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_decoder_bit_rate(NULL) == WBMLT_ERROR_NULL_ARGUMENT);
  CHECK(wbmlt_encoder_set_bit_rate(encoder, 16001) == WBMLT_ERROR_BAD_BIT_RATE);
  CHECK(wbmlt_decoder_set_bit_rate(decoder, 32800) == WBMLT_ERROR_BAD_BIT_RATE);
  CHECK(wbmlt_encoder_bit_rate(encoder) == 32000 && wbmlt_decoder_bit_rate(decoder) == 32000);
  /* From here on a frame has 16000 / 800 = 20 words, which the lengths 19 and 20 below rely on. */
  CHECK(wbmlt_encoder_set_bit_rate(encoder, 16000) == WBMLT_OK);
  CHECK(wbmlt_decoder_set_bit_rate(decoder, 16000) == WBMLT_OK);
  CHECK(wbmlt_encoder_bit_rate(encoder) == 16000 && wbmlt_decoder_bit_rate(decoder) == 16000);
  {
    /* -1 is neither of the values expected from a successful call, so finding it again shows that
       a refused call left the flag alone. */
    int flag = -1;
    CHECK(wbmlt_encode_checked(encoder, samples, words, 19, &flag) == WBMLT_ERROR_BUFFER_TOO_SMALL && flag == -1);
    CHECK(wbmlt_encode_checked(encoder, samples, words, 20, &flag) == 20 && flag == 0);
    CHECK(wbmlt_decode_checked(decoder, words, 20, samples, &flag) == WBMLT_SAMPLES_PER_FRAME && flag == 0);
    /* A new encoder codes silence into the silent frame, whose last ten
     * words are fill; a 0 among them makes the frame bad. */
    CHECK(wbmlt_encoder_reset(encoder) == WBMLT_OK);
    /* The decode calls above have written into samples, so it must be cleared again to be silence. */
    memset(samples, 0, sizeof samples);
    CHECK(wbmlt_encode_checked(encoder, samples, words, 20, NULL) == 20);
    CHECK(words[19] == -1);
    /* 0x7FFF differs from the fill word 0xFFFF in its top bit only. The damaged frame still yields
       a full frame of samples; just the flag tells of it. */
    words[19] = 0x7FFF;
    CHECK(wbmlt_decode_checked(decoder, words, 20, samples, &flag) == WBMLT_SAMPLES_PER_FRAME && flag == 1);
    CHECK(wbmlt_decode_checked(decoder, words, 19, samples, &flag) == WBMLT_ERROR_BUFFER_TOO_SMALL && flag == 1);
    CHECK(wbmlt_decode_checked(NULL, words, 20, samples, &flag) == WBMLT_ERROR_NULL_ARGUMENT);
    CHECK(wbmlt_encode_checked(NULL, samples, words, 20, &flag) == WBMLT_ERROR_NULL_ARGUMENT);
  }
  wbmlt_encoder_destroy(encoder);
  wbmlt_decoder_destroy(decoder);

  CHECK(strcmp(wbmlt_status_message(WBMLT_OK), "success") == 0);
  CHECK(strcmp(wbmlt_status_message(WBMLT_ERROR_BAD_BIT_RATE),
               "bit rate must be a multiple of 800 between 16000 and 32000") == 0);
  CHECK(strcmp(wbmlt_status_message(-99), "unknown error") == 0);
  CHECK(strcmp(wbmlt_version(), WBMLT_VERSION_STRING) == 0);
  {
    wbmlt_encoder_options options;
    wbmlt_encoder_options_init(&options);
    /* Changes one field after the init call has filled the structure; 16800 / 800 gives the 21
       words expected below. */
    options.bit_rate = 16800;
    CHECK(wbmlt_encoder_create_with_options(&options, &encoder) == WBMLT_OK);
    CHECK(wbmlt_encode(encoder, samples, words, WBMLT_MAX_FRAME_WORDS) == 21);
    wbmlt_encoder_destroy(encoder);
    wbmlt_encoder_options_init(NULL);
  }
  return NULL;
}

/* Codes frames * 320 samples of pcm into stream (words_per_frame words per
 * frame), then decodes them into decoded, concealing frame f instead when
 * lost[f] is not 0. Returns 0, or the first error code met. */
int wbmlt_c_driver_round_trip(int bit_rate, const int16_t* pcm, int frames, const unsigned char* lost, int16_t* stream,
                              int16_t* decoded) {
  wbmlt_encoder* encoder = NULL;
  wbmlt_decoder* decoder = NULL;
  /* With a bad rate words is negative, but status then holds an error and neither loop runs. */
  int status = wbmlt_encoder_create(bit_rate, &encoder);
  int words = wbmlt_words_per_frame(bit_rate);
  int f;
  if (status == WBMLT_OK) status = wbmlt_decoder_create(bit_rate, &decoder);
  for (f = 0; status == WBMLT_OK && f < frames; ++f) {
    /* Frame f starts at sample f * 320 and word f * words: at 24000 bit/s frame 2 is at sample 640
       and word 60. */
    const int n = wbmlt_encode(encoder, pcm + (size_t)f * WBMLT_SAMPLES_PER_FRAME, stream + (size_t)f * (size_t)words,
                               (size_t)words);
    /* A wrong count that is not negative is no error code, so it is turned into one to stop the
       loop and reach the caller. */
    if (n != words) status = n < 0 ? n : WBMLT_ERROR_BUFFER_TOO_SMALL;
  }
  for (f = 0; status == WBMLT_OK && f < frames; ++f) {
    int16_t* out = decoded + (size_t)f * WBMLT_SAMPLES_PER_FRAME;
    const int n = lost[f] ? wbmlt_conceal(decoder, out)
                          : wbmlt_decode(decoder, stream + (size_t)f * (size_t)words, (size_t)words, out);
    /* The positive sample count is not stored, since the loop goes on only while status is
       WBMLT_OK. */
    if (n < 0) status = n;
  }
  wbmlt_encoder_destroy(encoder);
  wbmlt_decoder_destroy(decoder);
  return status;
}

/* Codes count samples of pcm through a stream encoder, fed in pieces of 100,
 * and decodes the frames through a stream decoder told the sample count,
 * pulling 50 samples at a time into out. Returns the samples decoded, or
 * the first error code met. */
long wbmlt_c_driver_stream_round_trip(int bit_rate, const int16_t* pcm, size_t count, int16_t* out, size_t out_size) {
  wbmlt_stream_encoder* encoder = NULL;
  wbmlt_stream_decoder* decoder = NULL;
  int16_t words[WBMLT_MAX_FRAME_WORDS];
  size_t at = 0;
  long got = 0;
  int status = wbmlt_stream_encoder_create(bit_rate, &encoder);
  int n;
  if (status == WBMLT_OK) status = wbmlt_stream_decoder_create(bit_rate, &decoder);
  if (status == WBMLT_OK) status = wbmlt_stream_decoder_set_sample_count(decoder, count);
  /* The pass with at == count does the flush and then moves at past count to end the loop. For 250
     samples the pieces are 100, 100 and 50, then the flush; for 0 samples only the flush runs. */
  while (status == WBMLT_OK && at <= count) {
    const size_t piece = count - at < 100 ? count - at : 100;
    if (piece > 0) {
      status = wbmlt_stream_encoder_push(encoder, pcm + at, piece);
    } else {
      status = wbmlt_stream_encoder_flush(encoder);
    }
    at += piece > 0 ? piece : 1;
    /* One push may complete no frame, as 100 samples are fewer than the 320 of a frame, so frames
       are pulled until 0 says that none is ready. */
    while (status == WBMLT_OK && (n = wbmlt_stream_encoder_pull(encoder, words, WBMLT_MAX_FRAME_WORDS, NULL)) != 0) {
      status = n < 0 ? n : wbmlt_stream_decoder_push(decoder, words, (size_t)n, NULL);
    }
    /* Stops when out is full, and asks for fewer than 50 samples when less room is left. */
    while (status == WBMLT_OK && (size_t)got < out_size &&
           (n = wbmlt_stream_decoder_pull(decoder, out + got,
                                          out_size - (size_t)got < 50 ? out_size - (size_t)got : 50)) != 0) {
      /* After an error got is no longer a valid count, but then status is returned in its place. */
      if (n < 0) status = n;
      got += n;
    }
  }
  wbmlt_stream_encoder_destroy(encoder);
  wbmlt_stream_decoder_destroy(decoder);
  return status == WBMLT_OK ? got : status;
}

/* Writes frames (words_per_frame words each) as a version 2 .wbm file of
 * known or unknown length, source rate 48000, into file; then reads it back
 * ten bytes at a time into back, checking that every frame is good and the
 * sample count is known. Returns the file's size, or the first error code
 * met (WBMLT_ERROR_STREAM_STATE for a check that failed). */
long wbmlt_c_driver_wbm_round_trip(const int16_t* words, int frames, int bit_rate, int length_known,
                                   uint32_t sample_count, uint8_t* file, size_t file_size, int16_t* back) {
  wbmlt_wbm_info info;
  wbmlt_wbm_writer* writer = NULL;
  wbmlt_wbm_reader* reader = NULL;
  wbmlt_wbm_report report;
  const int wpf = wbmlt_words_per_frame(bit_rate);
  size_t size = 0, at;
  int f, n, got = 0;
  uint32_t samples = 0;
  int status;
  wbmlt_wbm_info_init(&info);
  info.bit_rate = bit_rate;
  info.length_known = length_known;
  /* With an unknown length both counts are 0 here; the real sample count reaches the writer only
     in the finish call. */
  info.frame_count = length_known ? (uint32_t)frames : 0;
  info.sample_count = length_known ? sample_count : 0;
  info.source_rate = 48000;
  status = wbmlt_wbm_writer_create(&info, &writer);
  if (status == WBMLT_OK) {
    /* From here status also carries byte counts, so success is tested as >= 0. size adds them up
       and is the offset of the next write. */
    status = wbmlt_wbm_writer_header(writer, file, file_size);
    if (status > 0) size += (size_t)status;
  }
  for (f = 0; status >= 0 && f < frames; ++f) {
    status =
        wbmlt_wbm_writer_frame(writer, words + (size_t)f * (size_t)wpf, (size_t)wpf, file + size, file_size - size);
    if (status > 0) size += (size_t)status;
  }
  if (status >= 0) status = wbmlt_wbm_writer_finish(writer, sample_count, file + size, file_size - size);
  if (status >= 0) size += (size_t)status;
  /* Comes before the early return so that the writer is released on errors too; no reader exists
     yet. */
  wbmlt_wbm_writer_destroy(writer);
  if (status < 0) return status;

  status = wbmlt_wbm_reader_create(&reader);
  for (at = 0; status >= 0 && at <= size; at += 10) {
    status = at < size ? wbmlt_wbm_reader_push(reader, file + at, size - at < 10 ? size - at : 10)
                       : wbmlt_wbm_reader_finish(reader);
    /* A frame is 40 to 80 bytes of words, so many ten-byte pieces complete none and next returns
       0. */
    while (status >= 0 && (n = wbmlt_wbm_reader_next(reader, back + (size_t)got * (size_t)wpf, (size_t)wpf)) != 0) {
      if (n != WBMLT_WBM_FRAME_GOOD) status = n < 0 ? n : WBMLT_ERROR_STREAM_STATE;
      ++got;
    }
  }
  /* The info call runs first and overwrites info, so the comparisons after it see what was read
     from the file, not what was set for the writer. The sample count must be known even if the
     header was written without it. */
  if (status >= 0 &&
      (wbmlt_wbm_reader_info(reader, &info) != WBMLT_OK || info.bit_rate != bit_rate || info.source_rate != 48000 ||
       !wbmlt_wbm_reader_ended(reader) || wbmlt_wbm_reader_sample_count(reader, &samples) != 1 ||
       samples != sample_count || wbmlt_wbm_reader_report(reader, &report) != WBMLT_OK ||
       report.frames_read != (uint64_t)frames || got != frames)) {
    status = WBMLT_ERROR_STREAM_STATE;
  }
  wbmlt_wbm_reader_destroy(reader);
  return status < 0 ? status : (long)size;
}
