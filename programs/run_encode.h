// The encode program: PCM file in, bitstream file out.
#pragma once

#include <ostream>
#include <span>

namespace wbmlt {

// args is argv; messages and the banner go to out, standard output, or to
// err, standard error, when standard output is one of the program's files
// (read_arguments says when). Returns the exit status.
int run_encode(std::span<const char* const> args, std::ostream& out, std::ostream& err);

}  // namespace wbmlt
