// The round trip as a picture: the input's and the decoded audio's
// spectrograms (0 to 8 kHz, dB colour scale, time in seconds) one above the
// other, and below them the difference of the two in dB. The audio is taken
// in pieces as it streams; memory does not grow with its length.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace wbmlt::tool {

inline constexpr int kPlotWidth = 1200;
inline constexpr int kPlotHeight = 920;

class RoundtripPlot {
 public:
  RoundtripPlot();
  RoundtripPlot(const RoundtripPlot&) = delete;
  RoundtripPlot& operator=(const RoundtripPlot&) = delete;
  ~RoundtripPlot();

  // Time-aligned 16 kHz input and decoded audio; the shorter length counts.
  void add(std::span<const std::int16_t> input, std::span<const std::int16_t> decoded);
  // After the last add: an 8-bit RGB PNG of kPlotWidth x kPlotHeight pixels;
  // decoded_title labels the middle panel. Throws ToolError.
  [[nodiscard]] std::vector<unsigned char> png(const std::string& decoded_title);

 private:
  class Spectrograms;
  std::unique_ptr<Spectrograms> spectrograms_;
};

}  // namespace wbmlt::tool
