/* Times the native library through its C API the way bench/measure.js times
 * the WebAssembly build: the whole input coded, then decoded, at each bit
 * rate; the fastest of PASSES passes. Prints one JSON object:
 * {"16000": {"encode": SECONDS, "decode": SECONDS}, ...}. As encode() there, the
 * input's whole frames are followed by one frame of zeros that flushes the
 * transform's delay.
 *   native_speed INPUT.raw PASSES RATE...      (16 kHz mono 16-bit PCM) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wbmlt/wbmlt.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: native_speed INPUT.raw PASSES RATE...\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  fseek(f, 0, SEEK_END);
  const long bytes = ftell(f);
  fseek(f, 0, SEEK_SET);
  const size_t input_frames = (size_t)bytes / (2 * WBMLT_SAMPLES_PER_FRAME);
  const size_t frames = input_frames + 1;
  int16_t* pcm = calloc(frames * WBMLT_SAMPLES_PER_FRAME, sizeof *pcm);
  int16_t* coded = malloc(frames * WBMLT_MAX_FRAME_WORDS * sizeof *coded);
  int16_t* out = malloc(frames * WBMLT_SAMPLES_PER_FRAME * sizeof *out);
  if (!pcm || !coded || !out || fread(pcm, 2 * WBMLT_SAMPLES_PER_FRAME, input_frames, f) != input_frames) {
    fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 1;
  }
  fclose(f);
  const int passes = atoi(argv[2]);
  printf("{");
  for (int r = 3; r < argc; ++r) {
    const int rate = atoi(argv[r]);
    const int words = wbmlt_words_per_frame(rate);
    if (words < 0) {
      fprintf(stderr, "bad bit rate %s\n", argv[r]);
      return 2;
    }
    double best_encode = 1e30, best_decode = 1e30;
    long checksum = 0;
    for (int p = 0; p < passes; ++p) {
      wbmlt_encoder* encoder;
      wbmlt_decoder* decoder;
      if (wbmlt_encoder_create(rate, &encoder) != WBMLT_OK || wbmlt_decoder_create(rate, &decoder) != WBMLT_OK)
        return 1;
      double start = now();
      for (size_t i = 0; i < frames; ++i) {
        wbmlt_encode(encoder, pcm + i * WBMLT_SAMPLES_PER_FRAME, coded + i * (size_t)words, (size_t)words);
      }
      double t = now() - start;
      if (t < best_encode) best_encode = t;
      start = now();
      for (size_t i = 0; i < frames; ++i) {
        wbmlt_decode(decoder, coded + i * (size_t)words, (size_t)words, out + i * WBMLT_SAMPLES_PER_FRAME);
      }
      t = now() - start;
      if (t < best_decode) best_decode = t;
      /* Keeps the work observable. */
      for (size_t i = 0; i < frames * WBMLT_SAMPLES_PER_FRAME; i += 97) checksum += out[i];
      wbmlt_encoder_destroy(encoder);
      wbmlt_decoder_destroy(decoder);
    }
    printf("%s\"%d\": {\"encode\": %.6f, \"decode\": %.6f, \"checksum\": %ld}", r == 3 ? "" : ", ", rate, best_encode,
           best_decode, checksum);
  }
  printf("}\n");
  free(pcm);
  free(coded);
  free(out);
  return 0;
}
