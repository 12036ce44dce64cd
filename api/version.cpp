/*
 * Gives callers the version text that a macro fixes at build time.
 */
#include "wbmlt/codec.h"

namespace wbmlt {

std::string_view version() noexcept { return WBMLT_VERSION_STRING; }

}  // namespace wbmlt
