// Which instruction set the fast paths run on. Every fast path is plain C++
// (integer arithmetic that the compiler may vectorize for its target), and
// on x86-64 the same code is compiled a second time for processors with
// AVX2, BMI2 and FMA (the x86-64-v3 level); integer arithmetic gives the
// same results whatever instructions compute it, so both give the same bits,
// samples, Overflow and counts. The codec picks the best set the processor
// has at its first frame; WBMLT_SIMD=portable in the environment, or
// set_simd_target, chooses the portable code instead (for tests and
// measurements).
#pragma once

#include <array>
#include <utility>

namespace wbmlt {

// WBMLT_HAVE_AVX2: the AVX2 copies are compiled in (x86-64 with gcc or clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define WBMLT_HAVE_AVX2 1
#else
#define WBMLT_HAVE_AVX2 0
#endif

// portable: the build's own target (plain x86-64 has SSE2). avx2: x86-64-v3.
enum class SimdTarget : int { portable = 0, avx2 = 1 };
inline constexpr std::array<SimdTarget, 2> kSimdTargets = {SimdTarget::portable, SimdTarget::avx2};

// "portable", "avx2".
const char* simd_target_name(SimdTarget target) noexcept;

// Whether this build has the target's code and this processor runs it.
bool simd_target_available(SimdTarget target) noexcept;

// The target the fast paths use now.
SimdTarget simd_target() noexcept;

// Makes every thread's fast paths use target from now on, if it is
// available; returns whether it is.
bool set_simd_target(SimdTarget target) noexcept;

// run_fast<f>(args...) calls the fast path f on the target in use: on
// x86-64 through a copy of f, with everything it calls inlined, compiled for
// AVX2.
#if WBMLT_HAVE_AVX2
template <auto f, typename... Args>
[[gnu::target("avx2,bmi,bmi2,fma,lzcnt,popcnt,f16c,movbe"), gnu::flatten]] inline auto run_avx2(Args&&... args) {
  return f(std::forward<Args>(args)...);
}
#endif

// run_fast_with<portable, avx2>(args...) is the same for a fast path with a
// form of its own for each target (both giving the same results).
template <auto portable, auto avx2, typename... Args>
inline auto run_fast_with(Args&&... args) {
#if WBMLT_HAVE_AVX2
  if (simd_target() == SimdTarget::avx2) return run_avx2<avx2>(std::forward<Args>(args)...);
#endif
  return portable(std::forward<Args>(args)...);
}

template <auto f, typename... Args>
inline auto run_fast(Args&&... args) {
  return run_fast_with<f, f>(std::forward<Args>(args)...);
}

}  // namespace wbmlt
