// The round trip as a picture: the input's and the decoded audio's
// spectrograms (0 to 8 kHz, dB colour scale, time in seconds) one above the
// other, and below them the difference of the two in dB.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace wbmlt::tool {

inline constexpr int kPlotWidth = 1200;
inline constexpr int kPlotHeight = 920;

// input and decoded are time-aligned 16 kHz audio. decoded_title labels the
// middle panel. Writes an 8-bit RGB PNG of kPlotWidth x kPlotHeight pixels;
// throws ToolError when it cannot.
void write_spectrogram_png(const std::string& path, std::span<const std::int16_t> input,
                           std::span<const std::int16_t> decoded, const std::string& decoded_title);

}  // namespace wbmlt::tool
