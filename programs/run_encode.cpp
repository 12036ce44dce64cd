#include "programs/run_encode.h"

#include <array>
#include <cstdio>

#include "basic_op/op_counters.h"
#include "programs/arguments.h"
#include "programs/bitstream_format.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

// Reads up to one frame of samples; returns the number of whole samples.
std::size_t read_samples(std::array<Word16, kSamplesPerFrame>& frame, std::FILE* in) {
  return std::fread(frame.data(), sizeof(Word16), frame.size(), in);
}

}  // namespace

int run_encode(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  ProgramArguments a;
  if (const int status = read_arguments(Program::encode, args, a, out, err); status != 0) return status;

  Encoder encoder(a.bit_rate);
  const auto words_per_frame = static_cast<Word16>(words_per_frame_at(a.bit_rate));
  std::array<Word16, kSamplesPerFrame> frame{};
  std::array<Word16, kMaxFrameWords> frame_words{};
  const auto words = std::span<const Word16>(frame_words).first(static_cast<std::size_t>(words_per_frame));

  std::size_t n = read_samples(frame, a.input);
  // The program starts the counters' summary once, between its first read
  // and its first frame, and reports nothing: the counts are there for
  // wbmlt-complexity and the tests, never for the program's output.
  tally_start();
  bool write_ok = true;
  while (n == frame.size() && write_ok) {
    encoder.encode(frame, frame_words);
    write_ok = a.syntax == 0 ? write_packed_frame(words, a.output.get())
                             : write_softbit_frame(words, a.number_of_bits_per_frame, words_per_frame, a.output.get());
    if (write_ok) n = read_samples(frame, a.input);
  }
  // A trailing partial frame ends the loop like the end of the file; a read
  // or write error is reported and ends with status 1.
  return finish_frame_loop(a, write_ok);
}

}  // namespace wbmlt
