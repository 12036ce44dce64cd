// Deterministic test signals: 16 kHz mono 16-bit samples made with integer
// arithmetic only, so that every machine and every build makes the same
// samples. Golden tests are built on them, so a signal in the list never
// changes once it is there: add a new name instead.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace wbmlt::support {

inline constexpr int kSignalSampleRate = 16000;

// The names make_signal knows, in a fixed order.
std::span<const std::string_view> test_signal_names();

// The first `samples` samples of the named signal. Sample i never depends on
// `samples`: a shorter signal is a prefix of a longer one. Throws
// std::invalid_argument for an unknown name or a negative length.
std::vector<std::int16_t> make_signal(std::string_view name, int samples);

// Building blocks, for signals a test wants with its own parameters.

// sin(2 pi phase / 2^32) in Q15 (a full turn is 2^32), from a 16384-point table.
std::int16_t sine_q15(std::uint32_t phase);

// Phase step per sample of a tone of freq_millihertz / 1000 Hz.
std::uint32_t phase_step(std::int64_t freq_millihertz);

// Uniform white noise in -amplitude..amplitude (limited to the 16-bit range),
// from a xorshift generator started at seed (0 is taken as 1).
std::vector<std::int16_t> white_noise(std::uint32_t seed, int amplitude, int samples);

// A sine of freq_hz at the given peak amplitude (0..32767), starting at phase 0.
std::vector<std::int16_t> tone(int freq_hz, int amplitude, int samples);

}  // namespace wbmlt::support
