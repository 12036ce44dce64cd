// The bit-rate check of every constructor and rate change of the API.
#pragma once

#include <stdexcept>

#include "wbmlt/codec.h"

namespace wbmlt {

// What every refusal of a bit rate says: the sentence of the API's errors,
// and the range that the command lines name after the rate they refuse.
inline constexpr const char* kBadBitRateMessage = "bit rate must be a multiple of 800 between 16000 and 32000";
inline constexpr const char* kBitRateRange = "16000 to 32000 in steps of 800";

// bit_rate itself; throws std::invalid_argument for a rate that is not valid.
inline int checked_bit_rate(int bit_rate) {
  if (!is_valid_bit_rate(bit_rate)) throw std::invalid_argument(kBadBitRateMessage);
  return bit_rate;
}

}  // namespace wbmlt
