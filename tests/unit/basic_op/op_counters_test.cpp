// Operation counters: wrapping totals, increments, per-position peaks, the
// report line, and counters that belong to their thread.
#include "basic_op/op_counters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "basic_op/basic_op.h"

namespace wbmlt {
namespace {

std::size_t slot(Op op) { return static_cast<std::size_t>(op); }

std::string report() {
  ::testing::internal::CaptureStderr();
  tally_report();
  return ::testing::internal::GetCapturedStderr();
}

class OpCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kCountOps) GTEST_SKIP() << "built without operation counting";
    tally_start();
    tally_clear();
  }
  void TearDown() override { tally_clear(); }
};

TEST_F(OpCounters, TotalWrapsModulo2To32) {
  op_tally.n[slot(Op::norm_l)] = 0x10000000u;  // weight 30: 30 x 2^28 = 0x1E0000000
  op_tally.n[slot(Op::add)] = 5;
  EXPECT_EQ(tally_total(), static_cast<Word32>(0xE0000005u));

  // A counter wraps like the total.
  op_tally.n[slot(Op::add)] = 0xFFFFFFFFu;
  static_cast<void>(add(1, 1));
  EXPECT_EQ(op_tally.n[slot(Op::add)], 0u);
  EXPECT_EQ(tally_total(), static_cast<Word32>(0xE0000000u));
}

TEST_F(OpCounters, SinceLastGivesTheIncrementAcrossAWrap) {
  static_cast<void>(L_add(1, 2));     // 2
  static_cast<void>(L_add(3, 4));     // 2
  static_cast<void>(norm_l(77));      // 30
  static_cast<void>(L_mac(0, 1, 1));  // 1
  move16();                           // 1
  EXPECT_EQ(tally_since_last(), 36);
  EXPECT_EQ(tally_since_last(), 0);

  op_tally.n[slot(Op::move32)] = 0x7FFFFFE9u;  // weight 2: the total is now 2^32 - 10
  EXPECT_EQ(tally_total(), -10);
  static_cast<void>(tally_since_last());
  for (int i = 0; i < 10; ++i) move32();  // the total passes 2^32
  EXPECT_EQ(tally_total(), 10);
  EXPECT_EQ(tally_since_last(), 20);
}

TEST_F(OpCounters, FramePeakKeepsTheLargestIncrementPerPosition) {
  // Past the 1024 recorded positions the increments are still returned, but
  // no peak is stored.
  for (int position = 0; position < 1030; ++position) {
    for (int i = 0; i <= position; ++i) move16();
    ASSERT_EQ(tally_frame_peak(), position + 1);
  }
  EXPECT_EQ(tally_frame_peak_at(0), 1);
  EXPECT_EQ(tally_frame_peak_at(1023), 1024);
  EXPECT_EQ(tally_frame_peak_at(1024), 0);
  EXPECT_EQ(tally_frame_peak_at(-1), 0);

  // A second pass from position 0 raises a peak only where it is exceeded.
  tally_clear();
  const int second_pass[] = {0, 100, 2};
  for (const int n : second_pass) {
    for (int i = 0; i < n; ++i) move16();
    static_cast<void>(tally_frame_peak());
  }
  EXPECT_EQ(tally_frame_peak_at(0), 1);
  EXPECT_EQ(tally_frame_peak_at(1), 100);
  EXPECT_EQ(tally_frame_peak_at(2), 3);

  tally_start();
  EXPECT_EQ(tally_frame_peak_at(1), 0);
}

TEST_F(OpCounters, ReportGivesAverageAndLargestFrame) {
  // Weighted totals of 20000, 60000 and 40000 per 20 ms frame are 1, 3 and
  // 2 million operations per second.
  for (const int pairs : {10000, 30000, 20000}) {
    tally_clear();
    for (int i = 0; i < pairs; ++i) move32();
    tally_frame_end();
  }
  EXPECT_EQ(report(), "  Average WMOPS=2.00  Max WMOPS=3.00\n");

  // The frame count does not wrap after 32767 frames.
  tally_start();
  tally_clear();
  op_tally.n[slot(Op::move32)] = 10000;
  for (int frame = 0; frame < 40000; ++frame) tally_frame_end();
  EXPECT_EQ(report(), "  Average WMOPS=1.00  Max WMOPS=1.00\n");
}

// Needs no counts: it holds with counting off too.
TEST(OpCountersReport, NoFramesGivesZeros) {
  tally_start();
  EXPECT_EQ(report(), "  Average WMOPS=0.00  Max WMOPS=0.00\n");
}

TEST_F(OpCounters, EachThreadHasItsOwnCountersAndFlags) {
  move16();
  Overflow = 1;
  Word32 totals[2] = {-1, -1};
  int overflow_seen[2] = {-1, -1};
  auto work = [&](int t, int n) {
    for (int i = 0; i < n; ++i) static_cast<void>(L_add(i, 1));  // weight 2
    overflow_seen[t] = Overflow;
    totals[t] = tally_total();
  };
  std::thread a(work, 0, 1000);
  std::thread b(work, 1, 3000);
  a.join();
  b.join();
  EXPECT_EQ(totals[0], 2000);
  EXPECT_EQ(totals[1], 6000);
  EXPECT_EQ(overflow_seen[0], 0);
  EXPECT_EQ(overflow_seen[1], 0);
  EXPECT_EQ(tally_total(), 1);
  EXPECT_EQ(Overflow, 1);
  Overflow = 0;
}

}  // namespace
}  // namespace wbmlt
