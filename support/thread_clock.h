// The calling thread's CPU time, for measurements that must not count the
// time a busy machine keeps the thread off its core.
#pragma once

#include <time.h>

namespace wbmlt::support {

inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace wbmlt::support
