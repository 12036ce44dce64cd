// The decode program: bitstream file in, PCM file out.
#pragma once

#include <ostream>
#include <span>

namespace wbmlt {

// args is argv; messages and the banner go to out. Returns the exit status.
int run_decode(std::span<const char* const> args, std::ostream& out);

}  // namespace wbmlt
