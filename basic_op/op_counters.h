// Operation counters: every basic operator and counting call adds one to its
// slot; the weighted total per frame gives the codec's complexity in WMOPS.
//
// Counting is on unless WBMLT_COUNT_OPS is defined to 0 (the CMake option of
// the same name). The counts never influence a coded bit or a decoded sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "basic_op/types.h"

#ifndef WBMLT_COUNT_OPS
#define WBMLT_COUNT_OPS 1
#endif

namespace wbmlt {

inline constexpr bool kCountOps = WBMLT_COUNT_OPS != 0;

// The 45 counter slots, in slot order.
enum class Op : std::uint8_t {
  add,
  sub,
  abs_s,
  shl,
  shr,
  extract_h,
  extract_l,
  mult,
  L_mult,
  negate,
  round,
  L_mac,
  L_msu,
  L_macNs,
  L_msuNs,
  L_add,
  L_sub,
  L_add_c,
  L_sub_c,
  L_negate,
  L_shl,
  L_shr,
  mult_r,
  shr_r,
  reserved24,
  mac_r,
  msu_r,
  L_deposit_h,
  L_deposit_l,
  L_shr_r,
  reserved30,
  L_abs,
  L_sat,
  norm_s,
  div_s,
  norm_l,
  move16,
  move32,
  logic16,
  logic32,
  test,
  L_mult0,
  L_ushl,
  L_ushr,
  L_mac0,
  kCount
};

inline constexpr std::size_t kNumOpSlots = static_cast<std::size_t>(Op::kCount);
static_assert(kNumOpSlots == 45);

// Weight of each slot, indexed like Op.
inline constexpr std::array<Word32, kNumOpSlots> op_tally_weights = {1,  1,  1, 1, 1, 1, 1,  1, 1, 1,  // add .. negate
                                                                     1,  1,  1, 1, 1, 2, 2,  2, 2,  // round .. L_sub_c
                                                                     2,  2,  2, 2, 2, 2, 2,  2,     // L_negate .. msu_r
                                                                     2,  2,  3, 3, 3, 4, 15,  // L_deposit_h .. norm_s
                                                                     18, 30, 1, 2, 1, 2, 2,  1, 1,  // div_s .. L_ushl
                                                                     1,  1};                        // L_ushr, L_mac0
static_assert(op_tally_weights[static_cast<std::size_t>(Op::L_add)] == 2);
static_assert(op_tally_weights[static_cast<std::size_t>(Op::norm_l)] == 30);
static_assert(op_tally_weights[static_cast<std::size_t>(Op::test)] == 2);
static_assert(op_tally_weights[static_cast<std::size_t>(Op::L_mac0)] == 1);

// The counters of the calling thread. They wrap around modulo 2^32 (an hour
// of audio is billions of operations); unsigned arithmetic keeps that defined.
struct OpTally {
  std::array<UWord32, kNumOpSlots> n{};
};
inline constinit thread_local OpTally op_tally{};

inline void count(Op op) noexcept {
  if constexpr (kCountOps) ++op_tally.n[static_cast<std::size_t>(op)];
}

// n counts at once, for a fast path that computes what n calls of op would
// and must count like them.
inline void count(Op op, UWord32 n) noexcept {
  if constexpr (kCountOps) op_tally.n[static_cast<std::size_t>(op)] += n;
}

// A number that a fast path gathers on its way (how many values were not 0,
// how many words it loaded, ...) and turns into operation counts at its
// end. In a build without counting it stays 0 and costs nothing.
class PathCount {
 public:
  constexpr PathCount& operator+=(UWord32 n) noexcept {
    if constexpr (kCountOps) value_ += n;
    return *this;
  }
  constexpr PathCount& operator++() noexcept { return *this += 1; }
  constexpr operator UWord32() const noexcept { return kCountOps ? value_ : 0; }

 private:
  UWord32 value_ = 0;
};

// Counting calls for data moves, comparisons and logical operations that the
// codec writes without a basic operator.
inline void move16() noexcept { count(Op::move16); }
inline void move32() noexcept { count(Op::move32); }
inline void test() noexcept { count(Op::test); }
inline void logic16() noexcept { count(Op::logic16); }
inline void logic32() noexcept { count(Op::logic32); }

// Bookkeeping (op_counters.cpp). All state is per thread.
Word32 tally_total() noexcept;                            // weighted sum, wrapping 32-bit
Word32 tally_since_last() noexcept;                       // increment since the previous call
void tally_start() noexcept;                              // clears peaks, largest total, frame count, WMOPS sum
void tally_clear() noexcept;                              // clears the counters, last total, frame position
Word32 tally_frame_peak() noexcept;                       // records the increment at the frame position
Word32 tally_frame_peak_at(int frame_position) noexcept;  // the peak recorded there, 0 outside
void tally_frame_end() noexcept;                          // accumulates the frame's total into the summary
void tally_report() noexcept;                             // "  Average WMOPS=%.2f  Max WMOPS=%.2f\n" on stderr

}  // namespace wbmlt
