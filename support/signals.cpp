#include "support/signals.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "support/random.h"

namespace wbmlt::support {
namespace {

// Quarter-wave sine table: kQuarterSine[k] = round(32768 sin(k/4096 * pi/2)),
// limited to 32767. Built at compile time from a Taylor series in Q30 integer
// arithmetic, which gives the rounded values exactly.
constexpr int kQuarter = 4096;

consteval std::array<std::int16_t, kQuarter + 1> make_quarter_sine() {
  std::array<std::int16_t, kQuarter + 1> table{};
  constexpr std::int64_t kPiQ30 = 3373259426;  // pi * 2^30
  for (int k = 0; k <= kQuarter; ++k) {
    const std::int64_t x = k * kPiQ30 / (2 * kQuarter);
    const std::int64_t x2 = (x * x) >> 30;
    std::int64_t term = x;
    std::int64_t sum = x;
    for (int n = 1; n <= 8; ++n) {
      term = -((term * x2) >> 30) / ((2 * n) * (2 * n + 1));
      sum += term;
    }
    const std::int64_t q15 = (sum + (1 << 14)) >> 15;
    table[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(std::min<std::int64_t>(q15, 32767));
  }
  return table;
}

constexpr auto kQuarterSine = make_quarter_sine();
static_assert(kQuarterSine[0] == 0);
static_assert(kQuarterSine[1] == 13);
static_assert(kQuarterSine[kQuarter / 4] == 12540);  // sin(pi/8) = 0.38268
static_assert(kQuarterSine[kQuarter / 2] == 23170);  // sin(pi/4) = 0.70711
static_assert(kQuarterSine[kQuarter] == 32767);

std::int16_t clamp16(std::int64_t v) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767)); }

using Samples = std::span<std::int16_t>;

// s x amplitude / 32767, rounded: a sine of amplitude A peaks at exactly A.
std::int64_t scale(std::int16_t s, int amplitude) {
  const std::int64_t p = std::int64_t{s} * amplitude;
  return (p >= 0 ? p + 16383 : p - 16383) / 32767;
}

void fill_tone(Samples out, int freq_hz, int amplitude) {
  const std::uint32_t step = phase_step(std::int64_t{freq_hz} * 1000);
  std::uint32_t phase = 0;
  for (auto& s : out) {
    s = clamp16(scale(sine_q15(phase), amplitude));
    phase += step;
  }
}

void fill_noise(Samples out, std::uint32_t seed, int amplitude) {
  Xorshift32 rng{seed == 0 ? 1u : seed};
  for (auto& s : out) s = clamp16(rng.uniform(amplitude));
}

void fill_two_tone(Samples out) {
  const std::uint32_t step_a = phase_step(440'000);
  const std::uint32_t step_b = phase_step(3'150'000);
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  for (auto& s : out) {
    s = clamp16(scale(sine_q15(a), 10000) + scale(sine_q15(b), 10000));
    a += step_a;
    b += step_b;
  }
}

// Linear sweep from 50 Hz to 7950 Hz over 4 s, then again from 50 Hz.
void fill_sweep(Samples out) {
  constexpr int kPeriod = 4 * kSignalSampleRate;
  std::uint32_t phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t t = static_cast<std::int64_t>(i % kPeriod);
    phase += phase_step(50'000 + 7'900'000 * t / kPeriod);
    out[i] = clamp16(scale(sine_q15(phase), 12000));
  }
}

void fill_square(Samples out, int period) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int>(i % static_cast<std::size_t>(period)) < period / 2 ? 32767 : -32768;
  }
}

void fill_alternating(Samples out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 32767 : -32768;
}

void fill_constant(Samples out, std::int16_t value) { std::fill(out.begin(), out.end(), value); }

// One full-scale impulse at sample 1000.
void fill_impulse(Samples out) {
  fill_constant(out, 0);
  if (out.size() > 1000) out[1000] = 32767;
}

// Full-scale impulses of alternating sign every 397 samples, from sample 0.
void fill_impulses(Samples out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = i % 397 != 0 ? 0 : (i / 397) % 2 == 0 ? 32767 : -32768;
  }
}

// ---------------------------------------------------------------------------
// Speech-like signal: a 4 s cycle of voiced passages (harmonics of a moving
// pitch shaped by three formants, in syllables), a fricative and a plosive
// noise burst, silences, a passage driven into full-scale clipping and a
// quiet passage.

enum class Kind { silence, voiced, fricative, burst };

struct Segment {
  int begin;  // sample within the cycle
  int end;
  Kind kind;
  int level;                                 // RMS of a voiced passage, peak of a noise burst
  std::array<int, 3> pitch_millihertz = {};  // at the start, middle and end
  std::array<int, 3> formants_hz = {};
  int syllables = 1;
};

constexpr int kSpeechCycle = 4 * kSignalSampleRate;

constexpr std::array<Segment, 9> kSpeech = {{
    {0, 3200, Kind::silence, 0},
    {3200, 22400, Kind::voiced, 4000, {110'000, 170'000, 120'000}, {700, 1200, 2600}, 3},
    {22400, 25600, Kind::fricative, 3000},
    {25600, 28800, Kind::silence, 0},
    {28800, 44800, Kind::voiced, 3000, {220'000, 260'000, 200'000}, {300, 2300, 3000}, 2},
    {44800, 46400, Kind::burst, 12000},
    {46400, 52800, Kind::voiced, 40000, {150'000, 140'000, 160'000}, {600, 1000, 2500}, 1},
    {52800, 60800, Kind::voiced, 100, {130'000, 115'000, 100'000}, {500, 1500, 2500}, 2},
    {60800, 64000, Kind::silence, 0},
}};

consteval bool segments_tile_the_cycle() {
  int at = 0;
  for (const Segment& s : kSpeech) {
    if (s.begin != at || s.end <= s.begin) return false;
    at = s.end;
  }
  return at == kSpeechCycle;
}
static_assert(segments_tile_the_cycle());

// Syllable envelope in Q12: a rise over the first eighth of each syllable, a
// fall over its last quarter.
std::int64_t syllable_envelope(int pos, int length, int syllables) {
  const int syllable = length / syllables;
  const int p = std::min(pos, syllable * syllables - 1) % syllable;
  const int rise = syllable / 8;
  const int fall = syllable / 4;
  if (p < rise) return 4096LL * p / rise;
  if (p >= syllable - fall) return 4096LL * (syllable - p) / fall;
  return 4096;
}

// Relative amplitude of a harmonic at f_hz: a falling spectral tilt plus
// three triangular formant peaks.
std::int64_t harmonic_weight(int f_hz, const std::array<int, 3>& formants) {
  constexpr std::array<int, 3> kPeak = {1024, 640, 320};
  constexpr std::array<int, 3> kHalfWidth = {300, 400, 500};
  std::int64_t w = 256 * 400 / (f_hz + 400);
  for (std::size_t j = 0; j < formants.size(); ++j) {
    const int d = f_hz > formants[j] ? f_hz - formants[j] : formants[j] - f_hz;
    if (d < kHalfWidth[j]) w += std::int64_t{kPeak[j]} * (kHalfWidth[j] - d) / kHalfWidth[j];
  }
  return w;
}

std::int64_t isqrt(std::int64_t v) {
  std::int64_t r = 0;
  for (std::int64_t bit = std::int64_t{1} << 62; bit != 0; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

std::int64_t pitch_at(const Segment& s, int pos, int length) {
  const int half = length / 2;
  const auto& p = s.pitch_millihertz;
  if (pos < half) return p[0] + std::int64_t{p[1] - p[0]} * pos / half;
  return p[1] + std::int64_t{p[2] - p[1]} * (pos - half) / (length - half);
}

void fill_speech_like(Samples out) {
  constexpr int kTopHz = 7000;
  std::uint32_t phase = 0;
  Xorshift32 rng{0x5EEDu};
  std::int32_t previous_noise = 0;
  std::size_t segment = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int t = static_cast<int>(i % kSpeechCycle);
    if (t == 0) segment = 0;
    while (t >= kSpeech[segment].end) ++segment;
    const Segment& s = kSpeech[segment];
    const int pos = t - s.begin;
    const int length = s.end - s.begin;
    // The noise source runs on every sample, so each sample depends only on
    // the samples before it.
    const std::int32_t noise = rng.uniform(16384);
    const std::int32_t high_passed = (noise - previous_noise) / 2;
    previous_noise = noise;

    std::int64_t v = 0;
    switch (s.kind) {
      case Kind::silence:
        break;
      case Kind::voiced: {
        const std::int64_t pitch = pitch_at(s, pos, length);
        phase += phase_step(pitch);
        // Harmonic k starts k(k-1)/64 of a turn late, which keeps the peaks
        // of the sum near a fixed multiple of its RMS value.
        std::int64_t sum = 0;
        std::int64_t power = 0;
        for (std::uint32_t k = 1; k * pitch < kTopHz * 1000LL; ++k) {
          const std::int64_t w = harmonic_weight(static_cast<int>(k * pitch / 1000), s.formants_hz);
          sum += w * sine_q15(k * phase + k * (k - 1) * (1u << 26));
          power += w * w;
        }
        const std::int64_t rms = std::max<std::int64_t>(isqrt(power / 2), 1);
        v = (sum >> 15) * s.level / rms * syllable_envelope(pos, length, s.syllables) >> 12;
        break;
      }
      case Kind::fricative:
        v = std::int64_t{high_passed} * s.level / 16384 * syllable_envelope(pos, length, 1) >> 12;
        break;
      case Kind::burst:
        v = std::int64_t{noise} * s.level / 16384 * (4096LL * (length - pos) / length) >> 12;
        break;
    }
    out[i] = clamp16(v);
  }
}

// ---------------------------------------------------------------------------

struct NamedSignal {
  std::string_view name;
  void (*fill)(Samples);
};

// Frozen: golden tests depend on every entry. Append, never change.
constexpr std::array<NamedSignal, 19> kSignals = {{
    {"silence", [](Samples o) { fill_constant(o, 0); }},
    {"dc_max", [](Samples o) { fill_constant(o, 32767); }},
    {"dc_min", [](Samples o) { fill_constant(o, -32768); }},
    {"alternating", fill_alternating},
    {"square_400hz", [](Samples o) { fill_square(o, 40); }},
    {"impulse", fill_impulse},
    {"impulses", fill_impulses},
    {"sine_100hz", [](Samples o) { fill_tone(o, 100, 16384); }},
    {"sine_1khz", [](Samples o) { fill_tone(o, 1000, 16384); }},
    {"sine_1khz_full", [](Samples o) { fill_tone(o, 1000, 32767); }},
    {"sine_1khz_quiet", [](Samples o) { fill_tone(o, 1000, 64); }},
    {"sine_3khz", [](Samples o) { fill_tone(o, 3000, 16384); }},
    {"sine_7khz", [](Samples o) { fill_tone(o, 7000, 8192); }},
    {"two_tone", fill_two_tone},
    {"sweep", fill_sweep},
    {"noise", [](Samples o) { fill_noise(o, 1, 8192); }},
    {"noise_full", [](Samples o) { fill_noise(o, 2, 32768); }},
    {"noise_quiet", [](Samples o) { fill_noise(o, 3, 32); }},
    {"speech_like", fill_speech_like},
}};

constexpr auto kNames = [] {
  std::array<std::string_view, kSignals.size()> names{};
  for (std::size_t i = 0; i < kSignals.size(); ++i) names[i] = kSignals[i].name;
  return names;
}();

}  // namespace

std::int16_t sine_q15(std::uint32_t phase) {
  const std::uint32_t quadrant = phase >> 30;
  const auto k = static_cast<std::size_t>((phase >> 18) & (kQuarter - 1));
  switch (quadrant) {
    case 0:
      return kQuarterSine[k];
    case 1:
      return kQuarterSine[kQuarter - k];
    case 2:
      return static_cast<std::int16_t>(-kQuarterSine[k]);
    default:
      return static_cast<std::int16_t>(-kQuarterSine[kQuarter - k]);
  }
}

std::uint32_t phase_step(std::int64_t freq_millihertz) {
  constexpr std::uint64_t kMilliRate = 1000ULL * kSignalSampleRate;
  const auto f = static_cast<std::uint64_t>(freq_millihertz);
  return static_cast<std::uint32_t>(((f << 32) + kMilliRate / 2) / kMilliRate);
}

std::vector<std::int16_t> white_noise(std::uint32_t seed, int amplitude, int samples) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(samples, 0)));
  fill_noise(out, seed, std::max(amplitude, 0));
  return out;
}

std::vector<std::int16_t> tone(int freq_hz, int amplitude, int samples) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(std::max(samples, 0)));
  fill_tone(out, freq_hz, std::clamp(amplitude, 0, 32767));
  return out;
}

std::span<const std::string_view> test_signal_names() { return kNames; }

std::vector<std::int16_t> make_signal(std::string_view name, int samples) {
  if (samples < 0) throw std::invalid_argument("negative signal length");
  for (const NamedSignal& s : kSignals) {
    if (s.name == name) {
      std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
      s.fill(out);
      return out;
    }
  }
  throw std::invalid_argument("unknown test signal: " + std::string(name));
}

}  // namespace wbmlt::support
