// The basic operators: saturating 16- and 32-bit arithmetic with floor-rounded
// shifts and a defined result for every shift count. Every arithmetic step of
// the codec is one of these calls, so that every build gives the same bits.
//
// Each public operator counts exactly once, in its own slot. Composite
// operators are built from the uncounted forms in namespace raw, which gives
// the same counts as calling the counted operators and taking their
// increments back.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "basic_op/op_counters.h"
#include "basic_op/types.h"

namespace wbmlt {

// Flags of the calling thread; no codec operation reads them.
inline constinit thread_local int Overflow = 0;
// Links successive L_add_c and L_sub_c calls and selects the limit in L_sat. Operators not built
// on these three leave it alone.
inline constinit thread_local int Carry = 0;

inline constexpr Word16 kMax16 = 32767;
inline constexpr Word16 kMin16 = -32768;
inline constexpr Word32 kMax32 = 0x7FFFFFFF;
// Written through an unsigned constant because 2147483648 does not fit a 32-bit int before the
// minus sign is applied.
inline constexpr Word32 kMin32 = static_cast<Word32>(0x80000000u);

// The nearest 16-bit value, in plain arithmetic: no flag, no count. The fast
// paths use it where an operator saturates.
[[nodiscard]] constexpr Word16 clamp16(Word32 a) noexcept {
  return static_cast<Word16>(a < kMin16 ? Word32{kMin16} : (kMax16 < a ? Word32{kMax16} : a));
}

namespace raw {

// Written as a clamp with the flag set straight from a comparison, which
// compilers turn into branch-free code that vectorises in loops. (Not through
// clamp16: comparing the 32-bit value keeps the code compilers make for
// every operator as it is.)
[[nodiscard]] inline Word16 saturate(Word32 a) noexcept {
  const Word32 limited = a < kMin16 ? Word32{kMin16} : (kMax16 < a ? Word32{kMax16} : a);
  // Assigned rather than only raised: an add, sub, mult or mult_r whose result fits clears an
  // earlier Overflow. L_add, L_sub, L_mult and the left shifts only ever raise it, so the flag
  // survives a run of those.
  Overflow = limited != a;
  return static_cast<Word16>(limited);
}

[[nodiscard]] inline Word16 add(Word16 a, Word16 b) noexcept { return saturate(Word32{a} + b); }
[[nodiscard]] inline Word16 sub(Word16 a, Word16 b) noexcept { return saturate(Word32{a} - b); }
// -32768 has no positive counterpart in 16 bits and becomes 32767, without touching Overflow.
[[nodiscard]] inline Word16 abs_s(Word16 a) noexcept {
  return a == kMin16 ? kMax16 : static_cast<Word16>(a < 0 ? -a : a);
}
[[nodiscard]] inline Word16 negate(Word16 a) noexcept { return a == kMin16 ? kMax16 : static_cast<Word16>(-a); }

[[nodiscard]] inline Word16 shr(Word16 a, Word16 n) noexcept;

[[nodiscard]] inline Word16 shl(Word16 a, Word16 n) noexcept {
  // shl and shr hand negative counts to each other. negate turns -32768 into 32767, so the count
  // is positive after one hand-over and the calls cannot go round forever.
  if (n < 0) return shr(a, negate(n));
  if (a == 0) return 0;
  if (n <= 15) {
    // Shifted as unsigned and at most 15 places, so the product fits 32 bits and the range test
    // sees its true value. For example 3 << 14 = 49152 fails the test and gives 32767.
    const Word32 p = static_cast<Word32>(static_cast<UWord32>(Word32{a}) << n);
    if (p >= kMin16 && p <= kMax16) return static_cast<Word16>(p);
  }
  Overflow = 1;
  return a > 0 ? kMax16 : kMin16;
}

[[nodiscard]] inline Word16 shr(Word16 a, Word16 n) noexcept {
  if (n < 0) return shl(a, negate(n));
  // From 15 places on only the sign is left, which also avoids shift counts the language leaves
  // undefined.
  if (n >= 15) return a < 0 ? Word16{-1} : Word16{0};
  return static_cast<Word16>(a >> n);
}

[[nodiscard]] inline Word16 shr_r(Word16 a, Word16 n) noexcept {
  // Gives 0 for negative values too, where shr gives -1.
  if (n > 15) return 0;
  Word16 r = shr(a, n);
  // Adds back the last bit shifted out, so halves round upwards: 5 by one place gives 3, and -5
  // gives -3 + 1 = -2.
  if (n > 0 && ((a >> (n - 1)) & 1) != 0) r = static_cast<Word16>(r + 1);
  return r;
}

// Fractional product with 15 fraction bits: 16384 * 16384 gives 8192. Only -32768 * -32768 leaves
// the range, giving 32768, which saturates to 32767.
[[nodiscard]] inline Word16 mult(Word16 a, Word16 b) noexcept { return saturate((Word32{a} * b) >> 15); }
// Adding half a unit before the shift rounds to nearest: 1 * 16384 gives 1 here but 0 in mult.
[[nodiscard]] inline Word16 mult_r(Word16 a, Word16 b) noexcept { return saturate((Word32{a} * b + 16384) >> 15); }

[[nodiscard]] inline Word32 L_mult(Word16 a, Word16 b) noexcept {
  const Word32 p = Word32{a} * b;
  // Only -32768 * -32768 reaches this value, and it is the one product whose doubling would not
  // fit 32 bits.
  if (p == 0x40000000) {
    Overflow = 1;
    return kMax32;
  }
  return p * 2;
}
// Without the doubling every product fits, so there is no saturation and no flag.
[[nodiscard]] inline Word32 L_mult0(Word16 a, Word16 b) noexcept { return Word32{a} * b; }

[[nodiscard]] inline Word16 extract_h(Word32 a) noexcept { return static_cast<Word16>(a >> 16); }
[[nodiscard]] inline Word16 extract_l(Word32 a) noexcept { return static_cast<Word16>(a); }
[[nodiscard]] inline Word32 L_deposit_h(Word16 a) noexcept {
  return static_cast<Word32>(static_cast<UWord32>(Word32{a}) << 16);
}
[[nodiscard]] inline Word32 L_deposit_l(Word16 a) noexcept { return a; }

// Goes through unsigned arithmetic because signed overflow is undefined in C++, while callers need
// the result modulo 2^32.
[[nodiscard]] inline Word32 wrap_add(Word32 a, Word32 b) noexcept {
  return static_cast<Word32>(static_cast<UWord32>(a) + static_cast<UWord32>(b));
}
[[nodiscard]] inline Word32 wrap_sub(Word32 a, Word32 b) noexcept {
  return static_cast<Word32>(static_cast<UWord32>(a) - static_cast<UWord32>(b));
}

[[nodiscard]] inline Word32 L_add(Word32 a, Word32 b) noexcept {
  Word32 s;
  if (__builtin_add_overflow(a, b, &s)) {
    Overflow = 1;
    // A sum can overflow only when both operands have the same sign, so the sign of a tells which
    // limit was passed.
    return a < 0 ? kMin32 : kMax32;
  }
  return s;
}
[[nodiscard]] inline Word32 L_sub(Word32 a, Word32 b) noexcept {
  Word32 d;
  if (__builtin_sub_overflow(a, b, &d)) {
    Overflow = 1;
    // A difference overflows only when the signs differ in effect; a = 0 with b = kMin32 counts as
    // positive and gives kMax32.
    return a < 0 ? kMin32 : kMax32;
  }
  return d;
}

// Adds the carry-in and wraps instead of saturating, leaving Overflow and Carry to describe the
// result. That lets the low words of a wider sum be added first and their carry passed on.
[[nodiscard]] inline Word32 L_add_c(Word32 a, Word32 b) noexcept {
  // Computed before Carry is replaced below. t leaves out the carry-in, and c is the carry out of
  // a + b alone.
  const Word32 result = wrap_add(wrap_add(a, b), Carry);
  const Word32 t = wrap_add(a, b);
  int c;
  if (a > 0 && b > 0 && t < 0) {
    Overflow = 1;
    c = 0;
  } else if (a < 0 && b < 0) {
    c = 1;
    Overflow = t >= 0 ? 1 : 0;
  } else if (((a ^ b) < 0) && t >= 0) {
    Overflow = 0;
    c = 1;
  } else {
    Overflow = 0;
    c = 0;
  }
  if (Carry != 0) {
    // Adding the carry-in to kMax32 wraps the result to kMin32, so the flag is raised although a +
    // b itself may have fitted.
    if (t == kMax32) {
      Overflow = 1;
      Carry = c;
    } else if (t == -1) {
      // With t = -1 the carry-in ripples through all 32 bits: a = -1, b = 0 and Carry = 1 give
      // result 0 and a new carry.
      Carry = 1;
    } else {
      Carry = c;
    }
  } else {
    Carry = c;
  }
  return result;
}

[[nodiscard]] inline Word32 L_sub_c(Word32 a, Word32 b) noexcept {
  // Carry works as an inverted borrow: set means plain a - b, clear means a - b - 1. So 5 - 3
  // gives 2 with Carry set and 1 with it clear, and both leave Carry set.
  if (Carry != 0) {
    Carry = 0;
    // Carry was cleared first, or L_add_c would add it in. kMin32 takes the separate path because
    // its negation does not fit 32 bits.
    if (b != kMin32) return L_add_c(a, -b);
    const Word32 d = wrap_sub(a, b);
    if (a > 0) Overflow = 1;
    return d;
  }
  const Word32 result = wrap_sub(wrap_sub(a, b), 1);
  const Word32 t = wrap_sub(a, b);
  int c = 0;
  if (t < 0 && a > 0 && b < 0) {
    Overflow = 1;
    c = 0;
  } else if (t > 0 && a < 0 && b > 0) {
    Overflow = 1;
    c = 1;
  } else if (t > 0 && (a ^ b) > 0) {
    Overflow = 0;
    c = 1;
  }
  if (t == kMin32) Overflow = 1;
  Carry = c;
  return result;
}

[[nodiscard]] inline Word32 L_negate(Word32 a) noexcept { return a == kMin32 ? kMax32 : -a; }
[[nodiscard]] inline Word32 L_abs(Word32 a) noexcept { return a == kMin32 ? kMax32 : (a < 0 ? -a : a); }

[[nodiscard]] inline Word32 L_sat(Word32 a) noexcept {
  // Acts on flags left by earlier calls, so it belongs right after the wrapping operation it
  // limits; an operator in between could change Overflow. When it does saturate, it clears both
  // flags for the next sum.
  if (Overflow == 0) return a;
  const Word32 r = Carry != 0 ? kMin32 : kMax32;
  Carry = 0;
  Overflow = 0;
  return r;
}

[[nodiscard]] inline Word32 L_shr(Word32 a, Word16 n) noexcept;

[[nodiscard]] inline Word32 L_shl(Word32 a, Word16 n) noexcept {
  if (n <= 0) return L_shr(a, negate(n));
  // Doubling one bit at a time saturates exactly when a * 2^n leaves the range.
  if (a == 0) return 0;
  // Compares against the limits shifted down, so nothing overflows during the test. For n = 4 the
  // largest value that passes is 0x07FFFFFF. The count is tested first because shifting by 32 or
  // more is undefined.
  if (n <= 31 && a <= (kMax32 >> n) && a >= (kMin32 >> n)) {
    return static_cast<Word32>(static_cast<UWord32>(a) << n);
  }
  Overflow = 1;
  return a > 0 ? kMax32 : kMin32;
}

[[nodiscard]] inline Word32 L_shr(Word32 a, Word16 n) noexcept {
  if (n < 0) return L_shl(a, negate(n));
  if (n >= 31) return a < 0 ? -1 : 0;
  return a >> n;
}

[[nodiscard]] inline Word32 L_shr_r(Word32 a, Word16 n) noexcept {
  if (n > 31) return 0;
  Word32 r = L_shr(a, n);
  if (n > 0 && ((a >> (n - 1)) & 1) != 0) r = wrap_add(r, 1);
  return r;
}

[[nodiscard]] inline UWord32 L_ushr(UWord32 a, Word16 n) noexcept;

[[nodiscard]] inline UWord32 L_ushl(UWord32 a, Word16 n) noexcept {
  if (n <= 0) {
    // Counts below -32 are cut to -32, which already shifts every bit out and yields 0.
    if (n < -32) n = -32;
    return L_ushr(a, negate(n));
  }
  if (a == 0) return 0;
  // The shift is lossless only if the n bits about to leave are all zero; n is 1 to 31 here, so 32
  // - n is a valid count.
  if (n < 32 && (a >> (32 - n)) == 0) return a << n;
  Overflow = 1;
  return 0xFFFFFFFFu;
}

[[nodiscard]] inline UWord32 L_ushr(UWord32 a, Word16 n) noexcept {
  if (n < 0) {
    if (n < -32) n = -32;
    return L_ushl(a, negate(n));
  }
  if (n >= 32) return 0;
  return a >> n;
}

// Rounds to the high half: 0x00018000 gives 2 and 0x00017FFF gives 1. The saturating add keeps
// values near kMax32 at 32767 instead of wrapping to negative.
[[nodiscard]] inline Word16 round(Word32 a) noexcept { return extract_h(L_add(a, 0x8000)); }
// Saturates twice, in the product and again in the sum, so reordering a chain of these can change
// the result once a limit is reached.
[[nodiscard]] inline Word32 L_mac(Word32 acc, Word16 a, Word16 b) noexcept { return L_add(acc, L_mult(a, b)); }
[[nodiscard]] inline Word32 L_msu(Word32 acc, Word16 a, Word16 b) noexcept { return L_sub(acc, L_mult(a, b)); }
[[nodiscard]] inline Word32 L_mac0(Word32 acc, Word16 a, Word16 b) noexcept { return L_add(acc, L_mult0(a, b)); }
[[nodiscard]] inline Word32 L_macNs(Word32 acc, Word16 a, Word16 b) noexcept { return L_add_c(acc, L_mult(a, b)); }
[[nodiscard]] inline Word32 L_msuNs(Word32 acc, Word16 a, Word16 b) noexcept { return L_sub_c(acc, L_mult(a, b)); }
[[nodiscard]] inline Word16 mac_r(Word32 acc, Word16 a, Word16 b) noexcept {
  return extract_h(L_add(L_mac(acc, a, b), 0x8000));
}
[[nodiscard]] inline Word16 msu_r(Word32 acc, Word16 a, Word16 b) noexcept {
  return extract_h(L_add(L_msu(acc, a, b), 0x8000));
}

// Number of left shifts that bring the value up to the sign bit without overflow: 0x1000 gives 2,
// since 0x1000 << 2 = 0x4000. Zero and -1 are answered first because __builtin_clz is undefined
// for 0 and ~(-1) is 0.
[[nodiscard]] inline Word16 norm_s(Word16 a) noexcept {
  if (a == 0) return 0;
  if (a == -1) return 15;
  const int v = a < 0 ? ~a : a;  // 0x0001 .. 0x7FFF
  return static_cast<Word16>(__builtin_clz(static_cast<unsigned>(v)) - 17);
}

// The 32-bit counterpart of norm_s: 0x00010000 has 15 leading zeros and gives 14.
[[nodiscard]] inline Word16 norm_l(Word32 a) noexcept {
  if (a == 0) return 0;
  if (a == -1) return 31;
  const Word32 v = a < 0 ? ~a : a;
  return static_cast<Word16>(__builtin_clz(static_cast<UWord32>(v)) - 1);
}

// Prints the message and ends the process with status 1, so div_s never continues with operands
// outside its domain.
[[noreturn]] void div_s_domain_error(const char* message, int a, int b);

// Fractional quotient a / b with 15 fraction bits, truncated, for 0 <= a <= b and b > 0. The first
// test already catches a positive a over zero, so the second is reached only by 0 / 0.
[[nodiscard]] inline Word16 div_s(Word16 a, Word16 b) noexcept {
  if (a > b || a < 0 || b < 0) div_s_domain_error("Division Error var1=%d  var2=%d\n", a, b);
  if (b == 0) div_s_domain_error("Division by 0, Fatal error \n", a, b);
  if (a == 0) return 0;
  // The exact quotient 1.0 would be 32768, one more than fits.
  if (a == b) return kMax16;
  Word32 num = a;
  const Word32 den = b;
  Word16 q = 0;
  // Long division, one quotient bit per round. num stays below den between rounds, so after
  // doubling one subtraction is enough. For 1 / 2 the first round sets the bit and 14 shifts move
  // it up to 16384.
  for (int i = 0; i < 15; ++i) {
    q = static_cast<Word16>(q << 1);
    num <<= 1;
    if (num >= den) {
      num = L_sub(num, den);
      q = add(q, 1);
    }
  }
  return q;
}

}  // namespace raw

// Counted operators: one count per call, in the operator's own slot.
// saturate has no slot and counts nothing.
[[nodiscard]] inline Word16 saturate(Word32 a) noexcept { return raw::saturate(a); }

// The name must exist both as an enumerator of Op and as a function in raw. params and args bring
// their own parentheses, which lets one macro serve operators with one, two or three operands.
#define WBMLT_COUNTED(ret, name, params, args)    \
  [[nodiscard]] inline ret name params noexcept { \
    count(Op::name);                              \
    return raw::name args;                        \
  }

// Because the bodies call raw, L_mac adds one count in its own slot and none for the L_mult and
// L_add inside it.
WBMLT_COUNTED(Word16, add, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word16, sub, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word16, abs_s, (Word16 a), (a))
WBMLT_COUNTED(Word16, negate, (Word16 a), (a))
WBMLT_COUNTED(Word16, shl, (Word16 a, Word16 n), (a, n))
WBMLT_COUNTED(Word16, shr, (Word16 a, Word16 n), (a, n))
WBMLT_COUNTED(Word16, shr_r, (Word16 a, Word16 n), (a, n))
WBMLT_COUNTED(Word16, mult, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word16, mult_r, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word32, L_mult, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word32, L_mult0, (Word16 a, Word16 b), (a, b))
WBMLT_COUNTED(Word16, extract_h, (Word32 a), (a))
WBMLT_COUNTED(Word16, extract_l, (Word32 a), (a))
WBMLT_COUNTED(Word16, round, (Word32 a), (a))
WBMLT_COUNTED(Word32, L_deposit_h, (Word16 a), (a))
WBMLT_COUNTED(Word32, L_deposit_l, (Word16 a), (a))
WBMLT_COUNTED(Word32, L_add, (Word32 a, Word32 b), (a, b))
WBMLT_COUNTED(Word32, L_sub, (Word32 a, Word32 b), (a, b))
WBMLT_COUNTED(Word32, L_add_c, (Word32 a, Word32 b), (a, b))
WBMLT_COUNTED(Word32, L_sub_c, (Word32 a, Word32 b), (a, b))
WBMLT_COUNTED(Word32, L_negate, (Word32 a), (a))
WBMLT_COUNTED(Word32, L_abs, (Word32 a), (a))
WBMLT_COUNTED(Word32, L_sat, (Word32 a), (a))
WBMLT_COUNTED(Word32, L_mac, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word32, L_msu, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word32, L_mac0, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word32, L_macNs, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word32, L_msuNs, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word16, mac_r, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word16, msu_r, (Word32 acc, Word16 a, Word16 b), (acc, a, b))
WBMLT_COUNTED(Word32, L_shl, (Word32 a, Word16 n), (a, n))
WBMLT_COUNTED(Word32, L_shr, (Word32 a, Word16 n), (a, n))
WBMLT_COUNTED(Word32, L_shr_r, (Word32 a, Word16 n), (a, n))
WBMLT_COUNTED(UWord32, L_ushl, (UWord32 a, Word16 n), (a, n))
WBMLT_COUNTED(UWord32, L_ushr, (UWord32 a, Word16 n), (a, n))
WBMLT_COUNTED(Word16, norm_s, (Word16 a), (a))
WBMLT_COUNTED(Word16, norm_l, (Word32 a), (a))
WBMLT_COUNTED(Word16, div_s, (Word16 a, Word16 b), (a, b))

#undef WBMLT_COUNTED

}  // namespace wbmlt
