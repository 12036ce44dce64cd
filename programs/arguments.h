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
  // Where the banner and the messages go (see read_arguments).
  std::ostream* messages = nullptr;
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
// The banner and the messages go to out, standard output, as a rule. When
// standard output is a file of the program, text there would land in the
// data or in the file being read ("decode 0 in.bit /dev/stdout 24000 > x",
// "decode 0 in.bit out.raw 24000 >> in.bit"): it is the input or the output
// and holds data (a regular file, a pipe; /dev/null and a terminal hold
// none), or the output is a name of it (/dev/stdout, /dev/fd/1), or it is
// closed (a file opened later would take its number). They then go to err,
// standard error, unless that is closed or is the input or the output and
// holds data too, and else nowhere. The usage message, with no file named,
// always goes to out.
[[nodiscard]] int read_arguments(Program program, std::span<const char* const> args, ProgramArguments& arguments,
                                 std::ostream& out, std::ostream& err);

// Ends a frame loop: reports a read error on the input (the end of the file
// and a trailing partial frame are normal ends), a failed write, or a failed
// close of the output, closes both files and returns the exit status. Only a
// run without any of those errors puts its output in place of a previous file.
// Messages go where read_arguments chose.
[[nodiscard]] int finish_frame_loop(ProgramArguments& arguments, bool write_ok);

}  // namespace wbmlt
