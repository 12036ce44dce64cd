// table_stats: what the encoder actually sends, measured on recorded audio.
//
//   table_stats counts [--rates LIST] [--out FILE] PATH...
//       Runs the encoder over every .raw file under the PATHs (files or
//       directories, searched recursively) at each bit rate of LIST (default
//       16000,20000,24000,28000,32000) and writes the number of times each
//       symbol was sent, as a count file for tools/design_tables.py: the
//       power_diff_index of every region 1..13 and the vector index of every
//       vector per category. Shared indices are counted apart, since the
//       counts come from the quantizer, not from the bitstream; vectors cut
//       off the end of an overlong frame are not counted.
//
//   table_stats report [--rates LIST] PATH...
//       Each PATH is one group (its last path component names it). For each
//       group and bit rate of LIST (default 16000,24000,32000): the share of
//       frames at each rate_control_index, the mean number of fill bits per
//       frame, and the SNR and segmental SNR of the round trip through the
//       library's encoder and decoder, with the decoded audio taken one frame
//       (320 samples) late, as the codec delays it. Prints Markdown tables.
//
// Input files are headerless 16-bit little-endian mono PCM at 16000
// samples/s; a last partial frame is completed with zeros and one frame of
// zeros follows each file so that its last samples come out of the decoder.
// Every frame is also coded through the library's Encoder, and the tool stops
// if the two codings ever differ.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/code_tables.h"
#include "common/codec_params.h"
#include "common/frame_layout.h"
#include "encoder/encode_frame.h"
#include "mlt/analysis.h"
#include "tools/raw_files.h"
#include "tools/snr_meter.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

namespace fs = std::filesystem;

constexpr int kRegionCodeUncoded = kNumCategories - 1;

// Symbol counts of every code.
struct Counts {
  std::array<std::array<std::uint64_t, kNumPowerDiffSymbols>, kNumRegions> power_diff{};
  std::array<std::vector<std::uint64_t>, kNumCodedCategories> vector;
  Counts() {
    for (int c = 0; c < kNumCodedCategories; ++c) vector[c].assign(kVectorIndices[c], 0);
  }
  void merge(const Counts& o) {
    for (int r = 0; r < kNumRegions; ++r)
      for (int s = 0; s < kNumPowerDiffSymbols; ++s) power_diff[r][s] += o.power_diff[r][s];
    for (int c = 0; c < kNumCodedCategories; ++c)
      for (std::size_t v = 0; v < vector[c].size(); ++v) vector[c][v] += o.vector[c][v];
  }
};

// Rate control and round-trip figures of one group at one bit rate.
struct Figures {
  std::uint64_t frames = 0;
  std::array<std::uint64_t, kNumRateControlPossibilities> rate_control{};
  std::uint64_t fill_bits = 0;
  std::uint64_t cut_frames = 0;  // overlong frames, cut at the frame's end
  tools::SnrMeter meter;
};

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "table_stats: %s\n", message.c_str());
  std::exit(1);
}

// Number of non-zero magnitudes (sign bits) of a vector index.
int nonzero_digits(int category, int index) {
  int n = 0;
  for (int j = 0; j < coefs_per_vector[category]; ++j) {
    n += index % (top_level[category] + 1) != 0;
    index /= top_level[category] + 1;
  }
  return n;
}

// Codes one file at one bit rate; adds to counts and (if given) figures.
void run_file(const tools::RawFile& file, int bit_rate, Counts& counts, Figures* figures) {
  const fs::path& path = file.path;
  std::vector<std::int16_t> pcm = file.samples;
  const std::size_t samples = pcm.size();
  const std::size_t frames = (samples + kFrameSize - 1) / kFrameSize;
  pcm.resize((frames + 1) * kFrameSize, 0);  // zero padding and one frame to flush the decoder
  std::vector<std::int16_t> decoded(pcm.size());

  const int frame_bits = bits_per_frame(bit_rate);
  Encoder encoder(bit_rate);
  Decoder decoder(bit_rate);
  std::array<Word16, kFrameSize> previous{};
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kMaxWordsPerFrame> words;
  std::array<std::int16_t, kMaxFrameWords> library_words;
  FrameTrace trace;

  for (std::size_t f = 0; f <= frames; ++f) {
    const std::span<const std::int16_t, kFrameSize> input(pcm.data() + f * kFrameSize, kFrameSize);
    const Word16 scale_shift = analyze_frame(input, previous, coefficients);
    encode_frame(static_cast<Word16>(frame_bits), coefficients, scale_shift, words, &trace);
    encoder.encode(input, library_words);
    if (!std::equal(library_words.begin(), library_words.begin() + encoder.words_per_frame(), words.begin())) {
      fail("the traced encoder and the library's encoder disagree on " + path.string());
    }
    decoder.decode(std::span<const std::int16_t>(library_words).first(encoder.words_per_frame()),
                   std::span<std::int16_t, kSamplesPerFrame>(decoded.data() + f * kFrameSize, kFrameSize));
    if (f == frames) break;  // the flush frame carries no input

    for (int r = 1; r < kNumRegions; ++r) ++counts.power_diff[r][trace.power_diff_index[r]];
    int position = trace.envelope_bits + kRateControlFieldBits;
    int region_bits = 0;
    for (int r = 0; r < kNumRegions; ++r) {
      const int c = trace.region_category[r];
      region_bits += trace.region_code_bits[r];
      if (c == kRegionCodeUncoded) continue;
      for (int v = 0; v < vectors_per_region[c]; ++v) {
        const int index = trace.vector_index[r][v];
        position += vector_code_lengths[c][index] + nonzero_digits(c, index);
        if (position <= frame_bits) ++counts.vector[c][index];
      }
    }
    if (position - trace.envelope_bits - kRateControlFieldBits != region_bits) {
      fail("vector lengths do not add up to the region codes in " + path.string());
    }
    if (figures != nullptr) {
      ++figures->frames;
      ++figures->rate_control[trace.rate_control_index];
      figures->fill_bits += static_cast<std::uint64_t>(std::max(0, frame_bits - position));
      figures->cut_frames += position > frame_bits;
    }
  }
  if (figures != nullptr) {
    figures->meter.add(std::span<const std::int16_t>(pcm).first(samples),
                       std::span<const std::int16_t>(decoded).subspan(kFrameSize, samples));
  }
}

// A job is one file at one bit rate; jobs run on all cores, results are
// merged in job order so that the output never depends on the schedule.
struct Job {
  const tools::RawFile* file;
  int bit_rate;
  std::size_t group;
  Counts counts;
  Figures figures;
};

void run_jobs(std::vector<Job>& jobs, bool with_figures) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      run_file(*jobs[j].file, jobs[j].bit_rate, jobs[j].counts, with_figures ? &jobs[j].figures : nullptr);
    }
  };
  const unsigned n = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 32));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
}

void write_counts(const Counts& counts, const std::vector<int>& rates, const std::vector<std::string>& paths,
                  std::FILE* out) {
  std::fprintf(out, "# Symbol counts for tools/design_tables.py, measured by tools/table_stats\n# bit rates:");
  for (int rate : rates) std::fprintf(out, " %d", rate);
  std::fprintf(out, "\n# input:");
  for (const auto& p : paths) std::fprintf(out, " %s", fs::path(p).filename().string().c_str());
  std::fprintf(out, "\n");
  for (int r = 1; r < kNumRegions; ++r) {
    std::fprintf(out, "power_diff %d", r);
    for (auto n : counts.power_diff[r]) std::fprintf(out, " %llu", static_cast<unsigned long long>(n));
    std::fprintf(out, "\n");
  }
  for (int c = 0; c < kNumCodedCategories; ++c) {
    std::fprintf(out, "vector %d", c);
    for (auto n : counts.vector[c]) std::fprintf(out, " %llu", static_cast<unsigned long long>(n));
    std::fprintf(out, "\n");
  }
}

void print_report(const std::vector<Job>& jobs, const std::vector<std::string>& groups, const std::vector<int>& rates) {
  std::printf("| material | bit/s | frames | mean fill bits | cut frames | SNR dB | segmental SNR dB |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  std::vector<Figures> table(groups.size() * rates.size());
  for (const Job& job : jobs) {
    const std::size_t k = static_cast<std::size_t>(std::find(rates.begin(), rates.end(), job.bit_rate) - rates.begin());
    Figures& f = table[job.group * rates.size() + k];
    f.frames += job.figures.frames;
    for (int i = 0; i < kNumRateControlPossibilities; ++i) f.rate_control[i] += job.figures.rate_control[i];
    f.fill_bits += job.figures.fill_bits;
    f.cut_frames += job.figures.cut_frames;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < rates.size(); ++k) {
      Figures& f = table[g * rates.size() + k];
      for (const Job& job : jobs) {
        if (job.group == g && job.bit_rate == rates[k]) f.meter.merge(job.figures.meter);
      }
      std::printf("| %s | %d | %llu | %.1f | %llu | %.2f | %.2f |\n", groups[g].c_str(), rates[k],
                  static_cast<unsigned long long>(f.frames),
                  f.frames ? static_cast<double>(f.fill_bits) / static_cast<double>(f.frames) : 0.0,
                  static_cast<unsigned long long>(f.cut_frames), f.meter.snr(), f.meter.segmental_snr());
    }
  }
  std::printf("\nShare of frames (%%) at each rate_control_index:\n\n| material | bit/s |");
  for (int i = 0; i < kNumRateControlPossibilities; ++i) std::printf(" %d |", i);
  std::printf("\n|---|---|");
  for (int i = 0; i < kNumRateControlPossibilities; ++i) std::printf("---|");
  std::printf("\n");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t k = 0; k < rates.size(); ++k) {
      const Figures& f = table[g * rates.size() + k];
      std::printf("| %s | %d |", groups[g].c_str(), rates[k]);
      for (int i = 0; i < kNumRateControlPossibilities; ++i) {
        std::printf(" %.1f |",
                    f.frames ? 100.0 * static_cast<double>(f.rate_control[i]) / static_cast<double>(f.frames) : 0.0);
      }
      std::printf("\n");
    }
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: table_stats counts [--rates LIST] [--out FILE] PATH...\n"
               "       table_stats report [--rates LIST] PATH...\n");
  return 1;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command != "counts" && command != "report") return usage();
  std::vector<int> rates =
      command == "counts" ? std::vector<int>{16000, 20000, 24000, 28000, 32000} : std::vector<int>{16000, 24000, 32000};
  std::string out_path;
  std::vector<std::string> paths;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rates" && i + 1 < argc) {
      rates = tools::parse_rates(argv[++i], fail);
    } else if (arg == "--out" && i + 1 < argc && command == "counts") {
      out_path = argv[++i];
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) return usage();

  std::vector<std::vector<tools::RawFile>> files;
  for (const std::string& path : paths) files.push_back(tools::read_raw_files(path, fail));
  std::vector<Job> jobs;
  for (std::size_t g = 0; g < paths.size(); ++g) {
    for (const tools::RawFile& file : files[g]) {
      for (int rate : rates) jobs.push_back({&file, rate, g, Counts{}, Figures{}});
    }
  }
  run_jobs(jobs, command == "report");

  if (command == "counts") {
    Counts total;
    for (const Job& job : jobs) total.merge(job.counts);
    std::FILE* out = stdout;
    if (!out_path.empty()) {
      out = std::fopen(out_path.c_str(), "w");
      if (out == nullptr) fail("cannot write " + out_path);
    }
    write_counts(total, rates, paths, out);
    if (out != stdout && std::fclose(out) != 0) fail("cannot write " + out_path);
    return 0;
  }
  std::vector<std::string> groups;
  for (const auto& p : paths) groups.push_back(tools::group_name(p));
  print_report(jobs, groups, rates);
  return 0;
}

}  // namespace
}  // namespace wbmlt

int main(int argc, char** argv) { return wbmlt::run(argc, argv); }
