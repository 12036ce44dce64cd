#include "programs/run_complexity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/checked_bit_rate.h"
#include "basic_op/op_counters.h"
#include "common/codec_params.h"
#include "programs/bitstream_format.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

// The counters' summary keeps a 16-bit frame count.
constexpr const char* kUsage = "Usage: wbmlt-complexity SYNTAX BIT_RATE INPUT.pcm\n";

// A whole decimal number, nothing else.
bool parse_int(const char* text, int& value) {
  const char* end = text + std::strlen(text);
  const auto [p, error] = std::from_chars(text, end, value);
  return error == std::errc{} && p == end && p != text;
}

// Every whole frame of the file, one after the other; a trailing partial
// frame is dropped, as the encode program does.
bool read_frames(const char* name, std::vector<Word16>& samples) {
  std::FILE* in = std::fopen(name, "rb");
  if (in == nullptr) return false;
  std::array<Word16, kSamplesPerFrame> frame;
  while (std::fread(frame.data(), sizeof(Word16), frame.size(), in) == frame.size()) {
    samples.insert(samples.end(), frame.begin(), frame.end());
  }
  const bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

void report(const char* side) {
  std::fputs(side, stderr);
  tally_report();
  std::fflush(stderr);
}

}  // namespace

int run_complexity(std::span<const char* const> args, std::ostream& out) {
  if constexpr (!kCountOps) {
    out << "wbmlt-complexity: this build does not count operations; "
           "configure with -DWBMLT_COUNT_OPS=ON\n";
    return 1;
  }
  if (args.size() < 4) {
    out << kUsage;
    return 1;
  }
  int syntax = 0;
  if (!parse_int(args[1], syntax) || (syntax != 0 && syntax != 1)) {
    out << "syntax must be 0 for packed or 1 for soft-bit format\n";
    return 1;
  }
  int bit_rate = 0;
  if (!parse_int(args[2], bit_rate) || !is_valid_bit_rate(bit_rate)) {
    out << kBadBitRateMessage << "\n";
    return 1;
  }
  std::vector<Word16> samples;
  if (!read_frames(args[3], samples)) {
    out << "wbmlt-complexity: error reading " << args[3] << ".\n";
    return 1;
  }
  std::size_t frames = samples.size() / kSamplesPerFrame;
  if (frames == 0) {
    out << "wbmlt-complexity: " << args[3] << " holds no whole frame of " << kSamplesPerFrame << " samples.\n";
    return 1;
  }
  out << "wbmlt-complexity: " << frames << " frames of 20 ms at " << bit_rate << " bit/s, syntax " << syntax << "\n";
  out.flush();

  // Encoder pass: every frame is counted from cleared counters. The coded
  // frames are kept in the chosen file format for the decoder pass.
  Encoder encoder(bit_rate);
  const auto words_per_frame = static_cast<std::size_t>(encoder.words_per_frame());
  const auto frame_bits = static_cast<Word16>(bits_per_frame(bit_rate));
  const std::size_t file_words =
      static_cast<std::size_t>(file_words_per_frame(static_cast<Syntax>(syntax), frame_bits));
  std::vector<Word16> stream(frames * file_words);
  std::array<Word16, kMaxFrameWords> frame_words{};
  tally_start();
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<const Word16, kSamplesPerFrame> frame(samples.data() + f * kSamplesPerFrame, kSamplesPerFrame);
    tally_clear();
    encoder.encode(frame, frame_words);
    tally_frame_end();
    const std::span<Word16> stored(stream.data() + f * file_words, file_words);
    if (syntax == 0) {
      std::copy_n(frame_words.begin(), words_per_frame, stored.begin());
    } else {
      softbit_from_frame(std::span<const Word16>(frame_words).first(words_per_frame), frame_bits, stored);
    }
  }
  report("encoder");

  // Decoder pass. Reading the file format is not codec work and counts
  // nothing, so both syntaxes give the same figures.
  Decoder decoder(bit_rate);
  std::array<Word16, kSamplesPerFrame> decoded{};
  tally_start();
  for (std::size_t f = 0; f < frames; ++f) {
    const std::span<const Word16> stored(stream.data() + f * file_words, file_words);
    Word16 frame_damage_flag = 0;
    tally_clear();
    if (syntax == 0) {
      decoder.decode(stored, decoded);
    } else {
      frame_from_softbit(stored, frame_words, frame_damage_flag);
      if (frame_damage_flag != 0) {
        decoder.conceal(decoded);
      } else {
        decoder.decode(frame_words, decoded);
      }
    }
    tally_frame_end();
  }
  report("decoder");
  return 0;
}

}  // namespace wbmlt
