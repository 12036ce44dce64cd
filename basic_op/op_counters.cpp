#include "basic_op/op_counters.h"

#include <cstdio>
#include <cstdlib>

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

constexpr int kMaxFramePositions = 1024;

struct TallySummary {
  UWord32 last_total = 0;
  std::array<Word32, kMaxFramePositions> frame_peaks{};
  int frame_position = 0;
  Word32 largest_total = 0;
  // Wide enough never to wrap: a 16-bit count would turn negative after
  // eleven minutes of frames and the average with it.
  std::int64_t frame_count = 0;
  double wmops_sum = 0.0;
};
constinit thread_local TallySummary summary{};

}  // namespace

Word32 tally_total() noexcept {
  UWord32 total = 0;
  for (std::size_t i = 0; i < kNumOpSlots; ++i) {
    total += op_tally.n[i] * static_cast<UWord32>(op_tally_weights[i]);
  }
  return static_cast<Word32>(total);
}

Word32 tally_since_last() noexcept {
  const UWord32 total = static_cast<UWord32>(tally_total());
  const UWord32 increment = total - summary.last_total;
  summary.last_total = total;
  return static_cast<Word32>(increment);
}

void tally_start() noexcept {
  summary.frame_peaks.fill(0);
  summary.largest_total = 0;
  summary.frame_count = 0;
  summary.wmops_sum = 0.0;
}

void tally_clear() noexcept {
  op_tally.n.fill(0);
  summary.last_total = 0;
  summary.frame_position = 0;
}

Word32 tally_frame_peak() noexcept {
  const Word32 increment = tally_since_last();
  // Beyond the table's 1024 positions peaks are no longer recorded.
  if (summary.frame_position < kMaxFramePositions) {
    Word32& peak = summary.frame_peaks[static_cast<std::size_t>(summary.frame_position)];
    if (increment > peak) peak = increment;
    ++summary.frame_position;
  }
  return increment;
}

Word32 tally_frame_peak_at(int frame_position) noexcept {
  if (frame_position < 0 || frame_position >= kMaxFramePositions) return 0;
  return summary.frame_peaks[static_cast<std::size_t>(frame_position)];
}

void tally_frame_end() noexcept {
  const Word32 total = tally_total();
  if (total > summary.largest_total) summary.largest_total = total;
  ++summary.frame_count;
  summary.wmops_sum += static_cast<double>(total) * 0.00005;
}

void tally_report() noexcept {
  // With no frame counted the average is reported as 0.00.
  const double average = summary.frame_count != 0 ? summary.wmops_sum / static_cast<double>(summary.frame_count) : 0.0;
  std::fprintf(stderr, "  Average WMOPS=%.2f", average);
  std::fprintf(stderr, "  Max WMOPS=%.2f", static_cast<double>(summary.largest_total) * 0.00005);
  std::fprintf(stderr, "\n");
}

namespace raw {
void div_s_domain_error(const char* message, int a, int b) {
  std::printf(message, a, b);
  std::fflush(stdout);
  // A failure never ends with the success status.
  std::exit(1);
}
}  // namespace raw

}  // namespace wbmlt
