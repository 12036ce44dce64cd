/* consumer_c IN.pcm OUT.bit OUT.pcm: codes IN.pcm at 24000 bit/s with the
 * C API into a packed bitstream and decodes that again.
 *
 * Built with -DLOAD_AT_RUN_TIME it takes the shared library's path first
 * (consumer_c LIBRARY IN.pcm OUT.bit OUT.pcm) and loads it with dlopen, as
 * plug-in hosts and other languages' foreign-function interfaces do; the
 * library's thread-local state must then come up in a process that did not
 * link it. */
#include <stdio.h>
#include <wbmlt/wbmlt.h>

#ifdef LOAD_AT_RUN_TIME
#include <dlfcn.h>
#define API_FUNCTIONS(X)  \
  X(wbmlt_encoder_create) \
  X(wbmlt_decoder_create) \
  X(wbmlt_encode)         \
  X(wbmlt_decode)         \
  X(wbmlt_status_message) \
  X(wbmlt_encoder_destroy) X(wbmlt_decoder_destroy)
#define DECLARE(name) static __typeof__(&name) loaded_##name;
API_FUNCTIONS(DECLARE)
#define LOAD(name)                                 \
  *(void**)&loaded_##name = dlsym(library, #name); \
  if (loaded_##name == NULL) {                     \
    fprintf(stderr, "%s\n", dlerror());            \
    return 0;                                      \
  }
static int load_api(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
  API_FUNCTIONS(LOAD)
  return 1;
}
#define wbmlt_encoder_create loaded_wbmlt_encoder_create
#define wbmlt_decoder_create loaded_wbmlt_decoder_create
#define wbmlt_encode loaded_wbmlt_encode
#define wbmlt_decode loaded_wbmlt_decode
#define wbmlt_status_message loaded_wbmlt_status_message
#define wbmlt_encoder_destroy loaded_wbmlt_encoder_destroy
#define wbmlt_decoder_destroy loaded_wbmlt_decoder_destroy
#endif

int main(int argc, char** argv) {
  FILE *in, *bits, *pcm;
  wbmlt_encoder* encoder = NULL;
  wbmlt_decoder* decoder = NULL;
  int16_t samples[WBMLT_SAMPLES_PER_FRAME];
  int16_t words[WBMLT_MAX_FRAME_WORDS];
  int status = 0;
#ifdef LOAD_AT_RUN_TIME
  if (argc != 5) return 2;
  if (!load_api(argv[1])) return 1;
  ++argv;
  --argc;
#endif
  if (argc != 4) return 2;
  in = fopen(argv[1], "rb");
  bits = fopen(argv[2], "wb");
  pcm = fopen(argv[3], "wb");
  if (in == NULL || bits == NULL || pcm == NULL) return 1;
  if (wbmlt_encoder_create(24000, &encoder) != WBMLT_OK) return 1;
  if (wbmlt_decoder_create(24000, &decoder) != WBMLT_OK) return 1;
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
  if (fclose(bits) != 0 || fclose(pcm) != 0) return 1;
  return status < 0 ? 1 : 0;
}
