// Basic operators: a table of edge cases (result, flags, counts), dense sweeps
// against a plain 64-bit reference written from the operator definitions, and
// the two domain errors of div_s.
#include "basic_op/basic_op.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/random.h"

namespace wbmlt {
namespace {

using ll = long long;

// ---------------------------------------------------------------------------
// Edge-case table.

constexpr int any = -1;   // as a flag before the call: run with the flag 0 and 1
// Both markers are -1, which no real flag value in the table takes. The column decides the
// meaning: before the call it reads as any, after the call as same.
constexpr int same = -1;  // as a flag after the call: expected unchanged
// Works as "no slot" because the counting check compares it with indices below kNumOpSlots and
// must match none of them.
constexpr Op kNoSlot = Op::kCount;

// One row of the table. run is a plain function pointer, so the operands are constants inside a
// captureless lambda. want is 64 bits wide so that signed results and unsigned ones such as
// 0xFFFFFFFF fit in the same column unchanged.
struct Case {
  const char* call;
  ll (*run)();
  Op slot;  // the one slot the call counts in, kNoSlot for none
  int overflow_before;
  int carry_before;
  ll want;
  int overflow_after;
  int carry_after;
};

// Expands to the first three fields of a Case. args brings its own parentheses, which keep its
// commas inside one macro argument: OP(add, (32767, 1)) gives the text "add(32767, 1)", a lambda
// that calls it, and Op::add.
#define OP(name, args) #name #args, [] { return static_cast<ll>(name args); }, Op::name
// The same three fields for an operator that must leave every counter alone.
#define UNCOUNTED(name, args) #name #args, [] { return static_cast<ll>(name args); }, kNoSlot

constexpr ll kMin32L = -2147483648LL;
constexpr ll kMax32L = 2147483647LL;
// These widen to the positive values 2147483648 and 4294967295 in the want column, which is what
// the unsigned operators' results widen to as well.
constexpr UWord32 kTop = 0x80000000u;
constexpr UWord32 kAll = 0xFFFFFFFFu;

// The columns after the call are Overflow before, Carry before, result, Overflow after, Carry
// after. Example: L_mac(-1, -32768, -32768) doubles 2^30 to 2^31, which saturates to 0x7FFFFFFF
// and sets Overflow; adding -1 gives 0x7FFFFFFE, and the flag stays 1. In the subtractions with
// borrow, a Carry of 0 takes one more off: L_sub_c(5, 3) is 1 with Carry 0 and 2 with Carry 1.
const Case kCases[] = {
    // saturate clears Overflow whenever the value fits, and counts nothing.
    {UNCOUNTED(saturate, (40000)), any, any, 32767, 1, same},
    {UNCOUNTED(saturate, (-40000)), any, any, -32768, 1, same},
    {UNCOUNTED(saturate, (-32768)), any, any, -32768, 0, same},

    {OP(add, (32767, 1)), any, any, 32767, 1, same},
    {OP(add, (1, 2)), any, any, 3, 0, same},
    {OP(add, (-32768, -1)), any, any, -32768, 1, same},
    {OP(sub, (-32768, 1)), any, any, -32768, 1, same},
    {OP(sub, (0, -32768)), any, any, 32767, 1, same},
    {OP(sub, (3, 5)), any, any, -2, 0, same},

    {OP(abs_s, (-32768)), any, any, 32767, same, same},
    {OP(abs_s, (-5)), any, any, 5, same, same},
    {OP(negate, (-32768)), any, any, 32767, same, same},
    {OP(negate, (32767)), any, any, -32767, same, same},
    {OP(L_abs, (kMin32)), any, any, kMax32L, same, same},
    {OP(L_abs, (-7)), any, any, 7, same, same},
    {OP(L_negate, (kMin32)), any, any, kMax32L, same, same},
    {OP(L_negate, (kMax32)), any, any, -kMax32L, same, same},

    {OP(shl, (1, 14)), any, any, 16384, same, same},
    {OP(shl, (1, 15)), any, any, 32767, 1, same},
    {OP(shl, (-1, 15)), any, any, -32768, same, same},
    {OP(shl, (-16384, 1)), any, any, -32768, same, same},
    {OP(shl, (-16385, 1)), any, any, -32768, 1, same},
    {OP(shl, (16384, 1)), any, any, 32767, 1, same},
    {OP(shl, (0, 100)), any, any, 0, same, same},
    {OP(shl, (0, 32767)), any, any, 0, same, same},
    {OP(shl, (-3, 16)), any, any, -32768, 1, same},
    {OP(shl, (1, 31)), any, any, 32767, 1, same},
    {OP(shl, (1, 32)), any, any, 32767, 1, same},
    {OP(shl, (1, 40)), any, any, 32767, 1, same},
    {OP(shl, (-1, 32767)), any, any, -32768, 1, same},
    {OP(shl, (3, -1)), any, any, 1, same, same},
    {OP(shl, (5, -40)), any, any, 0, same, same},
    {OP(shl, (-5, -32768)), any, any, -1, same, same},

    {OP(shr, (-3, 1)), any, any, -2, same, same},
    {OP(shr, (5, 15)), any, any, 0, same, same},
    {OP(shr, (-5, 15)), any, any, -1, same, same},
    {OP(shr, (-7, 40)), any, any, -1, same, same},
    {OP(shr, (32767, 32767)), any, any, 0, same, same},
    {OP(shr, (1, -14)), any, any, 16384, same, same},
    {OP(shr, (1, -15)), any, any, 32767, 1, same},
    {OP(shr, (-1, -15)), any, any, -32768, same, same},
    {OP(shr, (7, -32768)), any, any, 32767, 1, same},
    {OP(shr, (0, -32768)), any, any, 0, same, same},

    {OP(shr_r, (3, 1)), any, any, 2, same, same},
    {OP(shr_r, (-3, 1)), any, any, -1, same, same},
    {OP(shr_r, (-32768, 16)), any, any, 0, same, same},
    {OP(shr_r, (-1, 16)), any, any, 0, same, same},
    {OP(shr_r, (32767, 16)), any, any, 0, same, same},
    {OP(shr_r, (-32768, 32767)), any, any, 0, same, same},
    {OP(shr_r, (-32768, 15)), any, any, -1, same, same},
    {OP(shr_r, (-1, 15)), any, any, 0, same, same},
    {OP(shr_r, (16384, 15)), any, any, 1, same, same},
    {OP(shr_r, (5, -2)), any, any, 20, same, same},
    {OP(shr_r, (1, -15)), any, any, 32767, 1, same},
    {OP(shr_r, (-32768, -32768)), any, any, -32768, 1, same},

    {OP(mult, (-1, 1)), any, any, -1, 0, same},
    {OP(mult, (16384, 16384)), any, any, 8192, 0, same},
    {OP(mult, (-32768, 32767)), any, any, -32767, 0, same},
    {OP(mult, (-32768, -32768)), any, any, 32767, 1, same},
    {OP(mult_r, (-32768, -32768)), any, any, 32767, 1, same},
    {OP(mult_r, (1, 16384)), any, any, 1, 0, same},
    {OP(mult_r, (-1, 16384)), any, any, 0, 0, same},
    {OP(L_mult, (-32768, -32768)), any, any, kMax32L, 1, same},
    {OP(L_mult, (-32768, 32767)), any, any, -2147418112LL, same, same},
    {OP(L_mult0, (-32768, -32768)), any, any, 0x40000000, same, same},
    {OP(L_mult0, (-32768, 32767)), any, any, -1073709056LL, same, same},

    {OP(extract_h, (kMin32)), any, any, -32768, same, same},
    {OP(extract_h, (0x0001FFFF)), any, any, 1, same, same},
    {OP(extract_h, (-1)), any, any, -1, same, same},
    {OP(extract_l, (0x00018000)), any, any, -32768, same, same},
    {OP(extract_l, (0x12347FFF)), any, any, 32767, same, same},
    {OP(L_deposit_h, (-32768)), any, any, kMin32L, same, same},
    {OP(L_deposit_h, (1)), any, any, 65536, same, same},
    {OP(L_deposit_l, (-32768)), any, any, -32768, same, same},

    {OP(round, (0x00018000)), any, any, 2, same, same},
    {OP(round, (0x7FFF8000)), any, any, 32767, 1, same},
    {OP(round, (-0x8000)), any, any, 0, same, same},
    {OP(round, (-0x8001)), any, any, -1, same, same},
    {OP(round, (kMin32)), any, any, -32768, same, same},

    {OP(L_add, (kMax32, 1)), any, any, kMax32L, 1, same},
    {OP(L_add, (1, 2)), any, any, 3, same, same},
    {OP(L_add, (kMin32, -1)), any, any, kMin32L, 1, same},
    {OP(L_add, (kMin32, kMax32)), any, any, -1, same, same},
    {OP(L_sub, (kMin32, 1)), any, any, kMin32L, 1, same},
    {OP(L_sub, (0, kMin32)), any, any, kMax32L, 1, same},
    {OP(L_sub, (-1, kMin32)), any, any, kMax32L, same, same},

    // Multiply-accumulate: the flag of the inner product survives the sum.
    {OP(L_mac, (0, -32768, -32768)), any, any, kMax32L, 1, same},
    {OP(L_mac, (-1, -32768, -32768)), any, any, 0x7FFFFFFE, 1, same},
    {OP(L_mac, (kMin32, 1, -1)), any, any, kMin32L, 1, same},
    {OP(L_mac, (1, 2, 3)), any, any, 13, same, same},
    {OP(L_msu, (0, -32768, -32768)), any, any, -kMax32L, 1, same},
    {OP(L_msu, (kMin32, 1, 1)), any, any, kMin32L, 1, same},
    {OP(L_msu, (10, 2, 3)), any, any, -2, same, same},
    {OP(L_mac0, (kMax32, 1, 1)), any, any, kMax32L, 1, same},
    {OP(L_mac0, (0, -32768, -32768)), any, any, 0x40000000, same, same},
    {OP(mac_r, (0, 16384, 16384)), any, any, 8192, same, same},
    {OP(mac_r, (0x7FFF0000, 32767, 32767)), any, any, 32767, 1, same},
    {OP(mac_r, (-0x8002, 1, 1)), any, any, 0, same, same},
    {OP(msu_r, (0x8000, 1, 1)), any, any, 0, same, same},
    {OP(msu_r, (kMin32, 1, 1)), any, any, -32768, 1, same},
    {OP(L_macNs, (0, 1, 1)), any, 0, 2, 0, 0},
    {OP(L_macNs, (0, 1, 1)), any, 1, 3, 0, 0},
    {OP(L_macNs, (kMax32, 1, 1)), any, 0, -2147483647LL, 1, 0},
    {OP(L_msuNs, (5, 1, 1)), any, 0, 2, 0, 1},
    {OP(L_msuNs, (5, 1, 1)), any, 1, 3, 0, 1},

    // Addition with carry: one row per branch of the carry rule.
    {OP(L_add_c, (-1, -1)), any, 0, -2, 0, 1},
    {OP(L_add_c, (0, 0)), any, 1, 1, 0, 0},
    {OP(L_add_c, (kMax32, 1)), any, 0, kMin32L, 1, 0},
    {OP(L_add_c, (kMin32, -1)), any, 0, kMax32L, 1, 1},
    {OP(L_add_c, (5, -3)), any, 0, 2, 0, 1},
    {OP(L_add_c, (3, -5)), any, 0, -2, 0, 0},
    {OP(L_add_c, (0x7FFFFFFE, 1)), any, 1, kMin32L, 1, 0},
    {OP(L_add_c, (-1, 0)), any, 1, 0, 0, 1},
    {OP(L_add_c, (-1, -1)), any, 1, -1, 0, 1},

    // Subtraction with borrow.
    {OP(L_sub_c, (5, 3)), any, 0, 1, 0, 1},
    {OP(L_sub_c, (5, 3)), any, 1, 2, 0, 1},
    {OP(L_sub_c, (3, 5)), any, 1, -2, 0, 0},
    {OP(L_sub_c, (1, kMin32)), any, 1, -2147483647LL, 1, 0},
    {OP(L_sub_c, (0, kMin32)), any, 1, kMin32L, same, 0},
    {OP(L_sub_c, (kMax32, -5)), any, 0, kMin32L + 3, 1, 0},
    {OP(L_sub_c, (kMin32, 1)), any, 0, kMax32L - 1, 1, 1},
    {OP(L_sub_c, (-1, -3)), any, 0, 1, 0, 1},
    {OP(L_sub_c, (3, 5)), any, 0, -3, same, 0},
    {OP(L_sub_c, (0, 0)), any, 0, -1, same, 0},
    {OP(L_sub_c, (0, kMin32)), any, 0, kMax32L, 1, 0},

    {OP(L_sat, (123)), 1, 0, kMax32L, 0, 0},
    {OP(L_sat, (kMin32)), 1, 0, kMax32L, 0, 0},
    {OP(L_sat, (kMax32)), 1, 1, kMin32L, 0, 0},
    {OP(L_sat, (123)), 0, any, 123, 0, same},

    {OP(L_shl, (0x40000000, 1)), any, any, kMax32L, 1, same},
    {OP(L_shl, (-0x40000000, 1)), any, any, kMin32L, same, same},
    {OP(L_shl, (-0x40000001, 1)), any, any, kMin32L, 1, same},
    {OP(L_shl, (-1, 31)), any, any, kMin32L, same, same},
    {OP(L_shl, (1, 30)), any, any, 0x40000000, same, same},
    {OP(L_shl, (1, 31)), any, any, kMax32L, 1, same},
    {OP(L_shl, (-1, 32)), any, any, kMin32L, 1, same},
    {OP(L_shl, (1, 40)), any, any, kMax32L, 1, same},
    {OP(L_shl, (kMin32, 1)), any, any, kMin32L, 1, same},
    {OP(L_shl, (0, 32767)), any, any, 0, same, same},
    {OP(L_shl, (kMin32, 0)), any, any, kMin32L, same, same},
    {OP(L_shl, (-5, -40)), any, any, -1, same, same},
    {OP(L_shl, (5, -32768)), any, any, 0, same, same},

    {OP(L_shr, (-1, 40)), any, any, -1, same, same},
    {OP(L_shr, (-5, 1)), any, any, -3, same, same},
    {OP(L_shr, (kMin32, 30)), any, any, -2, same, same},
    {OP(L_shr, (kMin32, 31)), any, any, -1, same, same},
    {OP(L_shr, (kMax32, 31)), any, any, 0, same, same},
    {OP(L_shr, (kMin32, 32767)), any, any, -1, same, same},
    {OP(L_shr, (1, -31)), any, any, kMax32L, 1, same},
    {OP(L_shr, (-1, -31)), any, any, kMin32L, same, same},
    {OP(L_shr, (3, -32768)), any, any, kMax32L, 1, same},

    {OP(L_shr_r, (3, 1)), any, any, 2, same, same},
    {OP(L_shr_r, (-3, 1)), any, any, -1, same, same},
    {OP(L_shr_r, (0x40000000, 31)), any, any, 1, same, same},
    {OP(L_shr_r, (kMax32, 31)), any, any, 1, same, same},
    {OP(L_shr_r, (-1, 31)), any, any, 0, same, same},
    {OP(L_shr_r, (kMin32, 31)), any, any, -1, same, same},
    {OP(L_shr_r, (kMin32, 32)), any, any, 0, same, same},
    {OP(L_shr_r, (-1, 32)), any, any, 0, same, same},
    {OP(L_shr_r, (kMax32, 32767)), any, any, 0, same, same},
    {OP(L_shr_r, (1, -31)), any, any, kMax32L, 1, same},

    {OP(L_ushr, (kTop, 31)), any, any, 1, same, same},
    {OP(L_ushr, (kAll, 31)), any, any, 1, same, same},
    {OP(L_ushr, (kAll, 32)), any, any, 0, same, same},
    {OP(L_ushr, (kAll, 40)), any, any, 0, same, same},
    {OP(L_ushr, (kAll, 32767)), any, any, 0, same, same},
    {OP(L_ushr, (1, -31)), any, any, kTop, same, same},
    {OP(L_ushr, (1, -32)), any, any, kAll, 1, same},
    {OP(L_ushr, (1, -40)), any, any, kAll, 1, same},
    {OP(L_ushr, (1, -32768)), any, any, kAll, 1, same},

    {OP(L_ushl, (0x40000000u, 1)), any, any, kTop, same, same},
    {OP(L_ushl, (kTop, 1)), any, any, kAll, 1, same},
    {OP(L_ushl, (1, 31)), any, any, kTop, same, same},
    {OP(L_ushl, (1, 32)), any, any, kAll, 1, same},
    {OP(L_ushl, (0, 5)), any, any, 0, same, same},
    {OP(L_ushl, (0, 32767)), any, any, 0, same, same},
    {OP(L_ushl, (kAll, 0)), any, any, kAll, same, same},
    {OP(L_ushl, (kAll, -31)), any, any, 1, same, same},
    {OP(L_ushl, (kAll, -40)), any, any, 0, same, same},
    {OP(L_ushl, (kAll, -32768)), any, any, 0, same, same},

    {OP(norm_s, (0)), any, any, 0, same, same},
    {OP(norm_s, (-1)), any, any, 15, same, same},
    {OP(norm_s, (1)), any, any, 14, same, same},
    {OP(norm_s, (-2)), any, any, 14, same, same},
    {OP(norm_s, (0x3FFF)), any, any, 1, same, same},
    {OP(norm_s, (16384)), any, any, 0, same, same},
    {OP(norm_s, (-16384)), any, any, 1, same, same},
    {OP(norm_s, (-16385)), any, any, 0, same, same},
    {OP(norm_s, (-32768)), any, any, 0, same, same},
    {OP(norm_l, (0)), any, any, 0, same, same},
    {OP(norm_l, (1)), any, any, 30, same, same},
    {OP(norm_l, (-1)), any, any, 31, same, same},
    {OP(norm_l, (kMin32)), any, any, 0, same, same},
    {OP(norm_l, (kMax32)), any, any, 0, same, same},
    {OP(norm_l, (-0x40000000)), any, any, 1, same, same},
    {OP(norm_l, (-0x40000001)), any, any, 0, same, same},

    // div_s clears Overflow only through a set quotient bit.
    {OP(div_s, (1, 2)), any, any, 16384, 0, same},
    {OP(div_s, (1, 3)), any, any, 10922, 0, same},
    {OP(div_s, (2, 3)), any, any, 21845, 0, same},
    {OP(div_s, (1, 32767)), any, any, 1, 0, same},
    {OP(div_s, (32766, 32767)), any, any, 32766, 0, same},
    {OP(div_s, (5, 5)), any, any, 32767, same, same},
    {OP(div_s, (0, 7)), any, any, 0, same, same},
    {OP(div_s, (0, 0x7FFF)), any, any, 0, same, same},
};

#undef OP
#undef UNCOUNTED

// A row with any in both flag columns therefore runs four times, and one with two fixed flags runs
// once.
std::vector<int> flag_values(int before) {
  if (before == any) return {0, 1};
  return {before};
}

// Prints the flag values really used for this run, since the row itself may only say any.
std::string describe(const Case& c, int overflow, int carry) {
  std::ostringstream s;
  s << c.call << " with Overflow=" << overflow << " Carry=" << carry;
  return s.str();
}

// Runs every case under each flag setting it names and passes the slot
// deltas of the call to check.
template <class Check>
void for_each_case(Check check) {
  for (const Case& c : kCases) {
    for (const int overflow : flag_values(c.overflow_before)) {
      for (const int carry : flag_values(c.carry_before)) {
        // check runs in a lambda shared by all rows, so without this trace a failure would not
        // tell which row and flag setting it belongs to.
        SCOPED_TRACE(describe(c, overflow, carry));
        // Overflow and Carry are global state that the operators read and write, so both are set
        // anew for every run; otherwise a row would inherit what the previous one left.
        Overflow = overflow;
        Carry = carry;
        // A copy of all counters. Comparing by difference means nothing has to be cleared between
        // rows.
        const OpTally before = op_tally;
        const ll got = c.run();
        // Both flags are copied out before check is called, so nothing done there can disturb the
        // values being judged.
        const int overflow_after = Overflow;
        const int carry_after = Carry;
        std::array<UWord32, kNumOpSlots> delta{};
        for (std::size_t i = 0; i < kNumOpSlots; ++i) delta[i] = op_tally.n[i] - before.n[i];
        check(c, overflow, carry, got, overflow_after, carry_after, delta);
      }
    }
  }
  // Leaves the flags at zero for whatever test runs next in this process.
  Overflow = 0;
  Carry = 0;
}

TEST(BasicOpTable, ResultsAndFlags) {
  for_each_case([](const Case& c, int overflow, int carry, ll got, int overflow_after, int carry_after, const auto&) {
    EXPECT_EQ(got, c.want);
    // same resolves to the value set before the call. L_add(1, 2) must leave Overflow 0 when it
    // was 0 and 1 when it was 1, which tells "does not touch the flag" apart from "clears it".
    EXPECT_EQ(overflow_after, c.overflow_after == same ? overflow : c.overflow_after);
    EXPECT_EQ(carry_after, c.carry_after == same ? carry : c.carry_after);
  });
}

// Every call counts exactly once, in its own slot, whichever inner operators
// it is built from and whichever path it takes; saturate counts nothing.
TEST(BasicOpTable, EachCallCountsOnceInItsOwnSlot) {
  // Without counting every delta is zero, so the rows that want a 1 would fail.
  if (!kCountOps) GTEST_SKIP() << "built without operation counting";
  for_each_case([](const Case& c, int, int, ll, int, int, const auto& delta) {
    for (std::size_t i = 0; i < kNumOpSlots; ++i) {
      // For a mac_r row this wants 1 in the mac_r slot and 0 in all others, L_mac and round
      // included. A kNoSlot row wants 0 throughout.
      const UWord32 want = static_cast<std::size_t>(c.slot) == i ? 1u : 0u;
      EXPECT_EQ(delta[i], want) << "slot " << i;
    }
  });
}

TEST(BasicOpTable, CountingCallsAddOneToTheirSlot) {
  if (!kCountOps) GTEST_SKIP() << "built without operation counting";
  // These functions return nothing, so they cannot be rows of kCases, whose lambdas convert a
  // result to ll.
  const struct {
    void (*call)();
    Op slot;
  } calls[] = {
      {move16, Op::move16}, {move32, Op::move32}, {test, Op::test}, {logic16, Op::logic16}, {logic32, Op::logic32}};
  for (const auto& c : calls) {
    const OpTally before = op_tally;
    c.call();
    for (std::size_t i = 0; i < kNumOpSlots; ++i) {
      EXPECT_EQ(op_tally.n[i] - before.n[i], static_cast<std::size_t>(c.slot) == i ? 1u : 0u) << "slot " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Reference operators: written plainly from the definitions, in 64-bit
// arithmetic, with shifts as floor division and 32-bit shifts one bit at a time.

struct Flags {
  // Stands in for the global Overflow, so a reference never touches the flag of the operator under
  // test. Carry has no counterpart: the operators that use it are covered by the table alone.
  int overflow = 0;
};

ll floor_div_pow2(ll a, ll n) {
  const ll d = 1LL << n;
  // C++ division rounds toward zero, so a negative a is divided as a positive number rounded up
  // and then negated: for a = -3, n = 1 this is -((3 + 2 - 1) / 2) = -2, as an arithmetic shift
  // gives.
  return a >= 0 ? a / d : -((-a + d - 1) / d);
}
// Going through unsigned exposes the two's complement bits of a negative value: -3 ends in binary
// 101, so bit 0 is 1 and bit 1 is 0.
int bit(ll a, ll k) { return static_cast<int>((static_cast<unsigned long long>(a) >> k) & 1); }

ll r_sat16(ll v, Flags& f) {
  if (v > 32767) {
    f.overflow = 1;
    return 32767;
  }
  if (v < -32768) {
    f.overflow = 1;
    return -32768;
  }
  // The 16-bit form clears Overflow when the value fits. r_sat32 does not, and the sweeps check
  // this difference for every operator built on them.
  f.overflow = 0;
  return v;
}
ll r_sat32(ll v, Flags& f) {
  if (v > kMax32L) {
    f.overflow = 1;
    return kMax32L;
  }
  if (v < kMin32L) {
    f.overflow = 1;
    return kMin32L;
  }
  // An earlier Overflow is kept here. That lets a flag set by an inner product outlive the sum
  // that follows when both share one Flags.
  return v;
}
// -(-32768) does not fit 16 bits, so a shift count of -32768 turns into 32767 in the other
// direction.
ll r_negate16(ll a) { return a == -32768 ? 32767 : -a; }

// Declared ahead because left and right shifts call each other for negative counts. The negated
// count is positive, so the second call does not bounce back.
ll r_shl(ll a, ll n, Flags& f);
ll r_L_shl(ll a, ll n, Flags& f);

// Arithmetic right shift of a value of the given width (16 or 32 bits); a
// negative n shifts left. Rounded, it adds the last bit shifted out.
ll r_shift_right(ll a, ll n, int width, Flags& f) {
  if (n < 0) return width == 16 ? r_shl(a, r_negate16(n), f) : r_L_shl(a, r_negate16(n), f);
  // From width - 1 on only the sign is left. Returning here also keeps the count given to
  // floor_div_pow2 small; 1LL << 32767 would be undefined.
  if (n >= width - 1) return a < 0 ? -1 : 0;
  return floor_div_pow2(a, n);
}
ll r_shift_right_rounded(ll a, ll n, int width, Flags& f) {
  // Past width - 1 the rounded shift gives 0 even for negative values, where the plain one gives
  // -1: shr_r(-1, 16) is 0 and shr(-1, 16) is -1.
  if (n > width - 1) return 0;
  ll r = r_shift_right(a, n, width, f);
  // The n > 0 test keeps bit from getting a negative position when the call is really a left
  // shift. Example: 3 shifted by 1 is 1, the bit lost is 1, so the result is 2; -3 gives -2 + 1 =
  // -1.
  if (n > 0 && bit(a, n - 1) == 1) r += 1;
  return r;
}
ll r_shr(ll a, ll n, Flags& f) { return r_shift_right(a, n, 16, f); }
ll r_shr_r(ll a, ll n, Flags& f) { return r_shift_right_rounded(a, n, 16, f); }
ll r_L_shr(ll a, ll n, Flags& f) { return r_shift_right(a, n, 32, f); }
ll r_L_shr_r(ll a, ll n, Flags& f) { return r_shift_right_rounded(a, n, 32, f); }

ll r_shl(ll a, ll n, Flags& f) {
  if (n < 0) return r_shr(a, r_negate16(n), f);
  // Zero must leave before the count is looked at, or shl(0, 32767) would end in the saturating
  // branch below.
  if (a == 0) return 0;
  // From 16 on every nonzero value is out of range, since even 1 becomes 65536 and -1 becomes
  // -65536, so only counts up to 15 need the product. -1 shifted by 15 is exactly -32768 and still
  // fits.
  if (n <= 15) {
    const ll p = a * (1LL << n);
    if (p >= -32768 && p <= 32767) return p;
  }
  // Overflow is only ever set here; a shift that fits returns above and leaves the flag as it was.
  f.overflow = 1;
  return a > 0 ? 32767 : -32768;
}
// Floor division makes mult(-1, 1) equal -1, not 0. -32768 times itself gives 2^30 / 2^15 = 32768,
// one too many, and saturates.
ll r_mult(ll a, ll b, Flags& f) { return r_sat16(floor_div_pow2(a * b, 15), f); }
// 16384 is half of the divisor 2^15, so (1, 16384) gives 32768 / 32768 = 1 where r_mult gives 0.
ll r_mult_r(ll a, ll b, Flags& f) { return r_sat16(floor_div_pow2(a * b + 16384, 15), f); }
// The doubled product leaves the 32-bit range for one operand pair only, -32768 with itself, where
// it is 2^31.
ll r_L_mult(ll a, ll b, Flags& f) { return r_sat32(2 * a * b, f); }
ll r_L_add(ll a, ll b, Flags& f) { return r_sat32(a + b, f); }
ll r_L_sub(ll a, ll b, Flags& f) { return r_sat32(a - b, f); }
ll r_extract_h(ll a) { return floor_div_pow2(a, 16); }

ll r_L_shl(ll a, ll n, Flags& f) {
  // A count of 0 goes to r_L_shr too, which accepts it and returns a unchanged, so the recursion
  // ends there.
  if (n <= 0) return r_L_shr(a, r_negate16(n), f);
  for (ll i = 0; i < n; ++i) {
    // The limits are tested before doubling: 0x3FFFFFFF becomes 0x7FFFFFFE and fits, and
    // -0x40000000 becomes exactly the minimum. Any nonzero value saturates within 32 steps, so a
    // large count returns early; zero just loops.
    if (a > 0x3FFFFFFF) {
      f.overflow = 1;
      return kMax32L;
    }
    if (a < -0x40000000) {
      f.overflow = 1;
      return kMin32L;
    }
    a *= 2;
  }
  return a;
}
ll r_L_ushr(ll a, ll n, Flags& f);
ll r_L_ushl(ll a, ll n, Flags& f) {
  // Limiting the count to 32 changes no result, since a right shift by 32 or more gives 0 anyway.
  // With n = 0 the call returns a divided by 1.
  if (n <= 0) return r_L_ushr(a, -(n < -32 ? -32 : n), f);
  for (ll i = 0; i < n; ++i) {
    // The top bit is already set, so one more doubling would lose it: 1 reaches 0x80000000 after
    // 31 steps and saturates on the 32nd.
    if (a > 0x7FFFFFFF) {
      f.overflow = 1;
      return 0xFFFFFFFF;
    }
    a *= 2;
  }
  return a;
}
ll r_L_ushr(ll a, ll n, Flags& f) {
  // Here, too, 32 steps are enough, as any nonzero 32-bit value has saturated by then.
  if (n < 0) return r_L_ushl(a, -(n < -32 ? -32 : n), f);
  if (n >= 32) return 0;
  // a is held as a nonnegative 64-bit number, so plain division is already a logical shift with no
  // sign to care for.
  return a / (1LL << n);
}
ll r_norm(ll a, int bits) {
  // Both special values must return before the loop: 0 stays 0 when doubled, and -1 becomes v = 0
  // below, so neither would ever reach the limit.
  if (a == 0) return 0;
  if (a == -1) return bits - 1;
  // Maps a negative number to the nonnegative one with as many spare leading bits. For 16 bits
  // -16384 becomes 16383 and needs one shift, while -16385 becomes 16384 and needs none.
  ll v = a < 0 ? -a - 1 : a;
  ll shifts = 0;
  while (v < (1LL << (bits - 2))) {
    v *= 2;
    ++shifts;
  }
  return shifts;
}

// ---------------------------------------------------------------------------
// Operand sets and the sweep driver.

using support::Xorshift32;

// All 65536 values, so the sweeps that use this list are exhaustive in their first operand. The
// counter is 64 bits wide and can step past 32767 to end the loop.
std::vector<ll> all16() {
  std::vector<ll> v;
  for (ll a = -32768; a <= 32767; ++a) v.push_back(a);
  return v;
}

std::vector<ll> some16() {
  std::vector<ll> v = {-32768, -32767, -16385, -16384, -16383, -256,  -2,    -1,   0,
                       1,      2,      181,    255,    16383,  16384, 32766, 32767};
  // The seed is fixed because the pinned checksums depend on every value of these lists and on
  // their order. Changing a list, a seed or a loop bound here changes the checksum of each sweep
  // that uses it. This list has 17 chosen and 40 generated values, 57 in all.
  Xorshift32 rng{12345};
  for (int i = 0; i < 40; ++i) v.push_back(static_cast<Word16>(rng.next()));
  return v;
}

std::vector<ll> some32() {
  std::vector<ll> v = {0, -1, kMin32L, kMax32L, kMin32L + 1, kMax32L - 1, 0x8000, -0x8000, -0x8001};
  for (int k = 0; k < 31; ++k) {
    const ll p = 1LL << k;
    // The neighbours of each power of two on both sides of zero, where normalization and
    // saturation change their answer: for k = 4 these are 16, 15, 17, -16, -17 and -15. Repeats,
    // such as the zeros for k = 0, stay in the list and count in the checksum.
    for (const ll x : {p, p - 1, p + 1, -p, -p - 1, -p + 1}) v.push_back(x);
  }
  Xorshift32 rng{67890};
  for (int i = 0; i < 120; ++i) {
    const auto x = static_cast<Word32>(rng.next());
    v.push_back(x);
    v.push_back(x >> (rng.next() % 31));  // small magnitudes too
  }
  return v;
}

std::vector<ll> counts() {
  // The far values reach the saturating negation of -32768 and counts much larger than any word;
  // the loop covers both sides of the limits at 15, 16, 31 and 32 in either direction.
  std::vector<ll> v = {-32768, -32767, -1000, -64, -33, 33, 64, 1000, 32766, 32767};
  for (ll n = -40; n <= 40; ++n) v.push_back(n);
  return v;
}

// The result depends on the order of the values, not just on which ones occur, and wraps modulo
// 2^64.
std::uint64_t mix(std::uint64_t h, ll v) { return (h ^ static_cast<std::uint64_t>(v)) * 0x100000001B3ull; }

// Runs impl and ref over every (a, b), each with Overflow 0 and 1 before the
// call; expects equal results and flags and returns a checksum of the results.
template <class Impl, class Ref>
std::uint64_t sweep(const char* name, const std::vector<ll>& as, const std::vector<ll>& bs, Impl impl, Ref ref) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  int failures = 0;
  for (const ll a : as) {
    for (const ll b : bs) {
      for (int overflow = 0; overflow < 2; ++overflow) {
        Overflow = overflow;
        const ll got = impl(a, b);
        // The reference starts from the same flag value as the operator, so an operator that
        // should keep Overflow is checked with both values.
        Flags f{overflow};
        const ll want = ref(a, b, f);
        // failures grows only on a mismatch, as the left side is tested first. The first five are
        // printed, so a broken operator does not flood the log with millions of lines.
        if ((got != want || Overflow != f.overflow) && ++failures <= 5) {
          ADD_FAILURE() << name << "(" << a << ", " << b << ") with Overflow=" << overflow << ": got " << got
                        << " Overflow=" << Overflow << ", want " << want << " Overflow=" << f.overflow;
        }
        // Takes in what the operator gave, not what the reference wanted, and the flag along with
        // the result.
        h = mix(mix(h, got), Overflow);
      }
    }
  }
  Overflow = 0;
  return h;
}

// The same, with the checksum pinned: the operators' results never change.
template <class Impl, class Ref>
void pinned_sweep(const char* name, std::uint64_t pinned, const std::vector<ll>& as, const std::vector<ll>& bs,
                  Impl impl, Ref ref) {
  const std::uint64_t h = sweep(name, as, bs, impl, ref);
  // Catches a change made to an operator and its reference alike, which the comparison in sweep
  // cannot see. Hex output drops leading zeros, so a pinned value can have fewer than 16 digits,
  // as that of L_shr does.
  EXPECT_EQ(h, pinned) << name << ": results changed, checksum 0x" << std::hex << h;
}

// The accumulate operators take two 16-bit operands, packed into one here.
std::vector<ll> some16_pairs() {
  std::vector<ll> v;
  for (const ll a : some16()) {
    // b is masked so that a negative one does not borrow from a: the pair (-1, 2) is stored as
    // -65534, from which hi gives -1 and lo gives 2. The 57 values make 3249 pairs.
    for (const ll b : some16()) v.push_back(a * 65536 + (b & 0xFFFF));
  }
  return v;
}
// Relies on the right shift of a negative number keeping its sign, so that a negative first
// operand comes back unchanged.
Word16 hi(ll pair) { return static_cast<Word16>(pair >> 16); }
Word16 lo(ll pair) { return static_cast<Word16>(pair); }

std::vector<ll> some_u32() {
  std::vector<ll> v;
  // Reinterprets the signed values as unsigned but keeps them in ll: -1 becomes 4294967295.
  for (const ll x : some32()) v.push_back(x & 0xFFFFFFFF);
  return v;
}

// Wraps an operator call in the two-operand form that sweep expects. Operators with one operand
// ignore b, and the cast to void keeps the compiler quiet about it.
#define IMPL(expr)                \
  [](ll a, ll b) -> ll {          \
    (void)b;                      \
    return static_cast<ll>(expr); \
  }
// The same for a reference, which also gets the Flags it has to update; several expressions use
// only some of the three parameters.
#define REF(expr)                  \
  [](ll a, ll b, Flags& f) -> ll { \
    (void)a;                       \
    (void)b;                       \
    (void)f;                       \
    return expr;                   \
  }

TEST(BasicOpSweep, SixteenBitOperatorsMatchReference) {
  // With 57 second operands and two flag values this makes 7471104 calls for each two-operand
  // operator.
  const auto as = all16();
  const auto bs = some16();
  const auto ns = counts();
  pinned_sweep("add", 0x6b9207ec39c385a5, as, bs, IMPL(add(Word16(a), Word16(b))), REF(r_sat16(a + b, f)));
  pinned_sweep("sub", 0x92f834f694aa5185, as, bs, IMPL(sub(Word16(a), Word16(b))), REF(r_sat16(a - b, f)));
  pinned_sweep("mult", 0xefce42a2b195e0b5, as, bs, IMPL(mult(Word16(a), Word16(b))), REF(r_mult(a, b, f)));
  pinned_sweep("mult_r", 0xb48c0b4deccd1275, as, bs, IMPL(mult_r(Word16(a), Word16(b))), REF(r_mult_r(a, b, f)));
  pinned_sweep("L_mult", 0x40e09daf278b2492, as, bs, IMPL(L_mult(Word16(a), Word16(b))), REF(r_L_mult(a, b, f)));
  // Without doubling the largest product is 2^30, which fits, so the reference neither saturates
  // nor touches the flag.
  pinned_sweep("L_mult0", 0x1e0ccd52a3c02325, as, bs, IMPL(L_mult0(Word16(a), Word16(b))), REF(a * b));
  pinned_sweep("shl", 0x330f52b3f7d6bb4d, as, ns, IMPL(shl(Word16(a), Word16(b))), REF(r_shl(a, b, f)));
  pinned_sweep("shr", 0x7e0a5e6231f4eafd, as, ns, IMPL(shr(Word16(a), Word16(b))), REF(r_shr(a, b, f)));
  pinned_sweep("shr_r", 0x8a38c46e97e23a4d, as, ns, IMPL(shr_r(Word16(a), Word16(b))), REF(r_shr_r(a, b, f)));
  // {0} is a dummy second operand that makes the sweep run once per value of a and flag.
  pinned_sweep("norm_s", 0xb00be6c63c40f2bd, as, {0}, IMPL(norm_s(Word16(a))), REF(r_norm(a, 16)));
  pinned_sweep("abs_s", 0xe56351d7a273ba0d, as, {0}, IMPL(abs_s(Word16(a))), REF(a == -32768 ? 32767 : a < 0 ? -a : a));
}

TEST(BasicOpSweep, ThirtyTwoBitOperatorsMatchReference) {
  const auto as = some32();
  const auto us = some_u32();
  const auto ns = counts();
  const auto pairs = some16_pairs();
  pinned_sweep("L_add", 0x4e8f6420c439673a, as, as, IMPL(L_add(Word32(a), Word32(b))), REF(r_L_add(a, b, f)));
  pinned_sweep("L_sub", 0x59500ff1cb0d48b5, as, as, IMPL(L_sub(Word32(a), Word32(b))), REF(r_L_sub(a, b, f)));
  pinned_sweep("L_shl", 0x9bb867101b188455, as, ns, IMPL(L_shl(Word32(a), Word16(b))), REF(r_L_shl(a, b, f)));
  pinned_sweep("L_shr", 0x5528470b5471995, as, ns, IMPL(L_shr(Word32(a), Word16(b))), REF(r_L_shr(a, b, f)));
  pinned_sweep("L_shr_r", 0x76ee95887847d0f5, as, ns, IMPL(L_shr_r(Word32(a), Word16(b))), REF(r_L_shr_r(a, b, f)));
  pinned_sweep("L_ushl", 0x86dbeccd78c3649a, us, ns, IMPL(L_ushl(UWord32(a), Word16(b))), REF(r_L_ushl(a, b, f)));
  pinned_sweep("L_ushr", 0x56f906b09f6e41a, us, ns, IMPL(L_ushr(UWord32(a), Word16(b))), REF(r_L_ushr(a, b, f)));
  pinned_sweep("norm_l", 0x1c99b693aac4c76a, as, {0}, IMPL(norm_l(Word32(a))), REF(r_norm(a, 32)));
  // Rounding adds half of 2^16 with saturation and then takes the upper half: 0x7FFF8000 would
  // become 2^31, is held at 0x7FFFFFFF with Overflow set, and gives 32767.
  pinned_sweep("round", 0x9449cfea5b61cffa, as, {0}, IMPL(round(Word32(a))), REF(r_extract_h(r_L_add(a, 0x8000, f))));
  // The product is computed first as an argument of the sum, and both write to the same f. Since
  // r_sat32 never clears it, an overflow in either step shows in the end.
  pinned_sweep("L_mac", 0x4d482799729d8719, as, pairs, IMPL(L_mac(Word32(a), hi(b), lo(b))),
               REF(r_L_add(a, r_L_mult(hi(b), lo(b), f), f)));
  pinned_sweep("L_msu", 0x68187b194e728291, as, pairs, IMPL(L_msu(Word32(a), hi(b), lo(b))),
               REF(r_L_sub(a, r_L_mult(hi(b), lo(b), f), f)));
  pinned_sweep("L_mac0", 0xf28fb44d25090e65, as, pairs, IMPL(L_mac0(Word32(a), hi(b), lo(b))),
               REF(r_L_add(a, ll{hi(b)} * lo(b), f)));
  // The accumulated sum saturates before the rounding constant is added, and each of the three
  // steps may set Overflow. Adding everything in 64 bits and saturating once would give other
  // results near the limits.
  pinned_sweep("mac_r", 0xf1ebcc38a8b6902, as, pairs, IMPL(mac_r(Word32(a), hi(b), lo(b))),
               REF(r_extract_h(r_L_add(r_L_add(a, r_L_mult(hi(b), lo(b), f), f), 0x8000, f))));
  pinned_sweep("msu_r", 0x1fe48e8558f52d9d, as, pairs, IMPL(msu_r(Word32(a), hi(b), lo(b))),
               REF(r_extract_h(r_L_add(r_L_sub(a, r_L_mult(hi(b), lo(b), f), f), 0x8000, f))));
}

// div_s is the 15-bit truncated quotient for 0 <= a < b, and 32767 for a = b.
TEST(BasicOpSweep, DivSIsTheTruncatedQuotient) {
  std::vector<ll> bs = {1, 2, 3, 7, 100, 255, 256, 1000, 16383, 16384, 16385, 32766, 32767};
  Xorshift32 rng{424242};
  // Keeps the divisors within 1 to 32767, the positive range of a 16-bit word.
  for (int i = 0; i < 12; ++i) bs.push_back(1 + rng.next() % 32767);
  for (const ll divisor : bs) {
    std::vector<ll> as;
    // The dividends stop at the divisor, so the list is built anew for each one. A larger dividend
    // is a domain error, and div_s would end the whole test program.
    for (ll a = 0; a <= divisor; ++a) as.push_back(a);
    // Overflow: cleared by a set quotient bit, else kept.
    sweep("div_s", as, {divisor}, IMPL(div_s(Word16(a), Word16(b))), [](ll a, ll b, Flags& f) -> ll {
      // Equal operands would give 32768, which does not fit, hence the special case. Otherwise the
      // division truncates: 1 and 3 give 32768 / 3 = 10922.
      const ll q = a == b ? 32767 : (a * 32768) / b;
      // With a below b the quotient is 0 only for a = 0, since 32768 divided by any divisor here
      // is at least 1. So Overflow is kept for a = 0 and a = b and cleared in between.
      if (a != b && q != 0) f.overflow = 0;
      return q;
    });
  }
}

#undef IMPL
#undef REF

// ---------------------------------------------------------------------------
// div_s outside its domain prints one line on standard output and ends the
// program with exit status 1.

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, which matches none of the expected
  // messages.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Meant to run in the child process of a death test: it redirects standard output for good and
// never returns to its caller.
void div_s_writing_stdout_to(const std::string& path, Word16 a, Word16 b) {
  // abort ends the child by a signal, so a failed redirection cannot pass for the expected exit
  // status of 1.
  if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
  static_cast<void>(div_s(a, b));
  std::fclose(stdout);
  // Status 0 makes the test fail if div_s returns from a call it should have refused.
  std::exit(0);  // not reached when div_s stops the program
}

TEST(DivSDeathTest, DomainErrorsPrintTheirMessageAndExitWithStatus1) {
  // One row for each way out of the domain: dividend above divisor, negative dividend, negative
  // divisor, both negative and equal, and a zero divisor, which has a message of its own even
  // though the operands are equal.
  const struct {
    Word16 a, b;
    const char* message;
  } errors[] = {
      {3, 2, "Division Error var1=3  var2=2\n"},   {-1, 5, "Division Error var1=-1  var2=5\n"},
      {0, -4, "Division Error var1=0  var2=-4\n"}, {-32768, -32768, "Division Error var1=-32768  var2=-32768\n"},
      {0, 0, "Division by 0, Fatal error \n"},
  };
  const std::string path = ::testing::TempDir() + "div_s_stdout.txt";
  for (const auto& e : errors) {
    SCOPED_TRACE(e.message);
    // Removes the previous row's output, so an old message cannot be taken for this one's.
    std::remove(path.c_str());
    // Nothing on standard error; the message alone on standard output.
    EXPECT_EXIT(div_s_writing_stdout_to(path, e.a, e.b), ::testing::ExitedWithCode(1), "^$");
    // The parent reads the file only after the child has exited, when its output has been flushed.
    // Its own standard output was never redirected.
    EXPECT_EQ(read_file(path), e.message);
  }
}

}  // namespace
}  // namespace wbmlt
