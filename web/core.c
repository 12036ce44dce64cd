/* The WebAssembly module is the library's C API as it stands; this file only
 * pulls its header in so that the exported functions are linked. */
#include <wbmlt/wbmlt.h>
