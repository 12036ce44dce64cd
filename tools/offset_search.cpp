// Chooses the transform's three offset tables and prints mlt/offset_tables.h:
//
//   offset_search [--seed N] > mlt/offset_tables.h
//
// The committed tables are this program's output for its default seed (1);
// every encoder and decoder must use exactly those values, so they are never
// chosen again. A test reruns the search and compares.
//
// The first 16 and last 8 values of each table are fixed in advance; the 296
// values between them are chosen here, all by seeded random local search
// (splitmix64 generator; apart from the rounded sines of the training
// signals every step is integer arithmetic on the codec's own transform, so
// the result depends on the seed only):
//
// 1. analysis_input_offsets (-5..6, sum 359). Start with every free value 1
//    and add the 28 missing units at random places. Random moves take one
//    unit from one free value to another. First walk, accepting any move that
//    does not move away from the goal, until dct4_analysis of 320 zeros gives
//    exactly 43 outputs of +1 or -1, the first at position 27, and zeros
//    everywhere else; then keep only moves that keep that property and
//    lower the round-trip noise (below).
// 2. synthesis_first_stage_offsets (0 or 1, 172 ones): 161 free ones at
//    random places; random exchanges of a one and a zero, kept when they
//    lower the round-trip noise. (Any such table turns 320 zeros into zeros
//    in the first stage, so dct4_synthesis of zeros gives the output offsets.)
// 3. synthesis_output_offsets (-8..13, sum 54): the 54 free units at random
//    places, then unit moves as in 1, kept when they lower the noise.
//
// The round-trip noise is the squared error of analysis, then synthesis,
// against the input delayed by one frame, over 24 frames of four pairs of
// tones of amplitude 3000 each (weight 11) and 10000 each (weight 1), so that
// both levels count about equally. The three refinements try 300, 1500 and
// 6000 moves; the whole search takes a few seconds.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

#include "common/codec_params.h"
#include "mlt/analysis.h"
#include "mlt/dct4.h"
#include "mlt/synthesis.h"

namespace {

using namespace wbmlt;
using Frame = std::array<Word16, kFrameSize>;

constexpr int kHeadCount = 16;
constexpr int kTailCount = 8;
constexpr int kFreeBegin = kHeadCount;
constexpr int kFreeEnd = kFrameSize - kTailCount;

struct OffsetTable {
  const char* name;
  const char* description;
  int min;
  int max;
  int sum;
  std::array<int, kHeadCount> head;
  std::array<int, kTailCount> tail;
};

constexpr OffsetTable kInput = {"analysis_input_offsets",
                                "added to the input of dct4_analysis, by position; -5..6, sum 359",
                                -5,
                                6,
                                359,
                                {1, 1, 3, 1, 4, 1, 3, -2, 4, 3, 4, 1, 3, 0, 2, -3},
                                {5, 2, 2, 0, 0, 0, 0, -4}};
constexpr OffsetTable kFirstStage = {"synthesis_first_stage_offsets",
                                     "0 or 1 added to the first value of each pair in the first butterfly\n"
                                     "// stage of dct4_synthesis, two per pair; 172 ones",
                                     0,
                                     1,
                                     172,
                                     {1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1},
                                     {1, 0, 1, 0, 0, 0, 1, 0}};
constexpr OffsetTable kOutput = {"synthesis_output_offsets",
                                 "added to the output of dct4_synthesis, by position, before it is\n"
                                 "// limited to 16 bits; -8..13, sum 54",
                                 -8,
                                 13,
                                 54,
                                 {-4, 4, -5, -2, 0, -4, 6, 2, -2, -4, -3, 3, 0, 0, -2, 4},
                                 {-4, -3, 6, 7, 2, 2, 0, -3}};

// The dct4_analysis result for 320 zeros that the input offsets must give.
constexpr int kZeroInputNonzeros = 43;
constexpr int kZeroInputFirstNonzero = 27;

struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int free_position() { return kFreeBegin + below(kFreeEnd - kFreeBegin); }
};

Frame start_table(const OffsetTable& t, int fill) {
  Frame v{};
  for (int i = 0; i < kHeadCount; ++i) v[i] = static_cast<Word16>(t.head[i]);
  for (int i = kFreeBegin; i < kFreeEnd; ++i) v[i] = static_cast<Word16>(fill);
  for (int i = 0; i < kTailCount; ++i) v[kFreeEnd + i] = static_cast<Word16>(t.tail[i]);
  return v;
}

int table_sum(const Frame& v) {
  int s = 0;
  for (Word16 x : v) s += x;
  return s;
}

// Adds the units still missing from the table's sum at random free places.
void add_missing_units(Frame& v, const OffsetTable& t, SplitMix64& rng) {
  for (int missing = t.sum - table_sum(v); missing > 0;) {
    const int i = rng.free_position();
    if (v[i] < t.max) {
      ++v[i];
      --missing;
    }
  }
}

// A move of one unit between two free values; reports whether it was made.
struct UnitMove {
  int from = 0;
  int to = 0;
  bool apply(Frame& v, const OffsetTable& t, SplitMix64& rng) {
    from = rng.free_position();
    to = rng.free_position();
    if (from == to || v[from] <= t.min || v[to] >= t.max) return false;
    --v[from];
    ++v[to];
    return true;
  }
  void undo(Frame& v) const {
    ++v[from];
    --v[to];
  }
};

// How far dct4_analysis of zeros is from the required result: 0 when met.
int zero_input_distance(const Frame& input_offsets) {
  Frame zeros{};
  Frame out{};
  dct4_analysis_offsets(zeros, out, input_offsets);
  int distance = 0;
  int nonzeros = 0;
  for (int k = 0; k < kFrameSize; ++k) {
    const int a = std::abs(out[k]);
    if (a != 0) ++nonzeros;
    if (k < kZeroInputFirstNonzero) distance += a;
    if (a > 1) distance += a - 1;
  }
  if (out[kZeroInputFirstNonzero] == 0) ++distance;
  return distance + std::abs(nonzeros - kZeroInputNonzeros);
}

struct Signal {
  std::vector<Frame> frames;
  std::int64_t weight;
};

// Two tones of the given amplitude each.
Signal two_tone(double amplitude, double f1, double f2, double phase, int frames, std::int64_t weight) {
  Signal s{std::vector<Frame>(static_cast<std::size_t>(frames)), weight};
  for (int n = 0; n < frames * kFrameSize; ++n) {
    const double t = 2.0 * std::numbers::pi * n / kSampleRate;
    const double x = amplitude * (std::sin(f1 * t) + std::sin(f2 * t + phase));
    s.frames[static_cast<std::size_t>(n / kFrameSize)][n % kFrameSize] = static_cast<Word16>(std::lround(x));
  }
  return s;
}

std::vector<Signal> training_signals(int frames) {
  std::vector<Signal> signals;
  const double tones[][3] = {{440, 1320, 0.7}, {700, 2900, 2.1}, {250, 3700, 4.0}, {1010, 5300, 5.5}};
  for (const auto& t : tones) {
    signals.push_back(two_tone(3000, t[0], t[1], t[2], frames, 11));
    signals.push_back(two_tone(10000, t[0], t[1], t[2], frames, 1));
  }
  return signals;
}

// The analysis side's results for every frame of every signal.
struct Analyzed {
  std::vector<std::vector<Frame>> coefficients;
  std::vector<std::vector<Word16>> shifts;
};

Analyzed analyze(const std::vector<Signal>& signals, const Frame& input_offsets) {
  Analyzed a;
  for (const Signal& s : signals) {
    Frame previous{};
    Frame folded{};
    a.coefficients.emplace_back(s.frames.size());
    a.shifts.emplace_back(s.frames.size());
    for (std::size_t f = 0; f < s.frames.size(); ++f) {
      a.shifts.back()[f] = fold_and_scale(s.frames[f], previous, folded);
      dct4_analysis_offsets(folded, a.coefficients.back()[f], input_offsets);
    }
  }
  return a;
}

// Squared error of the round trip, each frame's time values (the output of
// dct4_synthesis) given by time_values(signal, frame, t).
template <typename TimeValues>
std::int64_t round_trip_error(const std::vector<Signal>& signals, const Analyzed& a, TimeValues time_values) {
  std::int64_t total = 0;
  for (std::size_t s = 0; s < signals.size(); ++s) {
    std::array<Word16, kHalfFrame> overlap{};
    Frame t{};
    Frame out{};
    std::int64_t sse = 0;
    for (std::size_t f = 0; f < signals[s].frames.size(); ++f) {
      time_values(s, f, t);
      descale_and_overlap(t, overlap, out, a.shifts[s][f]);
      if (f == 0) continue;  // completes the silence before the first frame
      for (int i = 0; i < kFrameSize; ++i) {
        const std::int64_t d = out[i] - signals[s].frames[f - 1][i];
        sse += d * d;
      }
    }
    total += sse * signals[s].weight;
  }
  return total;
}

std::int64_t round_trip_noise(const std::vector<Signal>& signals, const Analyzed& a, const Frame& first_stage_offsets,
                              const Frame& output_offsets) {
  return round_trip_error(signals, a, [&](std::size_t s, std::size_t f, Frame& t) {
    dct4_synthesis_offsets(a.coefficients[s][f], t, first_stage_offsets, output_offsets);
  });
}

// The same while only the output offsets change: dct4_synthesis ends by
// adding them and limiting to 16 bits, so its result without them is kept.
struct OutputOffsetTrials {
  const std::vector<Signal>& signals;
  const Analyzed& a;
  std::vector<std::vector<Frame>> without;

  OutputOffsetTrials(const std::vector<Signal>& sig, const Analyzed& an, const Frame& first_stage_offsets)
      : signals(sig), a(an) {
    const Frame zeros{};
    for (const auto& frames : a.coefficients) {
      without.emplace_back(frames.size());
      for (std::size_t f = 0; f < frames.size(); ++f) {
        dct4_synthesis_offsets(frames[f], without.back()[f], first_stage_offsets, zeros);
      }
    }
  }
  std::int64_t noise(const Frame& output_offsets) const {
    return round_trip_error(signals, a, [&](std::size_t s, std::size_t f, Frame& t) {
      for (int i = 0; i < kFrameSize; ++i) {
        t[i] = static_cast<Word16>(std::clamp(without[s][f][i] + output_offsets[i], -32768, 32767));
      }
    });
  }
};

struct Effort {
  int frames;
  int walk_limit;
  int input_refine;
  int first_stage_refine;
  int output_refine;
};

struct Result {
  Frame input, first_stage, output;
  std::int64_t noise;
};

bool search(std::uint64_t seed, const Effort& effort, Result& r) {
  SplitMix64 rng{seed};
  const std::vector<Signal> signals = training_signals(effort.frames);

  r.input = start_table(kInput, 1);
  add_missing_units(r.input, kInput, rng);
  r.first_stage = start_table(kFirstStage, 0);
  add_missing_units(r.first_stage, kFirstStage, rng);
  r.output = start_table(kOutput, 0);
  add_missing_units(r.output, kOutput, rng);

  // 1a. Walk to the required result for zeros.
  int distance = zero_input_distance(r.input);
  for (int step = 0; distance > 0; ++step) {
    if (step == effort.walk_limit) {
      std::fprintf(stderr, "offset_search: no zero-input result within %d moves\n", effort.walk_limit);
      return false;
    }
    UnitMove move;
    if (!move.apply(r.input, kInput, rng)) continue;
    const int d = zero_input_distance(r.input);
    if (d <= distance) {
      distance = d;
    } else {
      move.undo(r.input);
    }
  }

  // 1b. Lower the noise, keeping that result.
  Analyzed analyzed = analyze(signals, r.input);
  r.noise = round_trip_noise(signals, analyzed, r.first_stage, r.output);
  for (int step = 0; step < effort.input_refine; ++step) {
    UnitMove move;
    if (!move.apply(r.input, kInput, rng)) continue;
    if (zero_input_distance(r.input) == 0) {
      Analyzed trial = analyze(signals, r.input);
      const std::int64_t noise = round_trip_noise(signals, trial, r.first_stage, r.output);
      if (noise < r.noise) {
        r.noise = noise;
        analyzed = std::move(trial);
        continue;
      }
    }
    move.undo(r.input);
  }

  // 2. First-stage offsets: exchange a one and a zero.
  for (int step = 0; step < effort.first_stage_refine; ++step) {
    const int i = rng.free_position();
    const int j = rng.free_position();
    if (r.first_stage[i] == r.first_stage[j]) continue;
    std::swap(r.first_stage[i], r.first_stage[j]);
    const std::int64_t noise = round_trip_noise(signals, analyzed, r.first_stage, r.output);
    if (noise < r.noise) {
      r.noise = noise;
    } else {
      std::swap(r.first_stage[i], r.first_stage[j]);
    }
  }

  // 3. Output offsets: unit moves.
  const OutputOffsetTrials trials(signals, analyzed, r.first_stage);
  for (int step = 0; step < effort.output_refine; ++step) {
    UnitMove move;
    if (!move.apply(r.output, kOutput, rng)) continue;
    const std::int64_t noise = trials.noise(r.output);
    if (noise < r.noise) {
      r.noise = noise;
    } else {
      move.undo(r.output);
    }
  }
  if (round_trip_noise(signals, analyzed, r.first_stage, r.output) != r.noise) {
    std::fprintf(stderr, "offset_search: the shortcut for the output offsets went wrong\n");
    return false;
  }
  return true;
}

void print_table(const OffsetTable& t, const Frame& v) {
  std::printf("// %s.\n", t.description);
  std::printf("inline constexpr std::array<Word16, %d> %s = {\n", kFrameSize, t.name);
  for (int i = 0; i < kFrameSize; ++i) {
    std::printf("%s%d,%s", i % 16 == 0 ? "    " : "", v[i], i % 16 == 15 ? "\n" : " ");
  }
  std::printf("};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  const Effort effort{24, 200000, 300, 1500, 6000};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: offset_search [--seed N]\n");
      return 2;
    }
  }
  Result r;
  if (!search(seed, effort, r)) return 1;
  std::fprintf(stderr, "offset_search: seed %llu, weighted squared round-trip error %lld\n",
               static_cast<unsigned long long>(seed), static_cast<long long>(r.noise));
  std::printf(
      "// Generated by tools/offset_search --seed %llu; do not edit. The transform's\n"
      "// three offset tables, chosen once and fixed since: every encoder and\n"
      "// decoder uses exactly these values. Included through mlt/dct4_tables.h.\n"
      "#pragma once\n\n#include <array>\n\n#include \"basic_op/types.h\"\n\nnamespace wbmlt {\n\n",
      static_cast<unsigned long long>(seed));
  print_table(kInput, r.input);
  print_table(kFirstStage, r.first_stage);
  print_table(kOutput, r.output);
  std::printf("}  // namespace wbmlt\n");
  return 0;
}
