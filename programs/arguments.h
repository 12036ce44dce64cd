// Command-line handling shared by encode and decode: argument checks, file
// opening, the banner.
#pragma once

#include <cstdio>
#include <optional>
#include <ostream>
#include <span>

#include "basic_op/types.h"
#include "programs/output_file.h"

namespace wbmlt {

enum class Program { encode, decode };

struct ProgramArguments {
  Word16 syntax = 0;
  Word16 bit_rate = 0;
  Word16 number_of_bits_per_frame = 0;
  const char* input_name = nullptr;
  const char* output_name = nullptr;
  std::FILE* input = nullptr;
  OutputFile output;
};

// A numeric argument: leading white space, one optional sign, then decimal
// digits to the end of the text. Anything else, or a value beyond the range of
// int, gives nothing, so that the syntax and bit-rate checks refuse it with
// their usual messages instead of working with a value the user never wrote.
[[nodiscard]] std::optional<int> parse_number(const char* text) noexcept;

// args is argv (program name first). Checks the syntax, opens the input and
// checks that it can be read, checks the bit rate, then opens the output, so
// that a bad bit rate or input never creates or truncates the output file; an
// output that is the input is refused. On success prints the banner and
// returns 0; otherwise prints one message, closes what it opened and returns
// the exit status 1.
[[nodiscard]] int read_arguments(Program program, std::span<const char* const> args, ProgramArguments& arguments,
                                 std::ostream& out);

// Ends a frame loop: reports a read error on the input (the end of the file
// and a trailing partial frame are normal ends), a failed write, or a failed
// close of the output, closes both files and returns the exit status. Only a
// run without any of those errors puts its output in place of a previous file.
[[nodiscard]] int finish_frame_loop(ProgramArguments& arguments, bool write_ok, std::ostream& out);

}  // namespace wbmlt
