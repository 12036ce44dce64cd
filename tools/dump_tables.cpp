// dump_tables: every designed table as one JSON object on standard output,
// for reviewers and for other implementations: code lengths and code words
// (as unsigned numbers) of both code families, and the offset tables of the
// transform.
#include <array>
#include <cstddef>
#include <iostream>
#include <ostream>
#include <span>

#include "basic_op/types.h"
#include "common/code_tables.h"
#include "mlt/dct4_tables.h"

namespace wbmlt {
namespace {

// Writes the tables straight to the stream as text, with no JSON library, so the punctuation is
// right only if the helpers run in the order write_tables_json calls them. Each table helper
// writes its key and brackets and passes its rows to write_row, which turns each entry into a long
// through the given converter.
template <typename T, typename Convert>
void write_row(std::ostream& out, std::span<const T> row, Convert convert) {
  out << '[';
  for (std::size_t i = 0; i < row.size(); ++i) out << (i ? "," : "") << convert(row[i]);
  out << ']';
}

long as_signed(Word16 v) { return v; }
// The cast comes before the widening to long, so a code word with its top bit set prints as
// positive: -1 becomes 65535.
long as_unsigned(Word16 v) { return static_cast<UWord16>(v); }

void write_tables_json(std::ostream& out) {
  const auto power_diff = [&](const char* key, const auto& table, auto convert) {
    out << "  \"" << key << "\": [\n";
    for (std::size_t r = 0; r < table.size(); ++r) {
      out << "    ";
      write_row<Word16>(out, table[r], convert);
      out << (r + 1 < table.size() ? ",\n" : "\n");
    }
    // The comma is unconditional, so another member must follow.
    out << "  ],\n";
  };
  const auto vector = [&](const char* key, const auto& table, auto convert) {
    out << "  \"" << key << "\": [\n";
    for (int c = 0; c < kNumCodedCategories; ++c) {
      out << "    ";
      // The row's length comes from kVectorIndices, not from the table.
      write_row<Word16>(out,
                        std::span<const Word16>(table[static_cast<std::size_t>(c)],
                                                static_cast<std::size_t>(kVectorIndices[static_cast<std::size_t>(c)])),
                        convert);
      out << (c + 1 < kNumCodedCategories ? ",\n" : "\n");
    }
    // No comma or newline here: the caller or the next offsets call supplies the separator.
    out << "  ]";
  };
  out << "{\n";
  power_diff("power_diff_lengths", power_diff_code_lengths, as_signed);
  power_diff("power_diff_words", power_diff_code_words, as_unsigned);
  vector("vector_lengths", vector_code_lengths, as_signed);
  out << ",\n";
  vector("vector_words", vector_code_words, as_unsigned);
  const auto offsets = [&](const char* key, const std::array<Word16, kFrameSize>& table) {
    out << ",\n  \"" << key << "\": ";
    // Word16 is spelled out because deduction does not look through the array's conversion to a
    // span.
    write_row<Word16>(out, table, as_signed);
  };
  offsets("analysis_input_offsets", analysis_input_offsets);
  offsets("synthesis_first_stage_offsets", synthesis_first_stage_offsets);
  offsets("synthesis_output_offsets", synthesis_output_offsets);
  out << "\n}\n";
}

}  // namespace
}  // namespace wbmlt

int main() {
  wbmlt::write_tables_json(std::cout);
  return std::cout.good() ? 0 : 1;
}
