// soak [MINUTES]
//   Encodes and decodes MINUTES (default 60) of generated audio, cycling
//   through every test signal and every bit rate with one encoder and one
//   decoder per bit rate that live for the whole run, and concealing every
//   37th frame. Checks that every coded frame is judged good by the decoder's
//   frame check (or is the one kind it flags by design, see below), that every
//   decoded sample is a multiple of 4, and that the resident memory stays
//   flat. Ends with status 1 if any check fails.
//
// soak --census BIT_RATE|all FILE...
//   Encodes each raw PCM file at BIT_RATE (all: at each of the 21 rates) and
//   counts the frames that the decoder's frame check judges bad, as the
//   encoder reports them (EncodedFrame::decoder_conceals) and as a decoder
//   finds them; the two must agree. Also counts the frames coded at
//   rate_control_index 15 and those cut inside a vector's sign bits: a cut
//   inside the sign bits leaves the first of the cut sign bits to be read as
//   fill, and a 0 among them makes the frame bad although the encoder did
//   nothing wrong; a frame judged bad for any other reason is a fault. Names
//   every flagged frame, then prints one line per file and rate, and a table
//   of the flagged frames per rate: speech and music (told by the file's path
//   or name), each other file with a flagged frame, the rest together.
//   Ends with status 1 on a fault.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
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
#include <thread>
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

// Judges one coded frame and counts it; true when the frame check judged it
// bad.
bool count_frame(FrameCounts& c, std::span<const std::int16_t> words, int bit_rate) {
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
  return !v.good;
}

void add(FrameCounts& sum, const FrameCounts& c) {
  sum.frames += c.frames;
  sum.at_index_15 += c.at_index_15;
  sum.cut_in_sign_bits += c.cut_in_sign_bits;
  sum.flagged += c.flagged;
  sum.flagged_other += c.flagged_other;
}

void print_counts(const std::string& what, const FrameCounts& c) {
  const double n = c.frames > 0 ? static_cast<double>(c.frames) : 1.0;
  std::printf("%-48s %8ld frames  index 15: %6ld (%.3f%%)  cut in sign bits: %5ld (%.3f%%)  flagged: %5ld (%.3f%%)",
              what.c_str(), c.frames, c.at_index_15, 100.0 * static_cast<double>(c.at_index_15) / n, c.cut_in_sign_bits,
              100.0 * static_cast<double>(c.cut_in_sign_bits) / n, c.flagged,
              100.0 * static_cast<double>(c.flagged) / n);
  if (c.flagged_other > 0) std::printf("  FLAGGED OTHERWISE: %ld", c.flagged_other);
  std::printf("\n");
}

// The column of a file in the census table: "speech" or "music" when its
// path or name says so, else the file's name without directory and suffix.
std::string group_of(std::string_view path) {
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  if (path.find("/speech/") != std::string_view::npos || name.starts_with("sp_")) return "speech";
  if (path.find("/music/") != std::string_view::npos || name.starts_with("mu_")) return "music";
  name = name.substr(0, name.rfind('.'));
  return std::string(name);
}

struct CensusOfRate {
  std::vector<FrameCounts> files;
  std::vector<std::string> flagged;  // "FILE: frame N"
  long disagreements = 0;            // the encoder's flag and the decoder differ
};

CensusOfRate census_of_rate(int bit_rate, const std::vector<std::vector<std::int16_t>>& pcms, std::span<char*> names) {
  CensusOfRate result;
  wbmlt::Encoder encoder(bit_rate);
  wbmlt::Decoder decoder(bit_rate);
  std::array<std::int16_t, wbmlt::kMaxFrameWords> words{};
  std::array<std::int16_t, kSamplesPerFrame> samples{};
  const auto frame_words = std::span(words).first(static_cast<std::size_t>(encoder.words_per_frame()));
  for (std::size_t i = 0; i < pcms.size(); ++i) {
    const auto& pcm = pcms[i];
    encoder.reset();
    FrameCounts c;
    for (std::size_t f = 0; f + kSamplesPerFrame <= pcm.size(); f += kSamplesPerFrame) {
      const wbmlt::EncodedFrame coded =
          encoder.encode(std::span<const std::int16_t, kSamplesPerFrame>(pcm.data() + f, kSamplesPerFrame), words);
      const bool bad = count_frame(c, frame_words, bit_rate);
      // The verdict needs no history: a fresh decoder judges as any other.
      decoder.reset();
      if (decoder.decode(frame_words, samples).concealed != bad || coded.decoder_conceals != bad) {
        ++result.disagreements;
      }
      if (bad) result.flagged.push_back(std::string(names[i]) + ": frame " + std::to_string(f / kSamplesPerFrame));
    }
    result.files.push_back(c);
  }
  return result;
}

int census(std::string_view rates_arg, std::span<char*> names) {
  std::vector<int> rates;
  if (rates_arg == "all") {
    for (int r = wbmlt::kMinBitRate; r <= wbmlt::kMaxBitRate; r += wbmlt::kBitRateStep) rates.push_back(r);
  } else {
    int rate = 0;
    const auto [end, error] = std::from_chars(rates_arg.data(), rates_arg.data() + rates_arg.size(), rate);
    if (error != std::errc{} || end != rates_arg.data() + rates_arg.size() || !wbmlt::is_valid_bit_rate(rate)) {
      std::fprintf(stderr, "soak: bad bit rate %s\n", std::string(rates_arg).c_str());
      return 1;
    }
    rates.push_back(rate);
  }
  std::vector<std::vector<std::int16_t>> pcms;
  for (char* name : names) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "soak: cannot read %s\n", name);
      return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> pcm(bytes.size() / 2);
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), 2 * pcm.size());
    pcms.push_back(std::move(pcm));
  }
  // Rates are shared out to threads; the results print in order.
  std::vector<CensusOfRate> results(rates.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t r = next++; r < rates.size(); r = next++) results[r] = census_of_rate(rates[r], pcms, names);
    });
  }
  for (auto& w : workers) w.join();

  // Columns: speech, music, then every other file that has a flagged frame
  // at some rate, the remaining files together, and all files.
  std::vector<std::string> columns = {"speech", "music"};
  std::vector<std::string> group(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    group[i] = group_of(names[i]);
    bool any = false;
    for (const CensusOfRate& result : results) any = any || result.files[i].flagged + result.files[i].flagged_other > 0;
    if (any && std::find(columns.begin(), columns.end(), group[i]) == columns.end()) columns.push_back(group[i]);
  }
  const std::size_t rest = columns.size();
  const auto column_of = [&](std::size_t i) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), group[i]) - columns.begin());
  };
  bool fault = false;
  // table[r][c]: flagged frames and frames coded at rate r in column c; the
  // last row is the sum over the rates.
  std::vector<std::vector<FrameCounts>> table(rates.size() + 1, std::vector<FrameCounts>(rest + 2));
  for (std::size_t r = 0; r < rates.size(); ++r) {
    for (const auto& f : results[r].flagged) std::printf("%d bit/s: %s flagged\n", rates[r], f.c_str());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const FrameCounts& c = results[r].files[i];
      print_counts(std::string(names[i]) + " at " + std::to_string(rates[r]), c);
      for (const std::size_t row : {r, rates.size()}) {
        add(table[row][column_of(i)], c);
        add(table[row][rest + 1], c);
      }
      fault = fault || c.flagged_other > 0;
    }
    if (results[r].disagreements > 0) {
      std::printf("%d bit/s: the encoder's flag or the decoder disagrees with the frame check on %ld frames\n",
                  rates[r], results[r].disagreements);
      fault = true;
    }
  }
  // Columns with no file (no speech given, say) are left out.
  std::vector<std::size_t> shown;
  for (std::size_t c = 0; c < rest + 2; ++c) {
    if (table[rates.size()][c].frames > 0) shown.push_back(c);
  }
  const auto heading = [&](std::size_t c) {
    return c < rest ? columns[c] : c == rest ? std::string("other files") : std::string("all");
  };
  std::printf("\nframes the decoder judges bad, of frames coded:\n\n| bit rate |");
  for (const std::size_t c : shown) std::printf(" %s |", heading(c).c_str());
  std::printf("\n|---:|");
  for (std::size_t k = 0; k < shown.size(); ++k) std::printf("---:|");
  std::printf("\n");
  for (std::size_t r = 0; r <= rates.size(); ++r) {
    if (r < rates.size()) {
      std::printf("| %d |", rates[r]);
    } else {
      std::printf("| all |");
    }
    for (const std::size_t c : shown) {
      std::printf(" %ld of %ld |", table[r][c].flagged + table[r][c].flagged_other, table[r][c].frames);
    }
    std::printf("\n");
  }
  return fault ? 1 : 0;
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
      std::fprintf(stderr, "usage: soak --census BIT_RATE|all FILE...\n");
      return 1;
    }
    return census(argv[2], std::span<char*>(argv + 3, static_cast<std::size_t>(argc - 3)));
  }
  const int minutes = argc >= 2 ? std::atoi(argv[1]) : 60;
  if (minutes <= 0) {
    std::fprintf(stderr, "usage: soak [MINUTES] | soak --census BIT_RATE|all FILE...\n");
    return 1;
  }
  return soak(minutes);
}
