// The wbmlt command line: encode, decode, roundtrip, info.
#pragma once

#include <ostream>
#include <span>

namespace wbmlt::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a file could not be read, written or decoded
inline constexpr int kExitUsage = 2;    // a bad command line

// args is argv (program name first). Reports go to out; messages, warnings
// and the help for a bad command line to err.
[[nodiscard]] int run_wbmlt(std::span<const char* const> args, std::ostream& out, std::ostream& err);

}  // namespace wbmlt::tool
