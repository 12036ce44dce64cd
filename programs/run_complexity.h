// The complexity report: encodes and decodes a PCM file frame by frame and
// reports, for the encoder and for the decoder separately, the average and
// the largest WMOPS of a frame from the operation counters.
#pragma once

#include <ostream>
#include <span>

namespace wbmlt {

// args is argv: program name, SYNTAX, BIT_RATE, INPUT.pcm. The two report
// lines go to standard error in the counters' report format, everything else
// (a summary line, or one error message) to out. Returns the exit status: 1
// for a bad command line, an unreadable or empty input, or a build without
// operation counting.
int run_complexity(std::span<const char* const> args, std::ostream& out);

}  // namespace wbmlt
