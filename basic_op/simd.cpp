#include "basic_op/simd.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace wbmlt {
namespace {

bool processor_has(SimdTarget target) noexcept {
  switch (target) {
    case SimdTarget::portable:
      return true;
    case SimdTarget::avx2:
#if WBMLT_HAVE_AVX2
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

// The best available target, or the one WBMLT_SIMD names if available.
SimdTarget first_target() noexcept {
  SimdTarget best = SimdTarget::portable;
  for (SimdTarget t : kSimdTargets) {
    if (simd_target_available(t)) best = t;
  }
  if (const char* wanted = std::getenv("WBMLT_SIMD")) {
    for (SimdTarget t : kSimdTargets) {
      if (std::strcmp(wanted, simd_target_name(t)) == 0 && simd_target_available(t)) return t;
    }
  }
  return best;
}

// -1 until the first look; then the target in use. Threads that look first
// at the same time find the same target, so the race is harmless.
std::atomic<int> current_target{-1};

}  // namespace

const char* simd_target_name(SimdTarget target) noexcept {
  switch (target) {
    case SimdTarget::portable:
      return "portable";
    case SimdTarget::avx2:
      return "avx2";
  }
  return "unknown";
}

bool simd_target_available(SimdTarget target) noexcept { return processor_has(target); }

SimdTarget simd_target() noexcept {
  int target = current_target.load(std::memory_order_relaxed);
  if (target < 0) {
    target = static_cast<int>(first_target());
    current_target.store(target, std::memory_order_relaxed);
  }
  return static_cast<SimdTarget>(target);
}

bool set_simd_target(SimdTarget target) noexcept {
  if (!simd_target_available(target)) return false;
  current_target.store(static_cast<int>(target), std::memory_order_relaxed);
  return true;
}

}  // namespace wbmlt
