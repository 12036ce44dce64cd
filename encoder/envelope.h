// Region powers and envelope coding.
#pragma once

#include <array>
#include <span>

#include "basic_op/path.h"
#include "basic_op/types.h"
#include "common/codec_params.h"

namespace wbmlt {

// The envelope fields as the frame carries them: region 0's power in its
// 5-bit field, then the power_diff_code word of each of regions 1..13. Code
// words are right-aligned and read as unsigned.
struct EnvelopeCode {
  std::array<Word16, kNumRegions> lengths;
  std::array<Word16, kNumRegions> words;
};

// Fills the envelope's fields and the 14 indices (as the decoder will
// reconstruct them); returns the envelope bits (39..190). The fast path
// works in plain arithmetic and adds the operators' counts in bulk.
Word16 measure_envelope(ConstFrameSpan coefficients, Word16 scale_shift, EnvelopeCode& envelope,
                        std::span<Word16, kNumRegions> region_power_index, Path path = Path::fast);

// The coding half of measure_envelope, for indices within what the frame
// carries (region 0 at -6..24, the others at -15..24, none more than 11 above
// its predecessor): a region more than 12 below its predecessor is raised to
// 12 below, as the decoder will rebuild it. Returns the envelope bits.
Word16 code_envelope(std::span<Word16, kNumRegions> region_power_index, EnvelopeCode& envelope);

}  // namespace wbmlt
