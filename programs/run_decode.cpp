/*
 * Decodes a bitstream frame by frame in one loop: read, decode or conceal, write, all over the
 * same reused buffers. read_arguments has to succeed first, since the bit rate it leaves in the
 * arguments sets both the decoder and the words read per frame.
 */
#include "programs/run_decode.h"

#include <array>
#include <cstdio>

#include "programs/arguments.h"
#include "programs/bitstream_format.h"
#include "wbmlt/codec.h"

namespace wbmlt {

int run_decode(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  ProgramArguments a;
  if (const int status = read_arguments(Program::decode, args, a, out, err); status != 0) return status;

  Decoder decoder(a.bit_rate);
  const auto words_per_frame = static_cast<Word16>(words_per_frame_at(a.bit_rate));
  std::array<Word16, kMaxFrameWords> frame_words{};
  std::array<Word16, kSamplesPerFrame> samples{};
  // Only the soft-bit reader sets this, so a packed frame is never concealed.
  Word16 frame_damage_flag = 0;

  const auto read_frame = [&] {
    return a.syntax == 0 ? read_packed_frame(frame_words, words_per_frame, a.input)
                         : read_softbit_frame(frame_words, frame_damage_flag, words_per_frame, a.input);
  };
  bool write_ok = true;
  // A partial last frame gives a smaller count and is dropped.
  for (Word16 count = read_frame(); count == words_per_frame && write_ok; count = read_frame()) {
    if (frame_damage_flag != 0) {
      decoder.conceal(samples);
    } else {
      decoder.decode(frame_words, samples);
    }
    write_ok = std::fwrite(samples.data(), sizeof(Word16), samples.size(), a.output.get()) == samples.size();
  }
  return finish_frame_loop(a, write_ok);
}

}  // namespace wbmlt
