// Throughput of many streams at once: N encoders (then N decoders), one per
// thread, each coding its own copy of the same audio, for N = 1, 2, 4, 8
// and every core. For each N: how many times real time all streams together
// and one stream run, and the efficiency per thread, the time a stream takes
// alone over the time it takes among N (1.00: no slow-down).
//
// Two clocks tell apart why a stream slows down. Wall time is what a user
// sees. The thread's own CPU time leaves out the time it waited for a core
// (other jobs, more threads than free cores): where wall time grows and CPU
// time does not, the stream was off its core, not slower on it. Beside the
// codec the same threads run two control workloads. One touches no memory
// (integer arithmetic in registers): where its CPU time grows too, the cores
// themselves run slower (clock speed with more cores busy). The other only
// loads, from memory beyond the core's own caches: where it slows down, the
// shared cache and memory are contended. And the same N streams run as N
// processes, which share no writable memory: what threads lose beyond
// processes is the memory they share (the library's, the allocator's). A
// third way runs threads whose encoders and decoders lie side by side in
// two arrays, to show what neighbouring objects cost.
//
//   bench_throughput [--rounds R] [--passes P] [--threads N,N,...] [--pin] [FILE.raw]
//
// FILE.raw is 16 kHz mono s16le audio (default: 60 s of the speech-like
// test signal); each stream codes it P times over (default 10) with one
// encoder and one decoder. Rounds interleave the thread counts; efficiencies
// are paired within a round (each N against the first count of the same
// round) and given as the median with the lowest and highest round. --pin
// binds thread i to core i. Every stream checks its bits and samples against
// a stream coded alone, so a stream that interferes with another shows; and
// the program counts every allocation the threads make while coding.
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "support/random.h"
#include "support/signals.h"
#include "support/thread_clock.h"
#include "wbmlt/codec.h"

namespace {

// Allocations made by the calling thread (each thread its own counter, so
// counting shares no cache line between threads).
constinit thread_local std::uint64_t allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kFrame = wbmlt::kSamplesPerFrame;
constexpr int kBitRate = 24000;
constexpr std::size_t kWords = wbmlt::words_per_frame_at(kBitRate);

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

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

// Seconds on the wall clock and on the calling thread's CPU clock.
struct Times {
  double wall = 0, cpu = 0;
};

template <typename F>
Times timed(F&& f) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = wbmlt::support::thread_cpu_seconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
          wbmlt::support::thread_cpu_seconds() - cpu};
}

// What one thread owns: its input copy, its stream (every pass) and its
// decoded audio (the last pass).
struct Stream {
  std::vector<std::int16_t> pcm, bits, decoded;
};

Stream make_stream(const std::vector<std::int16_t>& pcm, int passes) {
  const std::size_t frames = pcm.size() / kFrame;
  return {pcm, std::vector<std::int16_t>(frames * kWords * static_cast<std::size_t>(passes)),
          std::vector<std::int16_t>(pcm.size())};
}

void encode(Stream& s, wbmlt::Encoder& encoder) {
  const std::size_t frames = s.pcm.size() / kFrame;
  std::int16_t* out = s.bits.data();
  while (out != s.bits.data() + s.bits.size()) {
    for (std::size_t f = 0; f < frames; ++f, out += kWords) {
      encoder.encode(std::span<const std::int16_t, kFrame>(s.pcm.data() + f * kFrame, kFrame),
                     std::span<std::int16_t>(out, kWords));
    }
  }
}

void decode(Stream& s, wbmlt::Decoder& decoder) {
  const std::size_t frames = s.pcm.size() / kFrame;
  const std::int16_t* in = s.bits.data();
  while (in != s.bits.data() + s.bits.size()) {
    for (std::size_t f = 0; f < frames; ++f, in += kWords) {
      decoder.decode(std::span<const std::int16_t>(in, kWords),
                     std::span<std::int16_t, kFrame>(s.decoded.data() + f * kFrame, kFrame));
    }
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

// Loads that miss the core's own caches: a walk through a private 2 MiB
// buffer (four times a core's L2) in one random cycle, so that every step
// waits for the shared cache or memory. Where this control slows down among
// N and the registers-only one does not, the shared cache and memory are
// the contended part of the machine.
constexpr std::size_t kWalkEntries = std::size_t{1} << 19;

std::vector<std::uint32_t> make_walk() {
  // A single cycle through every entry (Sattolo's shuffle).
  std::vector<std::uint32_t> next(kWalkEntries);
  for (std::size_t i = 0; i < next.size(); ++i) next[i] = static_cast<std::uint32_t>(i);
  wbmlt::support::Lcg rng{12345};
  for (std::size_t i = next.size() - 1; i > 0; --i) {
    const std::size_t j = ((static_cast<std::uint64_t>(rng.next()) << 16) ^ rng.next()) % i;
    std::swap(next[i], next[j]);
  }
  return next;
}

std::uint32_t walk(const std::vector<std::uint32_t>& next, std::uint64_t steps) {
  std::uint32_t i = 0;
  for (std::uint64_t s = 0; s < steps; ++s) i = next[i];
  return i;
}

enum Phase { kEncode, kDecode, kControl, kWalk, kPhases };
constexpr const char* kPhaseNames[kPhases] = {"encode", "decode", "control: registers only",
                                              "control: loads from shared cache and memory"};

// One thread's figures, in its own cache lines: the threads write them
// while others still run.
struct alignas(64) ThreadResult {
  Times phase[kPhases];
  std::uint64_t allocations = 0;
  bool same_as_alone = false;
};

// What a round of N threads gave for one phase.
struct PhaseResult {
  double mean_wall = 0, mean_cpu = 0, slowest_wall = 0;
};

struct RoundResult {
  PhaseResult phase[kPhases];
  std::uint64_t allocations = 0;
};

// How the N streams run: as N threads of this process, each with its
// encoder and decoder on its own stack; as N threads whose encoders lie side
// by side in one array and decoders in another, as a program that keeps its
// streams in a vector has them (neighbours share the cache line where one
// object ends and the next begins); or as N processes of one thread each,
// which share no writable memory at all (only the read-only code and
// tables). What threads lose beyond processes comes from memory the threads
// share: the library's, the allocator's, the runtime's, the caller's.
enum class Mode { threads, adjacent, processes };
constexpr Mode kModes[] = {Mode::threads, Mode::adjacent, Mode::processes};
constexpr const char* kModeNames[] = {"threads", "adjacent", "processes"};

// A barrier that threads and forked processes alike can wait at.
struct SharedBarrier {
  pthread_barrier_t barrier;
  void wait() { pthread_barrier_wait(&barrier); }
};

// How long each control runs: about as long as one stream's encode alone.
struct ControlSteps {
  std::uint64_t registers, walk;
};

// The streams' encoders and decoders in one array each (Mode::adjacent), or
// null: each stream's objects on its own stack.
struct Codecs {
  wbmlt::Encoder* encoders = nullptr;
  wbmlt::Decoder* decoders = nullptr;
};

// One stream's work: it makes its own stream (as a program with one stream
// per thread would), then each phase starts when every stream is ready.
void run_stream(int t, bool pin, const std::vector<std::int16_t>& pcm, int passes, const Stream& alone,
                ControlSteps control_steps, Codecs shared, SharedBarrier& sync, ThreadResult& r) {
  if (pin) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(static_cast<unsigned>(t) % std::thread::hardware_concurrency(), &cpus);
    pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
  }
  Stream s = make_stream(pcm, passes);
  const std::vector<std::uint32_t> next = make_walk();
  volatile std::uint64_t sink = 0;
  sync.wait();
  const std::uint64_t before = allocations;
  wbmlt::Encoder own_encoder(kBitRate);
  wbmlt::Decoder own_decoder(kBitRate);
  wbmlt::Encoder& encoder = shared.encoders != nullptr ? shared.encoders[t] : own_encoder;
  wbmlt::Decoder& decoder = shared.decoders != nullptr ? shared.decoders[t] : own_decoder;
  r.phase[kEncode] = timed([&] { encode(s, encoder); });
  sync.wait();
  r.phase[kDecode] = timed([&] { decode(s, decoder); });
  r.allocations = allocations - before;
  sync.wait();
  r.phase[kControl] = timed([&] { sink = control(control_steps.registers); });
  sync.wait();
  r.phase[kWalk] = timed([&] { sink = walk(next, control_steps.walk); });
  r.same_as_alone = s.bits == alone.bits && s.decoded == alone.decoded;
}

// N streams at once; the results and the barrier live in memory shared
// with the child processes.
RoundResult run(Mode mode, int n, const std::vector<std::int16_t>& pcm, int passes, const Stream& alone,
                ControlSteps control_steps, bool pin) {
  const std::size_t bytes = sizeof(SharedBarrier) + sizeof(ThreadResult) * static_cast<std::size_t>(n + 1);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) fail("cannot map shared memory");
  auto* sync = new (shared) SharedBarrier;
  pthread_barrierattr_t attr;
  pthread_barrierattr_init(&attr);
  pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_barrier_init(&sync->barrier, &attr, static_cast<unsigned>(n));
  // Aligned to a cache line past the barrier.
  auto* results = new (static_cast<char*>(shared) + (sizeof(SharedBarrier) + 63) / 64 * 64) ThreadResult[n];
  std::vector<wbmlt::Encoder> encoders;
  std::vector<wbmlt::Decoder> decoders;
  Codecs codecs;
  if (mode == Mode::adjacent) {
    encoders.assign(static_cast<std::size_t>(n), wbmlt::Encoder(kBitRate));
    decoders.assign(static_cast<std::size_t>(n), wbmlt::Decoder(kBitRate));
    codecs = {encoders.data(), decoders.data()};
  }
  if (mode != Mode::processes) {
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
      threads.emplace_back(
          [&, t] { run_stream(t, pin, pcm, passes, alone, control_steps, codecs, *sync, results[t]); });
    }
    for (auto& t : threads) t.join();
  } else {
    std::vector<pid_t> children;
    for (int t = 0; t < n; ++t) {
      const pid_t pid = fork();
      if (pid < 0) fail("cannot fork");
      if (pid == 0) {
        run_stream(t, pin, pcm, passes, alone, control_steps, codecs, *sync, results[t]);
        _exit(0);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("a child failed");
    }
  }
  RoundResult round;
  for (int t = 0; t < n; ++t) {
    const ThreadResult& r = results[t];
    if (!r.same_as_alone) fail("a stream among others coded differently from one alone");
    round.allocations += r.allocations;
    for (int p = 0; p < kPhases; ++p) {
      round.phase[p].mean_wall += r.phase[p].wall / n;
      round.phase[p].mean_cpu += r.phase[p].cpu / n;
      round.phase[p].slowest_wall = std::max(round.phase[p].slowest_wall, r.phase[p].wall);
    }
  }
  pthread_barrier_destroy(&sync->barrier);
  munmap(shared, bytes);
  return round;
}

// Median, lowest and highest.
struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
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
  int rounds = 7;
  int passes = 10;
  bool pin = false;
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
    } else if (arg == "--passes" && i + 1 < argc) {
      passes = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      counts = parse_counts(argv[++i]);
    } else if (arg == "--pin") {
      pin = true;
    } else if (!arg.empty() && arg[0] != '-' && path.empty()) {
      path = arg;
    } else {
      fail("usage: bench_throughput [--rounds R] [--passes P] [--threads N,N,...] [--pin] [FILE.raw]");
    }
  }
  const std::vector<std::int16_t> pcm =
      path.empty() ? wbmlt::support::make_signal("speech_like", 60 * 16000) : load(path);
  const std::size_t frames = pcm.size() / kFrame;
  const double audio_seconds = static_cast<double>(frames) * passes * kFrame / 16000.0;
  const std::string load_before = load_average();

  // A stream coded alone, and control runs about as long as its encode.
  Stream alone = make_stream(pcm, passes);
  wbmlt::Encoder alone_encoder(kBitRate);
  wbmlt::Decoder alone_decoder(kBitRate);
  const double one_encode = timed([&] { encode(alone, alone_encoder); }).cpu;
  decode(alone, alone_decoder);
  volatile std::uint64_t sink = 0;
  constexpr std::uint64_t kProbeSteps = 1u << 24;
  const double registers_probe = timed([&] { sink = control(kProbeSteps); }).cpu;
  const std::vector<std::uint32_t> next = make_walk();
  const double walk_probe = timed([&] { sink = walk(next, kProbeSteps); }).cpu;
  const ControlSteps control_steps{
      static_cast<std::uint64_t>(static_cast<double>(kProbeSteps) * one_encode / registers_probe),
      static_cast<std::uint64_t>(static_cast<double>(kProbeSteps) * one_encode / walk_probe)};

  // results[mode][count][round]
  std::vector<std::vector<std::vector<RoundResult>>> results(std::size(kModes),
                                                             std::vector<std::vector<RoundResult>>(counts.size()));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t c = 0; c < counts.size(); ++c) {
      for (const Mode mode : kModes) {
        results[static_cast<std::size_t>(mode)][c].push_back(
            run(mode, counts[c], pcm, passes, alone, control_steps, pin));
      }
    }
  }
  std::uint64_t allocations = 0;
  for (const auto& per_mode : results) {
    for (const auto& per_count : per_mode) {
      for (const RoundResult& r : per_count) allocations += r.allocations;
    }
  }

  std::printf("%zu frames x %d passes (%.0f s of audio) per stream at %d bit/s, operation counting %s\n", frames,
              passes, audio_seconds, kBitRate, WBMLT_COUNT_OPS ? "on" : "off");
  std::printf("%d cores, %d rounds%s; load average before %s, after %s\n", cores, rounds, pin ? ", pinned" : "",
              load_before.c_str(), load_average().c_str());
  std::printf("allocations while coding, all streams and rounds: %llu\n", static_cast<unsigned long long>(allocations));
  std::printf("x real: audio seconds per second, all streams together (by the slowest) and one stream (mean)\n");
  std::printf("efficiency: a stream's time alone (%d thread) / among N, from wall time and from its own CPU time,\n",
              counts[0]);
  std::printf("  paired within each round: median (lowest-highest); on cpu: CPU time / wall time;\n");
  std::printf("  thr/proc: CPU time of a stream in N processes / in these N threads, paired, median\n");
  for (int p = 0; p < kPhases; ++p) {
    std::printf("\n%s\n%-11s %10s %10s %18s %18s %7s %10s\n", kPhaseNames[p], "streams", "x real all", "per stream",
                "efficiency", "cpu efficiency", "on cpu", "thr/proc");
    for (std::size_t c = 0; c < counts.size(); ++c) {
      for (const Mode mode : kModes) {
        const auto& here_rounds = results[static_cast<std::size_t>(mode)][c];
        std::vector<double> all, one, wall_eff, cpu_eff, on_cpu, versus;
        for (std::size_t r = 0; r < here_rounds.size(); ++r) {
          const PhaseResult& base = results[0][0][r].phase[p];
          const PhaseResult& here = here_rounds[r].phase[p];
          const PhaseResult& processes = results[static_cast<std::size_t>(Mode::processes)][c][r].phase[p];
          all.push_back(counts[c] * audio_seconds / here.slowest_wall);
          one.push_back(audio_seconds / here.mean_wall);
          wall_eff.push_back(base.mean_wall / here.mean_wall);
          cpu_eff.push_back(base.mean_cpu / here.mean_cpu);
          on_cpu.push_back(here.mean_cpu / here.mean_wall);
          versus.push_back(processes.mean_cpu / here.mean_cpu);
        }
        const Spread w = spread(wall_eff), u = spread(cpu_eff);
        const std::string label = std::to_string(counts[c]) + " " + kModeNames[static_cast<int>(mode)];
        if (p >= kControl) {
          std::printf("%-11s %10s %10s", label.c_str(), "", "");
        } else {
          std::printf("%-11s %10.0f %10.0f", label.c_str(), spread(all).median, spread(one).median);
        }
        std::printf("   %.2f (%.2f-%.2f)   %.2f (%.2f-%.2f) %7.2f", w.median, w.low, w.high, u.median, u.low, u.high,
                    spread(on_cpu).median);
        if (mode != Mode::processes) std::printf(" %10.2f", spread(versus).median);
        std::printf("\n");
      }
    }
  }
  return 0;
}
