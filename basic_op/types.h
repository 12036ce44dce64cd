// Arithmetic types of the codec: every coded value is one of these.
#pragma once

#include <cstdint>

namespace wbmlt {

using Word16 = std::int16_t;
using Word32 = std::int32_t;
using UWord16 = std::uint16_t;
using UWord32 = std::uint32_t;

}  // namespace wbmlt
