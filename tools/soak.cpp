// soak [MINUTES]
//   Encodes and decodes MINUTES (default 60) of generated audio, cycling
//   through every test signal and every bit rate with one encoder and one
//   decoder per bit rate that live for the whole run, and concealing every
//   37th frame. Checks that every coded frame is judged good by the decoder's
//   frame check (or is the one kind it flags by design, see below), that every
//   decoded sample is a multiple of 4, and that the resident memory stays
//   flat. Ends with status 1 if any check fails.
//
// soak --census BIT_RATE FILE...
//   Encodes each raw PCM file at BIT_RATE and counts, per file and in total,
//   the frames coded at rate_control_index 15, those cut inside a vector's
//   sign bits, and those the frame check flags: a cut inside the sign bits
//   leaves the first of the cut sign bits to be read as fill, and a 0 among
//   them makes the frame bad although the encoder did nothing wrong.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/frame_verdict.h"
#include "support/signals.h"
#include "wbmlt/codec.h"

namespace {

using wbmlt::kSamplesPerFrame;

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct FrameCounts {
  long frames = 0;
  long at_index_15 = 0;
  long cut_in_sign_bits = 0;
  long flagged = 0;        // judged bad, all of the by-design kind
  long flagged_other = 0;  // judged bad for any other reason: a fault
};

// Judges one coded frame and counts it.
void count_frame(FrameCounts& c, std::span<const std::int16_t> words, int bit_rate) {
  const auto v = wbmlt::support::judge_frame(words.data(), static_cast<wbmlt::Word16>(wbmlt::bits_per_frame(bit_rate)));
  ++c.frames;
  const bool at_15 = v.rate_control_index == 15;
  if (at_15) ++c.at_index_15;
  if (at_15 && v.cut_in_sign_bits) ++c.cut_in_sign_bits;
  if (!v.good) {
    if (at_15 && v.cut_in_sign_bits) {
      ++c.flagged;
    } else {
      ++c.flagged_other;
    }
  }
}

void add(FrameCounts& sum, const FrameCounts& c) {
  sum.frames += c.frames;
  sum.at_index_15 += c.at_index_15;
  sum.cut_in_sign_bits += c.cut_in_sign_bits;
  sum.flagged += c.flagged;
  sum.flagged_other += c.flagged_other;
}

void print_counts(const char* what, const FrameCounts& c) {
  const double n = c.frames > 0 ? static_cast<double>(c.frames) : 1.0;
  std::printf("%-40s %8ld frames  index 15: %6ld (%.3f%%)  cut in sign bits: %5ld (%.3f%%)  flagged: %5ld (%.3f%%)",
              what, c.frames, c.at_index_15, 100.0 * static_cast<double>(c.at_index_15) / n, c.cut_in_sign_bits,
              100.0 * static_cast<double>(c.cut_in_sign_bits) / n, c.flagged,
              100.0 * static_cast<double>(c.flagged) / n);
  if (c.flagged_other > 0) std::printf("  FLAGGED OTHERWISE: %ld", c.flagged_other);
  std::printf("\n");
}

int census(int bit_rate, std::span<char*> files) {
  if (!wbmlt::is_valid_bit_rate(bit_rate)) {
    std::fprintf(stderr, "soak: bad bit rate %d\n", bit_rate);
    return 1;
  }
  FrameCounts speech;
  FrameCounts music;
  FrameCounts total;
  for (char* name : files) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "soak: cannot read %s\n", name);
      return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), 2 * pcm.size());
    wbmlt::Encoder encoder(bit_rate);
    std::array<std::int16_t, wbmlt::kMaxFrameWords> words{};
    FrameCounts c;
    for (std::size_t f = 0; f + kSamplesPerFrame <= pcm.size(); f += kSamplesPerFrame) {
      encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f, kSamplesPerFrame), words);
      const long flagged_before = c.flagged;
      count_frame(c, std::span(words).first(static_cast<std::size_t>(encoder.words_per_frame())), bit_rate);
      if (c.flagged != flagged_before) std::printf("%s: frame %zu flagged\n", name, f / kSamplesPerFrame);
    }
    print_counts(name, c);
    const std::string_view path(name);
    if (path.find("speech") != std::string_view::npos || path.find("sp_") != std::string_view::npos) add(speech, c);
    if (path.find("music") != std::string_view::npos || path.find("mu_") != std::string_view::npos) add(music, c);
    add(total, c);
  }
  if (speech.frames > 0) print_counts("speech", speech);
  if (music.frames > 0) print_counts("music", music);
  print_counts("all", total);
  return total.flagged_other == 0 ? 0 : 1;
}

int soak(int minutes) {
  constexpr int kSegmentSeconds = 10;
  constexpr int kSegmentSamples = kSegmentSeconds * wbmlt::support::kSignalSampleRate;
  constexpr int kRates = 21;
  // Every signal once, made before the clock and the memory watch start.
  std::vector<std::vector<std::int16_t>> signals;
  for (const std::string_view name : wbmlt::support::test_signal_names()) {
    signals.push_back(wbmlt::support::make_signal(name, kSegmentSamples));
  }
  std::vector<wbmlt::Encoder> encoders;
  std::vector<wbmlt::Decoder> decoders;
  for (int r = 0; r < kRates; ++r) {
    encoders.emplace_back(16000 + 800 * r);
    decoders.emplace_back(16000 + 800 * r);
  }

  const int segments = minutes * 60 / kSegmentSeconds;
  FrameCounts counts;
  long bad_samples = 0;
  long concealed = 0;
  // The first tenth of the run touches every signal, rate and code path
  // (pages of code and tables come in as they are first used); from then on
  // the resident memory must not grow.
  const int warm_up = segments / 10 > 0 ? segments / 10 : 1;
  long rss_after_warm_up = 0;
  long rss_max = 0;
  const long rss_start = resident_kib();
  const auto t0 = std::chrono::steady_clock::now();
  std::array<std::int16_t, wbmlt::kMaxFrameWords> words{};
  std::array<std::int16_t, kSamplesPerFrame> samples{};
  long frame_number = 0;
  for (int s = 0; s < segments; ++s) {
    const auto& pcm = signals[static_cast<std::size_t>(s) % signals.size()];
    const int r = (s * 8) % kRates;
    const int bit_rate = 16000 + 800 * r;
    auto& encoder = encoders[static_cast<std::size_t>(r)];
    auto& decoder = decoders[static_cast<std::size_t>(r)];
    const auto wpf = static_cast<std::size_t>(encoder.words_per_frame());
    for (int f = 0; f + kSamplesPerFrame <= kSegmentSamples; f += kSamplesPerFrame) {
      encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f, kSamplesPerFrame), words);
      count_frame(counts, std::span(words).first(wpf), bit_rate);
      if (++frame_number % 37 == 0) {
        decoder.conceal(samples);
        ++concealed;
      } else {
        decoder.decode(std::span(words).first(wpf), samples);
      }
      for (const std::int16_t v : samples) {
        if ((v & 3) != 0) ++bad_samples;
      }
    }
    const long rss = resident_kib();
    if (s + 1 == warm_up) rss_after_warm_up = rss;
    if (rss > rss_max) rss_max = rss;
    if ((s + 1) % 30 == 0 || s + 1 == segments) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      std::printf("%5d s of audio  %8ld frames  %6.1f s  RSS %ld KiB\n", (s + 1) * kSegmentSeconds, counts.frames, secs,
                  rss);
      std::fflush(stdout);
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double audio = static_cast<double>(segments) * kSegmentSeconds;
  std::printf("\n%d min of audio in %.1f s (%.0fx real time, encode + frame check + decode)\n", minutes, secs,
              audio / (secs > 0 ? secs : 1));
  std::printf("RSS: %ld KiB at start, %ld KiB after %d s of audio, %ld KiB at most\n", rss_start, rss_after_warm_up,
              warm_up * kSegmentSeconds, rss_max);
  print_counts("frames", counts);
  std::printf("concealed frames: %ld, samples not a multiple of 4: %ld\n", concealed, bad_samples);
  const bool flat = rss_max - rss_after_warm_up <= 64;
  if (!flat) std::printf("memory grew by %ld KiB after the warm-up\n", rss_max - rss_after_warm_up);
  return flat && bad_samples == 0 && counts.flagged_other == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--census") {
    if (argc < 4) {
      std::fprintf(stderr, "usage: soak --census BIT_RATE FILE...\n");
      return 1;
    }
    return census(std::atoi(argv[2]), std::span<char*>(argv + 3, static_cast<std::size_t>(argc - 3)));
  }
  const int minutes = argc >= 2 ? std::atoi(argv[1]) : 60;
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: soak [MINUTES] | soak --census BIT_RATE FILE...\n");
    return 1;
  }
  return soak(minutes);
}
