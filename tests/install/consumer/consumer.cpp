// consumer_cpp IN.pcm OUT.bit OUT.pcm: codes IN.pcm at 24000 bit/s with the
// C++ API into a packed bitstream and decodes that again.
#include <wbmlt/codec.h>

#include <array>
#include <cstdio>
#include <exception>

// Each frame read is encoded, written and decoded from the same words array, and the decoded
// samples overwrite the input, which is no longer needed by then. Codec errors arrive as
// exceptions, which end the loop, are printed and give status 1.
int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* bits = std::fopen(argv[2], "wb");
  std::FILE* pcm = std::fopen(argv[3], "wb");
  if (in == nullptr || bits == nullptr || pcm == nullptr) return 1;
  try {
    wbmlt::Encoder encoder(24000);
    wbmlt::Decoder decoder(24000);
    std::array<std::int16_t, wbmlt::kSamplesPerFrame> samples;
    std::array<std::int16_t, wbmlt::kMaxFrameWords> words;
    // The codec gets the whole words array, but a frame fills only its first n words, so only
    // those go to the file.
    const auto n = static_cast<std::size_t>(encoder.words_per_frame());
    while (std::fread(samples.data(), 2, samples.size(), in) == samples.size()) {
      encoder.encode(samples, words);
      std::fwrite(words.data(), 2, n, bits);
      decoder.decode(words, samples);
      std::fwrite(samples.data(), 2, samples.size(), pcm);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fclose(in);
  return std::fclose(bits) == 0 && std::fclose(pcm) == 0 ? 0 : 1;
}
