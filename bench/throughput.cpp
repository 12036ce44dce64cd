// Throughput of many streams at once: N encoders (then N decoders), one per
// thread, each coding its own copy of the same audio, for N = 1, 2, 4, 8
// and every core. For each N: how many times real time all streams together
// run, and the efficiency per thread, the time one stream takes alone over
// the time it takes among N. Beside the codec the same threads run a control
// workload that touches no memory (integer arithmetic in registers): where
// the control loses efficiency too, the machine (clock speed with more
// cores busy, other jobs) and not the codec is what slows a stream down.
//
//   bench_throughput [--rounds R] [--threads N,N,...] [FILE.raw]
//
// FILE.raw is 16 kHz mono s16le audio (default: 60 s of the speech-like
// test signal). Rounds interleave the thread counts; each figure is the
// median over the rounds. Every stream checks its bits against the one-thread
// run, so a stream that interferes with another shows.
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/signals.h"
#include "wbmlt/codec.h"

namespace {

constexpr int kFrame = wbmlt::kSamplesPerFrame;
constexpr int kBitRate = 24000;
constexpr std::size_t kWords = wbmlt::words_per_frame_at(kBitRate);

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_throughput: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::int16_t> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot open " + path);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::int16_t> pcm(bytes.size() / 2 / kFrame * kFrame);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    pcm[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  if (pcm.empty()) fail("no whole frame in " + path);
  return pcm;
}

// What one thread owns: its input copy, its stream and its decoded audio.
struct Stream {
  std::vector<std::int16_t> pcm, bits, decoded;
  double encode_seconds = 0, decode_seconds = 0, control_seconds = 0;
  std::uint64_t control_result = 0;
};

void encode(Stream& s) {
  wbmlt::Encoder encoder(kBitRate);
  const std::size_t frames = s.pcm.size() / kFrame;
  for (std::size_t f = 0; f < frames; ++f) {
    encoder.encode(std::span<const std::int16_t, kFrame>(s.pcm.data() + f * kFrame, kFrame),
                   std::span<std::int16_t>(s.bits.data() + f * kWords, kWords));
  }
}

void decode(Stream& s) {
  wbmlt::Decoder decoder(kBitRate);
  const std::size_t frames = s.pcm.size() / kFrame;
  for (std::size_t f = 0; f < frames; ++f) {
    decoder.decode(std::span<const std::int16_t>(s.bits.data() + f * kWords, kWords),
                   std::span<std::int16_t, kFrame>(s.decoded.data() + f * kFrame, kFrame));
  }
}

// Integer work in registers only: four independent multiply-xorshift
// chains, which keep several execution units busy as the codec does.
std::uint64_t control(std::uint64_t steps) {
  std::uint64_t x[4] = {0x9E3779B97F4A7C15u, 1, 2, 3};
  for (std::uint64_t i = 0; i < steps; ++i) {
    for (std::uint64_t& v : x) {
      v ^= v >> 29;
      v *= 0xBF58476D1CE4E5B9u;
      v += i;
    }
  }
  return x[0] ^ x[1] ^ x[2] ^ x[3];
}

template <typename F>
double timed(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Result {
  double encode, decode, control;  // slowest thread's seconds
};

// N threads, started together for each of the three phases.
Result run(std::vector<Stream>& streams, std::uint64_t control_steps) {
  const auto n = static_cast<std::ptrdiff_t>(streams.size());
  std::barrier sync(n);
  std::vector<std::thread> threads;
  for (Stream& s : streams) {
    threads.emplace_back([&s, &sync, control_steps] {
      sync.arrive_and_wait();
      s.encode_seconds = timed([&] { encode(s); });
      sync.arrive_and_wait();
      s.decode_seconds = timed([&] { decode(s); });
      sync.arrive_and_wait();
      s.control_seconds = timed([&] { s.control_result = control(control_steps); });
    });
  }
  for (auto& t : threads) t.join();
  Result r{0, 0, 0};
  for (const Stream& s : streams) {
    r.encode = std::max(r.encode, s.encode_seconds);
    r.decode = std::max(r.decode, s.decode_seconds);
    r.control = std::max(r.control, s.control_seconds);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<int> parse_counts(const std::string& list) {
  std::vector<int> counts;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    const int n = std::atoi(list.substr(start, comma - start).c_str());
    if (n < 1) fail("bad thread count list " + list);
    counts.push_back(n);
    start = comma + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (const int n : {1, 2, 4, 8, cores}) {
    if (n <= cores && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
  }
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      counts = parse_counts(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      fail("usage: bench_throughput [--rounds R] [--threads N,N,...] [FILE.raw]");
    }
  }
  const std::vector<std::int16_t> pcm =
      path.empty() ? wbmlt::support::make_signal("speech_like", 60 * 16000) : load(path);
  const std::size_t frames = pcm.size() / kFrame;
  const double audio_seconds = static_cast<double>(frames) * kFrame / 16000.0;

  // The reference stream, and a control run about as long as one encode.
  Stream reference{pcm, std::vector<std::int16_t>(frames * kWords), std::vector<std::int16_t>(pcm.size())};
  const double one_encode = timed([&] { encode(reference); });
  decode(reference);
  volatile std::uint64_t sink = 0;
  const double probe = timed([&] { sink = control(1u << 24); });
  const auto control_steps = static_cast<std::uint64_t>(static_cast<double>(1u << 24) * one_encode / probe);

  std::vector<std::vector<Result>> results(counts.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      std::vector<Stream> streams;
      for (int t = 0; t < counts[c]; ++t) {
        streams.push_back({pcm, std::vector<std::int16_t>(frames * kWords), std::vector<std::int16_t>(pcm.size())});
      }
      results[c].push_back(run(streams, control_steps));
      for (const Stream& s : streams) {
        if (s.bits != reference.bits || s.decoded != reference.decoded) fail("a stream coded differently");
      }
    }
  }

  std::printf("%zu frames (%.1f s of audio) per stream at %d bit/s, %d cores, median of %d rounds\n", frames,
              audio_seconds, kBitRate, cores, rounds);
  std::printf("x real time: all streams' audio seconds per second; efficiency: one thread's time / this time\n");
  std::printf("%7s %14s %12s %14s %12s %12s\n", "threads", "encode x real", "efficiency", "decode x real", "efficiency",
              "control eff");
  const auto pick = [&](std::size_t c, double Result::*field) {
    std::vector<double> v;
    for (const Result& r : results[c]) v.push_back(r.*field);
    return median(v);
  };
  // Efficiencies relative to the first thread count given (normally 1).
  const double enc1 = pick(0, &Result::encode), dec1 = pick(0, &Result::decode), ctl1 = pick(0, &Result::control);
  for (std::size_t c = 0; c < counts.size(); ++c) {
    const double n = counts[c];
    const double enc = pick(c, &Result::encode), dec = pick(c, &Result::decode), ctl = pick(c, &Result::control);
    std::printf("%7d %14.0f %12.2f %14.0f %12.2f %12.2f\n", counts[c], n * audio_seconds / enc, enc1 / enc,
                n * audio_seconds / dec, dec1 / dec, ctl1 / ctl);
  }
  return 0;
}
