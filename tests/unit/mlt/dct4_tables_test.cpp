/*
 * Checks the transform's constant tables entry by entry against floating-point formulas from the
 * test support, so a mistyped constant fails with its position. Core matrices and rotation tables
 * must equal the rounded formula, windows the truncated one. Each formula value must also keep a
 * distance from the point where its rounding or truncation would flip, so that a tiny
 * floating-point difference cannot change the expected integer. The offset tables are compared
 * with no formula; their range, sum and end values are pinned instead.
 */
#include "mlt/dct4_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "common/codec_params.h"
#include "support/mlt_formulas.h"

namespace wbmlt {
namespace {

namespace f = support;

// Distance of x from the nearest half-integer (where rounding would be fragile).
double distance_from_half(double x) { return std::fabs(x - std::floor(x) - 0.5); }
// Distance of x from the nearest integer (where truncation would be fragile).
double distance_from_integer(double x) { return std::fabs(x - std::round(x)); }

TEST(TransformTables, CoreMatricesFollowTheirFormula) {
  struct Case {
    const char* name;
    const std::array<std::array<Word16, 10>, 10>& matrix;
    double scale;
  };
  for (const Case& c : {Case{"analysis", analysis_core_matrix, f::kAnalysisCoreScale},
                        Case{"synthesis", synthesis_core_matrix, f::kSynthesisCoreScale}}) {
    for (int i = 0; i < 10; ++i) {
      for (int k = 0; k < 10; ++k) {
        const double exact = f::core_entry(c.scale, i, k);
        EXPECT_EQ(c.matrix[i][k], std::lround(exact)) << c.name << " M[" << i << "][" << k << "]";
        // A value such as 12.4999 lies 0.0001 from the half and fails here: a slightly different
        // cosine could round it to 13 instead of 12.
        EXPECT_GT(distance_from_half(exact), 0.0002) << c.name << " M[" << i << "][" << k << "]";
      }
    }
  }
}

TEST(TransformTables, RotationTablesFollowTheirFormula) {
  struct Case {
    const char* name;
    const RotationTables& tables;
    double scale;
  };
  for (const Case& c : {Case{"analysis", analysis_rotation_tables, f::analysis_rotation_scale()},
                        Case{"synthesis", synthesis_rotation_tables, f::kSynthesisRotationScale}}) {
    // Table length of the current stage; it doubles after each table, so the order of the list
    // matters: 20, 40, 80, 160, 320.
    int n = 20;
    for (std::span<const Word16> table : c.tables) {
      // Must stop the test on a mismatch, because the loop below indexes n entries without a
      // further check.
      ASSERT_EQ(std::ssize(table), n) << c.name << ": the list runs N = 20, 40, ..., 320";
      for (int j = 0; j < n / 2; ++j) {
        const double cosine = f::rotation_cos(c.scale, n, j);
        const double sine = f::rotation_sin(c.scale, n, j);
        // Each pair holds the cosine and then the negated sine: for N = 20, pair 3 is entries 6
        // and 7.
        EXPECT_EQ(table[2 * j], std::lround(cosine)) << c.name << " N=" << n << " pair " << j;
        EXPECT_EQ(table[2 * j + 1], -std::lround(sine)) << c.name << " N=" << n << " pair " << j;
        EXPECT_GT(distance_from_half(cosine), 0.0002) << c.name << " N=" << n << " pair " << j;
        EXPECT_GT(distance_from_half(sine), 0.0002) << c.name << " N=" << n << " pair " << j;
      }
      n *= 2;
    }
  }
}

TEST(TransformTables, WindowsFollowTheirFormula) {
  struct Case {
    const char* name;
    const std::array<Word16, kFrameSize>& window;
    double peak;
    // Literal end values do not depend on the formula, so they still catch a change made to
    // formula and table alike.
    std::array<Word16, 4> first;
    std::array<Word16, 3> last;
  };
  for (const Case& c :
       {Case{"analysis", analysis_window, f::kAnalysisWindowPeak, {44, 134, 224, 314}, {18316, 18317, 18317}},
        Case{"synthesis", synthesis_window, f::kSynthesisWindowPeak, {44, 133, 222, 310}, {18094, 18095, 18095}}}) {
    for (int n = 0; n < kFrameSize; ++n) {
      const double exact = f::window_entry(c.peak, n);
      EXPECT_EQ(c.window[n], static_cast<Word16>(std::floor(exact))) << c.name << " window[" << n << "]";
      // Truncation flips at integers, not at halves: 44.000004 gives 44 but 43.999996 gives 43, so
      // values this close are refused.
      EXPECT_GT(distance_from_integer(exact), 1e-5) << c.name << " window[" << n << "]";
    }
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), c.window.begin())) << c.name;
    EXPECT_TRUE(std::equal(c.last.begin(), c.last.end(), c.window.end() - 3)) << c.name;
  }
}

TEST(TransformTables, OffsetTablesKeepTheirStatedProperties) {
  struct Case {
    const char* name;
    const std::array<Word16, kFrameSize>& table;
    int min, max, sum;  // for the 0/1 table the sum is the number of ones
    std::vector<int> first16, last8;
  };
  const Case cases[] = {
      {"analysis_input_offsets",
       analysis_input_offsets,
       -5,
       6,
       359,
       {1, 1, 3, 1, 4, 1, 3, -2, 4, 3, 4, 1, 3, 0, 2, -3},
       {5, 2, 2, 0, 0, 0, 0, -4}},
      {"synthesis_first_stage_offsets",
       synthesis_first_stage_offsets,
       0,
       1,
       172,
       {1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1},
       {1, 0, 1, 0, 0, 0, 1, 0}},
      {"synthesis_output_offsets",
       synthesis_output_offsets,
       -8,
       13,
       54,
       {-4, 4, -5, -2, 0, -4, 6, 2, -2, -4, -3, 3, 0, 0, -2, 4},
       {-4, -3, 6, 7, 2, 2, 0, -3}},
  };
  for (const Case& c : cases) {
    // The messages below give at most a position, so the trace adds which table failed.
    SCOPED_TRACE(c.name);
    for (int i = 0; i < kFrameSize; ++i) {
      EXPECT_GE(c.table[i], c.min) << "at " << i;
      EXPECT_LE(c.table[i], c.max) << "at " << i;
    }
    // The sum also covers the entries between the first 16 and the last 8, which are otherwise
    // held only to the range.
    EXPECT_EQ(std::accumulate(c.table.begin(), c.table.end(), 0), c.sum);
    EXPECT_EQ(std::vector<int>(c.table.begin(), c.table.begin() + 16), c.first16);
    EXPECT_EQ(std::vector<int>(c.table.end() - 8, c.table.end()), c.last8);
  }
}

}  // namespace
}  // namespace wbmlt
