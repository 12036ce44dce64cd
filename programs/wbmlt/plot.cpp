#include "programs/wbmlt/plot.h"

#include <fftw3.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <vector>

#include "programs/wbmlt/bitmap_font.h"
#include "programs/wbmlt/tool_error.h"

namespace wbmlt::tool {
namespace {

constexpr double kRate = 16000.0;
constexpr int kFft = 512;        // 32 ms Hann window
constexpr int kHop = 160;        // 10 ms
constexpr int kBins = kFft / 2;  // 0 .. 7968.75 Hz in steps of 31.25 Hz; one row each
constexpr double kHzPerBin = kRate / kFft;
constexpr double kRangeDb = 90.0;      // spectrogram colour scale: top - 90 dB .. top
constexpr double kDiffRangeDb = 20.0;  // difference colour scale: -20 .. +20 dB

// Layout.
constexpr int kScale = 2;  // font pixels per glyph pixel
constexpr int kTextHeight = kGlyphHeight * kScale;
constexpr int kCapHeight = 7 * kScale;  // digits and capitals, for centring labels
constexpr int kLeft = 70;
constexpr int kPlotW = 1000;
constexpr int kBarLeft = kLeft + kPlotW + 15;
constexpr int kBarWidth = 20;
constexpr int kPanelTop = 6;
constexpr int kTitleHeight = 24;
constexpr int kPanelH = kBins;
constexpr int kPanelStep = kTitleHeight + kPanelH + 10;
constexpr int kPanels = 3;
// Bottom edge of the last panel. Panels start at rows 30, 320 and 610, so this is 610 + 256 = 866.
constexpr int kAxisTop = kPanelTop + (kPanels - 1) * kPanelStep + kTitleHeight + kPanelH;
// Room for five characters beside the colour bar. Image::set drops pixels outside the picture
// without a message, so a layout that is too wide would otherwise just lose its labels.
static_assert(kBarLeft + kBarWidth + 5 + 5 * kGlyphAdvance * kScale <= kPlotWidth);
static_assert(kAxisTop + 8 + kTextHeight + 8 + kTextHeight <= kPlotHeight);  // tick labels, axis title

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};

// A dark-to-bright scale for levels and a blue-dark-orange one for the
// difference: energy the codec lost is blue, energy it added is orange.
constexpr std::array<Rgb, 6> kLevelColours = {
    {{0, 0, 4}, {40, 11, 84}, {120, 28, 109}, {203, 71, 64}, {249, 142, 9}, {252, 255, 164}}};
constexpr std::array<Rgb, 5> kDiffColours = {
    {{110, 190, 255}, {30, 80, 200}, {16, 16, 16}, {200, 80, 20}, {255, 210, 90}}};

template <std::size_t N>
Rgb colour_at(const std::array<Rgb, N>& scale, double t) {
  // Spreads t over the N - 1 gaps between colours and mixes the two neighbours. With 6 colours, t
  // = 0.5 gives 2.5: halfway between entries 2 and 3, so red 120 and 203 become 162. Capping i at
  // N - 2 lets t = 1 use the last gap with f = 1 instead of reading past the array. N must be at
  // least 2.
  t = std::clamp(t, 0.0, 1.0) * static_cast<double>(N - 1);
  const auto i = std::min(static_cast<std::size_t>(t), N - 2);
  const double f = t - static_cast<double>(i);
  const auto mix = [f](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
  };
  return {mix(scale[i].r, scale[i + 1].r), mix(scale[i].g, scale[i + 1].g), mix(scale[i].b, scale[i + 1].b)};
}

class Image {
 public:
  // Three bytes per pixel, row by row from the top; 255 makes the background white.
  Image() : pixels_(static_cast<std::size_t>(kPlotWidth) * kPlotHeight * 3, 255) {}

  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= kPlotWidth || y >= kPlotHeight) return;
    auto* p = &pixels_[(static_cast<std::size_t>(y) * kPlotWidth + static_cast<std::size_t>(x)) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }

  void fill(int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y) {
      for (int x = x0; x < x0 + w; ++x) set(x, y, c);
    }
  }

  // The one-pixel border lies just outside the w by h area, so it can be drawn after the plot
  // without covering data.
  void frame(int x0, int y0, int w, int h, Rgb c) {
    fill(x0 - 1, y0 - 1, w + 2, 1, c);
    fill(x0 - 1, y0 + h, w + 2, 1, c);
    fill(x0 - 1, y0 - 1, 1, h + 2, c);
    fill(x0 + w, y0 - 1, 1, h + 2, c);
  }

  static int text_width(const std::string& text) {
    // Takes off the gap after the last character so that centred and right-aligned labels sit
    // exactly.
    return text.empty() ? 0 : static_cast<int>(text.size()) * kGlyphAdvance * kScale - kScale;
  }

  // (x, y) is the top left corner of the text.
  void text(int x, int y, const std::string& s, Rgb c) {
    for (const char ch : s) {
      const Glyph& g = glyph_of(ch);
      for (int row = 0; row < kGlyphHeight; ++row) {
        for (int col = 0; col < kGlyphWidth; ++col) {
          // The leftmost glyph column is the highest of the kGlyphWidth bits in a row.
          if ((g.rows[static_cast<std::size_t>(row)] >> (kGlyphWidth - 1 - col) & 1) != 0) {
            fill(x + col * kScale, y + row * kScale, kScale, kScale, c);
          }
        }
      }
      x += kGlyphAdvance * kScale;
    }
  }

  [[nodiscard]] std::vector<unsigned char> png() const {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kPlotWidth;
    image.height = kPlotHeight;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (png_image_write_get_memory_size(image, size, 0, pixels_.data(), 0, nullptr) == 0) {
      throw ToolError(std::string("cannot draw the picture (") + image.message + ")");
    }
    std::vector<unsigned char> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels_.data(), 0, nullptr) == 0) {
      throw ToolError(std::string("cannot draw the picture (") + image.message + ")");
    }
    bytes.resize(size);
    return bytes;
  }

 private:
  std::vector<std::uint8_t> pixels_;
};

// The spectrogram of a signal fed in pieces of any size. Short-time spectra
// every kHop samples are summed into at most kMaxGroups groups of a power of
// two spectra each (two neighbours merge when the groups run out), so memory
// stays the same whatever the length; the columns drawn average the groups
// that fall in them, or take the nearest one when there are fewer groups than
// columns. Power per bin is in dB of full scale (a full-scale sine peaks near
// 0 dB).
class Spectrogram {
 public:
  Spectrogram()
      : in_(fftw_alloc_real(kFft)),
        out_(fftw_alloc_complex(kFft / 2 + 1)),
        plan_(fftw_plan_dft_r2c_1d(kFft, in_, out_, FFTW_ESTIMATE)) {
    for (int n = 0; n < kFft; ++n)
      window_[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kFft);
    sums_.reserve(static_cast<std::size_t>(kMaxGroups) * kBins);
  }
  Spectrogram(const Spectrogram&) = delete;
  Spectrogram& operator=(const Spectrogram&) = delete;
  ~Spectrogram() {
    fftw_destroy_plan(plan_);
    fftw_free(out_);
    fftw_free(in_);
  }

  void add(std::span<const std::int16_t> samples) {
    history_.insert(history_.end(), samples.begin(), samples.end());
    length_ += samples.size();
    // Spectrum s is centred on sample s * kHop and needs the kFft / 2 after it.
    while (next_ * kHop + kFft / 2 <= length_) spectrum();
    trim();
  }

  // After the last add: the spectra that reach past the end, the end counting as silence.
  void finish() {
    const std::uint64_t spectra = std::max<std::uint64_t>(1, (length_ + kHop - 1) / kHop);
    while (next_ < spectra) spectrum();
    history_.clear();
    // |X|^2 of a full-scale sine through the window is (32768 * kFft / 4)^2.
    const double norm = 16.0 / (static_cast<double>(kFft) * kFft * 32768.0 * 32768.0);
    const auto groups = static_cast<std::ptrdiff_t>(counts_.size());
    db_.assign(static_cast<std::size_t>(kPlotW) * kBins, 0.0);
    for (int c = 0; c < kPlotW; ++c) {
      const std::ptrdiff_t first = c * groups / kPlotW;
      const std::ptrdiff_t last = std::max(first + 1, (c + 1) * groups / kPlotW);
      double count = 0;
      for (std::ptrdiff_t g = first; g < last; ++g) count += counts_[static_cast<std::size_t>(g)];
      for (int k = 0; k < kBins; ++k) {
        double power = 0;
        for (std::ptrdiff_t g = first; g < last; ++g)
          power += sums_[static_cast<std::size_t>(g) * kBins + static_cast<std::size_t>(k)];
        db_[static_cast<std::size_t>(c) * kBins + static_cast<std::size_t>(k)] =
            10.0 * std::log10(power * norm / count + 1e-30);
      }
    }
  }

  [[nodiscard]] std::uint64_t length() const { return length_; }
  [[nodiscard]] double at(int column, int bin) const {
    return db_[static_cast<std::size_t>(column) * kBins + static_cast<std::size_t>(bin)];
  }
  [[nodiscard]] double peak() const { return *std::max_element(db_.begin(), db_.end()); }

 private:
  static constexpr std::size_t kMaxGroups = 2048;

  // Spectrum next_ from the samples kept (zeros before the start and after the end).
  void spectrum() {
    const auto start = static_cast<std::int64_t>(next_ * kHop) - kFft / 2;
    for (std::int64_t n = 0; n < kFft; ++n) {
      const std::int64_t i = start + n;
      const bool inside = i >= 0 && static_cast<std::uint64_t>(i) < length_;
      in_[n] = inside ? history_[static_cast<std::size_t>(static_cast<std::uint64_t>(i) - history_start_)] *
                            window_[static_cast<std::size_t>(n)]
                      : 0.0;
    }
    fftw_execute(plan_);
    std::uint64_t group = next_ / group_size_;
    if (group >= kMaxGroups) {
      // Merge neighbours: half as many groups, each twice as long.
      for (std::size_t g = 0; g < kMaxGroups / 2; ++g) {
        for (std::size_t k = 0; k < kBins; ++k)
          sums_[g * kBins + k] = sums_[2 * g * kBins + k] + sums_[(2 * g + 1) * kBins + k];
        counts_[g] = counts_[2 * g] + counts_[2 * g + 1];
      }
      sums_.resize(kMaxGroups / 2 * kBins);
      counts_.resize(kMaxGroups / 2);
      group_size_ *= 2;
      group = next_ / group_size_;
    }
    if (group == counts_.size()) {
      sums_.resize(sums_.size() + kBins, 0.0F);
      counts_.push_back(0);
    }
    float* sum = &sums_[static_cast<std::size_t>(group) * kBins];
    for (int k = 0; k < kBins; ++k) sum[k] += static_cast<float>(out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]);
    ++counts_[static_cast<std::size_t>(group)];
    ++next_;
  }

  // Keeps the samples from the start of the next spectrum's window on.
  void trim() {
    const std::int64_t keep_from = std::max<std::int64_t>(0, static_cast<std::int64_t>(next_ * kHop) - kFft / 2);
    const auto drop = static_cast<std::size_t>(static_cast<std::uint64_t>(keep_from) - history_start_);
    if (drop == 0) return;
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
    history_start_ += drop;
  }

  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
  std::array<double, kFft> window_{};
  std::vector<std::int16_t> history_;
  std::uint64_t history_start_ = 0;  // sample index of history_[0]
  std::uint64_t length_ = 0;
  std::uint64_t next_ = 0;  // the next spectrum
  std::uint64_t group_size_ = 1;
  std::vector<float> sums_;  // kBins power sums per group
  std::vector<std::uint32_t> counts_;
  std::vector<double> db_;  // kPlotW columns of kBins, after finish()
};

std::string format_number(double v, int decimals) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

int panel_top(int panel) { return kPanelTop + panel * kPanelStep + kTitleHeight; }

// Frequency labels at 0, 2, 4, 6 and 8 kHz, the title, the frame.
void draw_panel_frame(Image& image, int panel, const std::string& title) {
  const int top = panel_top(panel);
  image.text(kLeft + 4, top - kTitleHeight + 2, title, kBlack);
  image.text(4, top - kTitleHeight + 2, "kHz", kBlack);
  for (int khz = 0; khz <= 8; khz += 2) {
    const int y = top + kPanelH - static_cast<int>(std::lround(khz * 1000.0 / kHzPerBin));
    image.fill(kLeft - 5, y, 4, 1, kBlack);
    const std::string label = std::to_string(khz);
    image.text(kLeft - 8 - Image::text_width(label), std::clamp(y - kCapHeight / 2, top, top + kPanelH - kCapHeight),
               label, kBlack);
  }
  image.frame(kLeft, top, kPlotW, kPanelH, kBlack);
}

// A vertical colour bar with labels from low (bottom) to high (top).
template <std::size_t N>
void draw_colour_bar(Image& image, int panel, const std::array<Rgb, N>& scale, double low, double high,
                     double label_step, bool signed_labels) {
  const int top = panel_top(panel);
  for (int y = 0; y < kPanelH; ++y) {
    image.fill(kBarLeft, top + y, kBarWidth, 1, colour_at(scale, 1.0 - (y + 0.5) / kPanelH));
  }
  image.frame(kBarLeft, top, kBarWidth, kPanelH, kBlack);
  for (double v = high; v >= low - 1e-9; v -= label_step) {
    const int y = top + static_cast<int>(std::lround((high - v) / (high - low) * (kPanelH - 1)));
    image.fill(kBarLeft + kBarWidth, y, 4, 1, kBlack);
    std::string label = format_number(std::abs(v) < 0.5 ? 0.0 : v, 0);
    if (signed_labels && v > 0) label = "+" + label;
    image.text(kBarLeft + kBarWidth + 6, std::clamp(y - kCapHeight / 2, top, top + kPanelH - kCapHeight), label,
               kBlack);
  }
  image.text(kBarLeft, top - kTitleHeight + 2, "dB", kBlack);
}

void draw_time_axis(Image& image, double seconds) {
  if (seconds <= 0) return;
  constexpr std::array<double, 19> steps = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,   10,
                                            20,   30,   60,   120, 300, 600, 1200, 1800, 3600};
  double step = steps.back();
  for (const double s : steps) {
    if (seconds / s <= 10) {
      step = s;
      break;
    }
  }
  const int decimals = step < 0.1 ? 2 : step < 1 ? 1 : 0;
  for (int i = 0; i * step <= seconds + 1e-9; ++i) {
    const double t = i * step;
    const int x = kLeft + static_cast<int>(std::lround(t / seconds * kPlotW));
    for (int panel = 0; panel < kPanels; ++panel) image.fill(x, panel_top(panel) + kPanelH + 1, 1, 4, kBlack);
    const std::string label = format_number(t, decimals);
    const int w = Image::text_width(label);
    image.text(std::min(x - w / 2, kLeft + kPlotW - w), kAxisTop + 8, label, kBlack);
  }
  const std::string axis = "time (s)";
  image.text(kLeft + (kPlotW - Image::text_width(axis)) / 2, kAxisTop + 8 + kTextHeight + 8, axis, kBlack);
}

}  // namespace

class RoundtripPlot::Spectrograms {
 public:
  Spectrogram input;
  Spectrogram decoded;
};

RoundtripPlot::RoundtripPlot() : spectrograms_(std::make_unique<Spectrograms>()) {}
RoundtripPlot::~RoundtripPlot() = default;

void RoundtripPlot::add(std::span<const std::int16_t> input, std::span<const std::int16_t> decoded) {
  const std::size_t n = std::min(input.size(), decoded.size());
  spectrograms_->input.add(input.first(n));
  spectrograms_->decoded.add(decoded.first(n));
}

std::vector<unsigned char> RoundtripPlot::png(const std::string& decoded_title) {
  Spectrogram& in = spectrograms_->input;
  Spectrogram& out = spectrograms_->decoded;
  in.finish();
  out.finish();
  // The scale follows the input: its loudest bin, rounded up to 10 dB.
  const double high = std::max(-60.0, std::ceil(in.peak() / 10.0) * 10.0);
  const double low = high - kRangeDb;

  Image image;
  const auto level = [&](double db) { return (std::clamp(db, low, high) - low) / kRangeDb; };
  for (int c = 0; c < kPlotW; ++c) {
    for (int k = 0; k < kBins; ++k) {
      const int y = kPanelH - 1 - k;
      const double a = level(in.at(c, k));
      const double b = level(out.at(c, k));
      image.set(kLeft + c, panel_top(0) + y, colour_at(kLevelColours, a));
      image.set(kLeft + c, panel_top(1) + y, colour_at(kLevelColours, b));
      const double diff_db = (b - a) * kRangeDb;
      image.set(kLeft + c, panel_top(2) + y, colour_at(kDiffColours, 0.5 + diff_db / (2 * kDiffRangeDb)));
    }
  }
  draw_panel_frame(image, 0, "input");
  draw_panel_frame(image, 1, decoded_title);
  draw_panel_frame(image, 2, "difference: decoded minus input (blue: energy lost, orange: energy added)");
  draw_colour_bar(image, 0, kLevelColours, low, high, 30, false);
  draw_colour_bar(image, 1, kLevelColours, low, high, 30, false);
  draw_colour_bar(image, 2, kDiffColours, -kDiffRangeDb, kDiffRangeDb, 10, true);
  draw_time_axis(image, static_cast<double>(in.length()) / kRate);
  return image.png();
}

}  // namespace wbmlt::tool
