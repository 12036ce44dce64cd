// encoder_report: the reference and the tuned encoder side by side on
// recorded audio.
//
//   encoder_report [--rates LIST] [--encoders LIST] [--files] [--jobs N] [--write DIR]
//                  [--passes N] [--reach N] [--plain-weight Q8] PATH...
//
// Each PATH (a .raw file or a directory searched for .raw files) is one group,
// named by its last path component. Every file is coded at every bit rate of
// LIST (default 16000,24000,32000) by every encoder of LIST (default
// reference,tuned; see kEncoders for the variants of the tuned encoder that
// leave one choice out), decoded by the library's decoder, and measured
// against its input: SNR, segmental SNR and NMR (tools/nmr_meter.h), and per
// frame what the decoder's frame check says: cut frames (region codes that
// run past the frame's end), frames judged bad, fill bits; and how fast the
// encoder ran (x real time from the thread's CPU time of the transform and
// the frame encoder alone, so parallel jobs hardly disturb it; the benchmark
// bench_encoder is the careful measure).
//
// With --write DIR, every coded stream is also written there as
// NAME.RATE.ENCODER.bit (the frames' words, 16-bit little-endian) and its
// decoded output as NAME.RATE.ENCODER.pcm: scripts/determinism.sh compares
// them across builds.
//
// Prints one Markdown table of the groups (figures pooled over the group's
// files, and the mean of the per-file NMR differences from the first
// encoder); with --files also one line per file. Input files are headerless
// 16-bit little-endian mono PCM at 16000 samples/s; a last partial frame is
// completed with zeros, and one frame of zeros follows so that the decoder
// gives out the file's last samples.
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/codec_params.h"
#include "encoder/encode_frame.h"
#include "encoder/tuned_encoder.h"
#include "mlt/analysis.h"
#include "support/frame_verdict.h"
#include "support/thread_clock.h"
#include "tools/nmr_meter.h"
#include "tools/raw_files.h"
#include "tools/snr_meter.h"
#include "wbmlt/codec.h"

namespace wbmlt {
namespace {

namespace fs = std::filesystem;

// An encoder to compare: the reference, or the tuned encoder with its
// settings changed by leave_out (one choice left out, to see what it
// contributes).
struct EncoderVariant {
  const char* name;
  bool tuned;
  void (*leave_out)(TunedChoices&);
};

const std::vector<EncoderVariant>& variants() {
  static const std::vector<EncoderVariant> v = {
      {"reference", false, [](TunedChoices&) {}},
      {"tuned", true, [](TunedChoices&) {}},
      {"tuned-plain", true, [](TunedChoices& c) { c.masking.perceptual = false; }},
      {"tuned-no-temporal", true, [](TunedChoices& c) { c.masking.temporal = false; }},
      {"tuned-reference-rci", true, [](TunedChoices& c) { c.rate_control_search = false; }},
      {"tuned-no-nudges", true, [](TunedChoices& c) { c.nudge_passes = 0; }},
      {"tuned-one-index", true, [](TunedChoices& c) { c.nudge_index_reach = 0; }},
  };
  return v;
}

// The tuned encoder's settings that the variants start from (--passes,
// --reach and --plain-weight change them, for tuning on the training files).
TunedChoices base_choices;

// Stops the tool with one message, also when parallel jobs fail at once:
// the first to fail ends the process, the others wait for it.
[[noreturn]] void fail(const std::string& message) {
  static std::mutex failing;
  failing.lock();
  std::fprintf(stderr, "encoder_report: %s\n", message.c_str());
  std::exit(1);
}

struct Figures {
  std::uint64_t frames = 0;
  std::uint64_t cut = 0;
  std::uint64_t bad = 0;
  std::uint64_t fill_bits = 0;
  double encode_seconds = 0;  // CPU time of the transform and the encoder
  double audio_seconds = 0;
  tools::SnrMeter snr;
  tools::NmrMeter nmr;
  void merge(const Figures& o) {
    frames += o.frames;
    cut += o.cut;
    bad += o.bad;
    fill_bits += o.fill_bits;
    encode_seconds += o.encode_seconds;
    audio_seconds += o.audio_seconds;
    snr.merge(o.snr);
    nmr.merge(o.nmr);
  }
};

void write_words(const fs::path& path, std::span<const std::int16_t> words) {
  std::ofstream out(path, std::ios::binary);
  for (const std::int16_t w : words) {
    const auto u = static_cast<std::uint16_t>(w);
    out.put(static_cast<char>(u & 0xFF)).put(static_cast<char>(u >> 8));
  }
  if (!out.flush()) fail("cannot write " + path.string());
}

void run_file(const std::vector<std::int16_t>& input, int bit_rate, const EncoderVariant& variant, Figures& f,
              const fs::path& write_stem) {
  std::vector<std::int16_t> pcm = input;
  const std::size_t samples = pcm.size();
  const std::size_t frames = (samples + kFrameSize - 1) / kFrameSize;
  pcm.resize((frames + 1) * kFrameSize, 0);
  std::vector<std::int16_t> decoded(pcm.size());
  const auto bits = static_cast<Word16>(bit_rate / 50);
  Decoder decoder(bit_rate);
  const TunedScratchPtr scratch = make_tuned_scratch();
  TunedChoices choices = base_choices;
  variant.leave_out(choices);
  std::array<Word16, kFrameSize> previous{};
  std::array<Word16, kFrameSize> coefficients;
  std::array<Word16, kMaxWordsPerFrame> words{};
  std::array<Word16, 2 * kFrameSize> window{};
  std::vector<std::int16_t> stream;
  for (std::size_t n = 0; n <= frames; ++n) {
    const double start = support::thread_cpu_seconds();
    const std::span<const std::int16_t, kFrameSize> frame(pcm.data() + n * kFrameSize, kFrameSize);
    std::copy(previous.begin(), previous.end(), window.begin());
    std::copy(frame.begin(), frame.end(), window.begin() + kFrameSize);
    const Word16 scale_shift = analyze_frame(frame, previous, coefficients);
    if (variant.tuned) {
      encode_frame_tuned(bits, window, coefficients, scale_shift, words, *scratch, choices);
    } else {
      encode_frame(bits, coefficients, scale_shift, words);
    }
    f.encode_seconds += support::thread_cpu_seconds() - start;
    if (!write_stem.empty()) stream.insert(stream.end(), words.begin(), words.begin() + bits / 16);
    decoder.decode(std::span<const std::int16_t>(words).first(static_cast<std::size_t>(bits / 16)),
                   std::span<std::int16_t, kSamplesPerFrame>(decoded.data() + n * kFrameSize, kFrameSize));
    if (n == frames) break;
    const support::FrameFit v = support::frame_fit(words.data(), bits);
    ++f.frames;
    f.cut += v.cut;
    f.bad += !v.good;
    f.fill_bits += static_cast<std::uint64_t>(v.fill_bits);
  }
  f.audio_seconds += static_cast<double>(frames + 1) * kFrameSize / 16000.0;
  const auto reference = std::span<const std::int16_t>(pcm).first(samples);
  const auto output = std::span<const std::int16_t>(decoded).subspan(kFrameSize, samples);
  if (!write_stem.empty()) {
    write_words(fs::path(write_stem.string() + ".bit"), stream);
    write_words(fs::path(write_stem.string() + ".pcm"), output);
  }
  f.snr.add(reference, output);
  f.nmr.add(reference, output);
}

std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return items;
}

int to_int(const std::string& s) {
  int v = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (error != std::errc() || end != s.data() + s.size()) fail("not a number: " + s);
  return v;
}

struct Job {
  std::size_t group;
  std::size_t file;
  int rate;
  std::size_t encoder;
  Figures figures;
};

int run(int argc, char** argv) {
  std::vector<int> rates = {16000, 24000, 32000};
  std::vector<std::size_t> encoders = {0, 1};
  bool per_file = false;
  unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::string> paths;
  fs::path write_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rates" && i + 1 < argc) {
      rates = tools::parse_rates(argv[++i], fail);
    } else if (arg == "--encoders" && i + 1 < argc) {
      encoders.clear();
      for (const std::string& e : split(argv[++i])) {
        const auto& v = variants();
        const auto it = std::find_if(v.begin(), v.end(), [&](const EncoderVariant& x) { return e == x.name; });
        if (it == v.end()) fail("no encoder " + e);
        encoders.push_back(static_cast<std::size_t>(it - v.begin()));
      }
    } else if (arg == "--files") {
      per_file = true;
    } else if (arg == "--jobs" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, to_int(argv[++i])));
    } else if (arg == "--passes" && i + 1 < argc) {
      base_choices.nudge_passes = to_int(argv[++i]);
    } else if (arg == "--reach" && i + 1 < argc) {
      base_choices.nudge_index_reach = to_int(argv[++i]);
    } else if (arg == "--plain-weight" && i + 1 < argc) {
      base_choices.masking.plain_weight_q8 = to_int(argv[++i]);
    } else if (arg == "--write" && i + 1 < argc) {
      write_dir = argv[++i];
      std::error_code error;
      if (!fs::is_directory(write_dir, error)) fail("not a directory: " + write_dir.string());
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr,
                   "usage: encoder_report [--rates LIST] [--encoders LIST] [--files] [--jobs N] [--write DIR] "
                   "[--passes N] [--reach N] [--plain-weight Q8] PATH...\n");
      return 1;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty() || encoders.empty()) fail("nothing to do");

  std::vector<std::vector<tools::RawFile>> files;
  for (const auto& p : paths) files.push_back(tools::read_raw_files(p, fail));
  std::vector<Job> jobs;
  for (std::size_t g = 0; g < files.size(); ++g)
    for (std::size_t f = 0; f < files[g].size(); ++f)
      for (int rate : rates)
        for (std::size_t e : encoders) jobs.push_back({g, f, rate, e, {}});
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      Job& job = jobs[j];
      const tools::RawFile& file = files[job.group][job.file];
      fs::path stem;
      if (!write_dir.empty()) {
        stem = write_dir /
               (file.path.stem().string() + "." + std::to_string(job.rate) + "." + variants()[job.encoder].name);
      }
      run_file(file.samples, job.rate, variants()[job.encoder], job.figures, stem);
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();

  auto find = [&](std::size_t g, std::size_t f, int rate, std::size_t e) -> const Figures& {
    for (const Job& j : jobs)
      if (j.group == g && j.file == f && j.rate == rate && j.encoder == e) return j.figures;
    fail("internal: job not found");
  };
  std::printf(
      "| material | bit/s | encoder | SNR dB | seg. SNR dB | NMR dB | NMR vs first, mean (worst) | "
      "cut frames %% | bad frames | mean fill bits | x real time |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t g = 0; g < files.size(); ++g) {
    for (int rate : rates) {
      for (std::size_t e : encoders) {
        Figures pooled;
        double diff_sum = 0;
        double worst = -1e9;
        for (std::size_t f = 0; f < files[g].size(); ++f) {
          const Figures& x = find(g, f, rate, e);
          pooled.merge(x);
          const double d = x.nmr.nmr() - find(g, f, rate, encoders[0]).nmr.nmr();
          diff_sum += d;
          worst = std::max(worst, d);
        }
        std::printf("| %s | %d | %s | %.2f | %.2f | %.2f | %+.2f (%+.2f) | %.3f | %llu | %.1f | %.0f |\n",
                    tools::group_name(paths[g]).c_str(), rate, variants()[e].name, pooled.snr.snr(),
                    pooled.snr.segmental_snr(), pooled.nmr.nmr(), diff_sum / static_cast<double>(files[g].size()),
                    worst, 100.0 * static_cast<double>(pooled.cut) / static_cast<double>(pooled.frames),
                    static_cast<unsigned long long>(pooled.bad),
                    static_cast<double>(pooled.fill_bits) / static_cast<double>(pooled.frames),
                    pooled.audio_seconds / pooled.encode_seconds);
      }
    }
  }
  if (per_file) {
    std::printf(
        "\n| file | bit/s | encoder | SNR dB | seg. SNR dB | NMR dB | cut | bad | fill |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t g = 0; g < files.size(); ++g)
      for (std::size_t f = 0; f < files[g].size(); ++f)
        for (int rate : rates)
          for (std::size_t e : encoders) {
            const Figures& x = find(g, f, rate, e);
            std::printf("| %s | %d | %s | %.2f | %.2f | %.2f | %llu | %llu | %.1f |\n",
                        files[g][f].path.filename().string().c_str(), rate, variants()[e].name, x.snr.snr(),
                        x.snr.segmental_snr(), x.nmr.nmr(), static_cast<unsigned long long>(x.cut),
                        static_cast<unsigned long long>(x.bad),
                        static_cast<double>(x.fill_bits) / static_cast<double>(x.frames));
          }
  }
  return 0;
}

}  // namespace
}  // namespace wbmlt

int main(int argc, char** argv) { return wbmlt::run(argc, argv); }
