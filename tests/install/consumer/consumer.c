/* consumer_c IN.pcm OUT.bit OUT.pcm: codes IN.pcm at 24000 bit/s with the
 * C API into a packed bitstream and decodes that again. */
#include <stdio.h>
#include <wbmlt/wbmlt.h>

/* Each pass of the loop codes one frame and decodes the resulting words straight from memory, so
   OUT.bit is written but never read back. A negative status from either codec call ends the loop
   and becomes exit status 1, while a wrong number of arguments gives 2. */
int main(int argc, char** argv) {
  FILE *in, *bits, *pcm;
  wbmlt_encoder* encoder = NULL;
  wbmlt_decoder* decoder = NULL;
  int16_t samples[WBMLT_SAMPLES_PER_FRAME];
  int16_t words[WBMLT_MAX_FRAME_WORDS];
  int status = 0;
  if (argc != 4) return 2;
  in = fopen(argv[1], "rb");
  bits = fopen(argv[2], "wb");
  pcm = fopen(argv[3], "wb");
  if (in == NULL || bits == NULL || pcm == NULL) return 1;
  if (wbmlt_encoder_create(24000, &encoder) != WBMLT_OK) return 1;
  if (wbmlt_decoder_create(24000, &decoder) != WBMLT_OK) return 1;
  /* A short read ends the loop, so a trailing partial frame is dropped. */
  while (status >= 0 && fread(samples, 2, WBMLT_SAMPLES_PER_FRAME, in) == WBMLT_SAMPLES_PER_FRAME) {
    const int n = wbmlt_encode(encoder, samples, words, WBMLT_MAX_FRAME_WORDS);
    if (n < 0) {
      status = n;
      break;
    }
    fwrite(words, 2, (size_t)n, bits);
    status = wbmlt_decode(decoder, words, (size_t)n, samples);
    if (status >= 0) fwrite(samples, 2, WBMLT_SAMPLES_PER_FRAME, pcm);
  }
  if (status < 0) fprintf(stderr, "%s\n", wbmlt_status_message(status));
  wbmlt_encoder_destroy(encoder);
  wbmlt_decoder_destroy(decoder);
  fclose(in);
  /* Buffered output may fail only when it is flushed here, so these results count towards the exit
     status. */
  if (fclose(bits) != 0 || fclose(pcm) != 0) return 1;
  return status < 0 ? 1 : 0;
}
