// The dump_tables tool: every designed table in its JSON export, code words
// as unsigned numbers.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "basic_op/types.h"
#include "common/code_tables.h"
#include "common/codec_params.h"
#include "mlt/dct4_tables.h"
#include "support/child_process.h"
#include "support/files.h"

namespace wbmlt {
namespace {

// Just enough JSON for the export: an object whose values are arrays of
// integers (kept as one row) or arrays of such arrays.
std::map<std::string, std::vector<std::vector<long>>> parse_export(const std::string& text) {
  std::map<std::string, std::vector<std::vector<long>>> result;
  std::size_t i = 0;
  // Skips white space and returns the next character without consuming it. At the end of the text
  // it throws, so a truncated export ends the test with an exception instead of a read past the
  // string.
  const auto peek = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) throw std::runtime_error("unexpected end");
    return text[i];
  };
  const auto expect = [&](char c) {
    if (peek() != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(i));
    ++i;
  };
  const auto row = [&] {
    std::vector<long> values;
    expect('[');
    for (;;) {
      // Called only to move i past white space: stol sees a slice of 24 characters, and a long
      // indent in front of the number could fill it.
      peek();
      std::size_t used = 0;
      values.push_back(std::stol(text.substr(i, 24), &used));
      i += used;
      if (peek() == ']') break;
      expect(',');
    }
    ++i;
    return values;
  };
  expect('{');
  for (;;) {
    expect('"');
    const std::size_t end = text.find('"', i);
    const std::string key = text.substr(i, end - i);
    i = end + 1;
    expect(':');
    auto& rows = result[key];
    // An array of arrays shows itself only after its first bracket is consumed. If a number
    // follows instead, i goes back to start and row() reads the bracket again: [1,2] becomes the
    // one row {1,2}, [[1],[2]] two rows.
    const std::size_t start = i;
    expect('[');
    if (peek() == '[') {
      for (;;) {
        rows.push_back(row());
        if (peek() == ']') break;
        expect(',');
      }
      ++i;
    } else {
      i = start;
      rows.push_back(row());
    }
    if (peek() == '}') break;
    expect(',');
  }
  return result;
}

TEST(DumpTables, ExportHoldsEveryTableWithUnsignedCodeWords) {
  const support::ChildResult run = support::run_child(support::build_path("tools/dump_tables"), {});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto tables = parse_export(run.out);
  ASSERT_EQ(tables.count("power_diff_lengths"), 1u);
  ASSERT_EQ(tables.count("power_diff_words"), 1u);
  ASSERT_EQ(tables.count("vector_lengths"), 1u);
  ASSERT_EQ(tables.count("vector_words"), 1u);
  const auto& pdl = tables.at("power_diff_lengths");
  const auto& pdw = tables.at("power_diff_words");
  // These sizes are asserted, not just expected, because the loops below index into the rows.
  ASSERT_EQ(pdl.size(), 14u);
  ASSERT_EQ(pdw.size(), 14u);
  for (int r = 0; r < kNumRegions; ++r) {
    ASSERT_EQ(pdl[r].size(), 24u);
    ASSERT_EQ(pdw[r].size(), 24u);
    for (int s = 0; s < 24; ++s) {
      EXPECT_EQ(pdl[r][s], power_diff_code_lengths[r][s]);
      // The cast gives the form of the export: a word with its top bit set, say -1, is written as
      // 65535 and would not equal the signed entry.
      EXPECT_EQ(pdw[r][s], static_cast<UWord16>(power_diff_code_words[r][s]));
    }
  }
  // Row 0 is also held to literal values, so that a change made to table and export alike is still
  // seen.
  EXPECT_EQ(pdl[0], std::vector<long>(24, 99));
  EXPECT_EQ(pdw[0], std::vector<long>(24, 0));
  const auto& vl = tables.at("vector_lengths");
  const auto& vw = tables.at("vector_words");
  ASSERT_EQ(vl.size(), 7u);
  ASSERT_EQ(vw.size(), 7u);
  for (int c = 0; c < kNumCodedCategories; ++c) {
    ASSERT_EQ(vl[c].size(), static_cast<std::size_t>(kVectorIndices[c]));
    ASSERT_EQ(vw[c].size(), static_cast<std::size_t>(kVectorIndices[c]));
    for (int v = 0; v < kVectorIndices[c]; ++v) {
      EXPECT_EQ(vl[c][v], vector_code_lengths[c][v]);
      EXPECT_EQ(vw[c][v], static_cast<UWord16>(vector_code_words[c][v]));
    }
  }
  // One word known to have its top bit set, so that the unsigned form is really put to the test.
  EXPECT_GT(vw[3][605], 32767);
  struct Offsets {
    const char* key;
    const std::array<Word16, kFrameSize>& table;
  };
  for (const Offsets& o : {Offsets{"analysis_input_offsets", analysis_input_offsets},
                           Offsets{"synthesis_first_stage_offsets", synthesis_first_stage_offsets},
                           Offsets{"synthesis_output_offsets", synthesis_output_offsets}}) {
    SCOPED_TRACE(o.key);
    ASSERT_EQ(tables.count(o.key), 1u);
    ASSERT_EQ(tables.at(o.key).size(), 1u);
    EXPECT_EQ(tables.at(o.key)[0], std::vector<long>(o.table.begin(), o.table.end()));
  }
  // Four code tables and three offset tables; a table added to the export fails here until it is
  // checked above.
  EXPECT_EQ(tables.size(), 7u);
}

}  // namespace
}  // namespace wbmlt
