// Multi-precision arithmetic on little-endian arrays of 32-bit digits.
// Everything works on fixed stack arrays; nothing is allocated.

#include "CipherLib.h"
#include "Wipe.h"

#include <cassert>

namespace {

using DoubleDigit = uint64_t;
// Bound of every scratch array: 33 digits, 1,056 bits.
constexpr unsigned kMax = MAX_NN_DIGITS;
// 2^32; a qhat at or above it cannot be a single digit.
constexpr DoubleDigit kBase = DoubleDigit{1} << NN_DIGIT_BITS;

// Count of significant bits in one digit: 0x00010000 gives 17. Zero is tested apart because
// __builtin_clz(0) is undefined.
inline unsigned digitBits(NN_DIGIT d) { return d ? 32u - static_cast<unsigned>(__builtin_clz(d)) : 0u; }

}  // namespace

extern "C" {

// Reads big-endian bytes from the end of b, so b[len-1] becomes the low byte of a[0]: bytes 01 02
// 03 04 05 give a[0] = 0x02030405 and a[1] = 0x01. Digits past the input are zeroed; leading bytes
// beyond digits*4 are dropped.
void NN_Decode(NN_DIGIT *a, unsigned int digits, const unsigned char *b, unsigned int len) {
  long j = static_cast<long>(len) - 1;
  unsigned int i = 0;
  for (; i < digits && j >= 0; ++i) {
    NN_DIGIT t = 0;
    for (unsigned int shift = 0; j >= 0 && shift < NN_DIGIT_BITS; --j, shift += 8)
      t |= NN_DIGIT{b[j]} << shift;
    a[i] = t;
  }
  for (; i < digits; ++i) a[i] = 0;
}

// The inverse of NN_Decode: digits go to b from its end, leading bytes left over are zeroed, and
// digits that do not fit in len bytes are dropped.
void NN_Encode(const NN_DIGIT *a, unsigned int digits, unsigned char *b, unsigned int len) {
  long j = static_cast<long>(len) - 1;
  for (unsigned int i = 0; i < digits && j >= 0; ++i) {
    NN_DIGIT t = a[i];
    for (unsigned int shift = 0; j >= 0 && shift < NN_DIGIT_BITS; --j, shift += 8)
      b[j] = static_cast<unsigned char>(t >> shift);
  }
  for (; j >= 0; --j) b[j] = 0;
}

void NN_Assign(NN_DIGIT *a, const NN_DIGIT *b, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i) a[i] = b[i];
}

void NN_AssignZero(NN_DIGIT *a, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i) a[i] = 0;
}

// a := 2^b; b = 33 sets a[1] = 2. When b / 32 is not below digits, a is left zero.
void NN_Assign2Exp(NN_DIGIT *a, unsigned int b, unsigned int digits) {
  NN_AssignZero(a, digits);
  if (b / NN_DIGIT_BITS < digits) a[b / NN_DIGIT_BITS] = NN_DIGIT{1} << (b % NN_DIGIT_BITS);
}

// Adds with a 64-bit accumulator and returns the carry out, 0 or 1. a may be b or c, as each digit
// is read before it is written.
NN_DIGIT NN_Add(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits) {
  DoubleDigit carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    carry += DoubleDigit{b[i]} + c[i];
    a[i] = static_cast<NN_DIGIT>(carry);
    carry >>= NN_DIGIT_BITS;
  }
  return static_cast<NN_DIGIT>(carry);
}

// Each digit's borrow comes from two tests, b < c and then t < borrow; with b = 0, c = 0 and an
// incoming borrow the digit becomes 0xFFFFFFFF and the borrow stays 1. Returns 1 when c > b.
NN_DIGIT NN_Sub(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits) {
  NN_DIGIT borrow = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    NN_DIGIT bi = b[i], ci = c[i];
    NN_DIGIT t = bi - ci;
    NN_DIGIT nextBorrow = bi < ci;
    nextBorrow += t < borrow;
    a[i] = t - borrow;
    borrow = nextBorrow;
  }
  return borrow;
}

// Schoolbook product of 2*digits digits, built in a scratch array so a may be b or c, then wiped.
// Only significant digits are looped over; each row's last carry lands in t[i + cDigits], never
// yet written by that row.
void NN_Mult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits) {
  assert(digits <= kMax);
  NN_DIGIT t[2 * kMax];
  NN_AssignZero(t, 2 * digits);
  unsigned int bDigits = NN_Digits(b, digits), cDigits = NN_Digits(c, digits);
  for (unsigned int i = 0; i < bDigits; ++i) {
    DoubleDigit carry = 0;
    for (unsigned int j = 0; j < cDigits; ++j) {
      carry += DoubleDigit{b[i]} * c[j] + t[i + j];
      t[i + j] = static_cast<NN_DIGIT>(carry);
      carry >>= NN_DIGIT_BITS;
    }
    t[i + cDigits] = static_cast<NN_DIGIT>(carry);
  }
  NN_Assign(a, t, 2 * digits);
  cipherWipe(t, sizeof t);
}

// c must be below 32; for c >= 32 nothing is written and 0 comes back. Returns the bits pushed out
// of the top digit.
NN_DIGIT NN_LShift(NN_DIGIT *a, const NN_DIGIT *b, unsigned int c, unsigned int digits) {
  if (c >= NN_DIGIT_BITS) return 0;
  if (c == 0) {
    NN_Assign(a, b, digits);
    return 0;
  }
  NN_DIGIT carry = 0;
  for (unsigned int i = 0; i < digits; ++i) {
    NN_DIGIT t = b[i];
    a[i] = (t << c) | carry;
    carry = t >> (NN_DIGIT_BITS - c);
  }
  return carry;
}

// Works from the top digit down so a may be b; the bits pushed out of a[0] come back in the high
// end of the return value.
NN_DIGIT NN_RShift(NN_DIGIT *a, const NN_DIGIT *b, unsigned int c, unsigned int digits) {
  if (c >= NN_DIGIT_BITS) return 0;
  if (c == 0) {
    NN_Assign(a, b, digits);
    return 0;
  }
  NN_DIGIT carry = 0;
  for (unsigned int i = digits; i-- > 0;) {
    NN_DIGIT t = b[i];
    a[i] = (t >> c) | carry;
    carry = t << (NN_DIGIT_BITS - c);
  }
  return carry;
}

// Quotient a (cDigits) and remainder b (dDigits) of c by d: Knuth's
// algorithm D. A zero divisor gives zero for both rather than a trap.
void NN_Div(NN_DIGIT *a, NN_DIGIT *b, const NN_DIGIT *c, unsigned int cDigits, const NN_DIGIT *d,
            unsigned int dDigits) {
  assert(cDigits <= 2 * kMax && dDigits <= kMax);
  NN_DIGIT u[2 * kMax + 1], v[kMax], q[2 * kMax];
  unsigned int dd = NN_Digits(d, dDigits);
  unsigned int cd = NN_Digits(c, cDigits);
  NN_AssignZero(q, cDigits);

  if (dd == 0) {
    NN_AssignZero(a, cDigits);
    NN_AssignZero(b, dDigits);
    return;
  }
  // Dividend shorter than divisor: quotient zero, remainder c widened to dDigits.
  if (cd < dd) {
    NN_AssignZero(u, dDigits);
    NN_Assign(u, c, cd);
    NN_Assign(b, u, dDigits);
    NN_AssignZero(a, cDigits);
    cipherWipe(u, sizeof u);
    return;
  }

  // Normalises so the divisor's top digit has its high bit set (a top digit of 0x00010000 gives
  // shift 15); this keeps each estimated quotient digit at most 2 above the true one.
  unsigned int shift = NN_DIGIT_BITS - digitBits(d[dd - 1]);
  NN_LShift(v, d, shift, dd);
  // The dividend gains one digit for the bits shifted out of its top.
  u[cd] = NN_LShift(u, c, shift, cd);

  // One-digit divisor: plain long division from the top, then the remainder is shifted back down
  // by the normalising shift.
  if (dd == 1) {
    DoubleDigit r = u[cd];
    for (unsigned int j = cd; j-- > 0;) {
      DoubleDigit num = (r << NN_DIGIT_BITS) | u[j];
      q[j] = static_cast<NN_DIGIT>(num / v[0]);
      r = num % v[0];
    }
    NN_AssignZero(u, dDigits);
    u[0] = static_cast<NN_DIGIT>(r >> shift);
  } else {
    // One quotient digit per step, from position cd - dd down to 0.
    for (unsigned int j = cd - dd + 1; j-- > 0;) {
      DoubleDigit num = (DoubleDigit{u[j + dd]} << NN_DIGIT_BITS) | u[j + dd - 1];
      DoubleDigit qhat = num / v[dd - 1];
      DoubleDigit rhat = num % v[dd - 1];
      // Lowers qhat using the divisor's second digit; once rhat reaches 2^32 the test can no
      // longer succeed, so the loop stops.
      while (qhat >= kBase || qhat * v[dd - 2] > ((rhat << NN_DIGIT_BITS) | u[j + dd - 2])) {
        --qhat;
        rhat += v[dd - 1];
        if (rhat >= kBase) break;
      }
      // u[j..j+dd] -= qhat * v
      DoubleDigit carry = 0;
      NN_DIGIT borrow = 0;
      // Multiplies and subtracts in one pass, keeping the product carry and the subtraction borrow
      // apart.
      for (unsigned int i = 0; i < dd; ++i) {
        DoubleDigit p = qhat * v[i] + carry;
        carry = p >> NN_DIGIT_BITS;
        NN_DIGIT pl = static_cast<NN_DIGIT>(p);
        NN_DIGIT ui = u[i + j];
        NN_DIGIT t = ui - pl;
        NN_DIGIT nextBorrow = ui < pl;
        nextBorrow += t < borrow;
        u[i + j] = t - borrow;
        borrow = nextBorrow;
      }
      DoubleDigit sub = carry + borrow;
      // The remainder went negative: qhat was one too big, so v is added back once; the carry from
      // that add wraps the top digit back.
      bool negative = DoubleDigit{u[j + dd]} < sub;
      u[j + dd] = static_cast<NN_DIGIT>(u[j + dd] - sub);
      if (negative) {
        --qhat;
        DoubleDigit c2 = 0;
        for (unsigned int i = 0; i < dd; ++i) {
          c2 += DoubleDigit{u[i + j]} + v[i];
          u[i + j] = static_cast<NN_DIGIT>(c2);
          c2 >>= NN_DIGIT_BITS;
        }
        u[j + dd] = static_cast<NN_DIGIT>(u[j + dd] + c2);
      }
      q[j] = static_cast<NN_DIGIT>(qhat);
    }
    // Undoes the normalising shift on the remainder, which has dd digits; the digits above are
    // zeroed.
    NN_RShift(u, u, shift, dd);
    for (unsigned int i = dd; i < dDigits; ++i) u[i] = 0;
  }
  // Results leave the scratch arrays only after c and d are last read, so a or b may be an input.
  NN_Assign(b, u, dDigits);
  NN_Assign(a, q, cDigits);
  cipherWipe(u, sizeof u);
  cipherWipe(v, sizeof v);
  cipherWipe(q, sizeof q);
}

// Remainder only: a gets cDigits digits; the quotient is thrown away and wiped.
void NN_Mod(NN_DIGIT *a, const NN_DIGIT *b, unsigned int bDigits, const NN_DIGIT *c,
            unsigned int cDigits) {
  NN_DIGIT q[2 * kMax];
  NN_Div(q, a, b, bDigits, c, cDigits);
  cipherWipe(q, sizeof q);
}

// Full 2*digits product, then reduced mod d; a may be b or c.
void NN_ModMult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, const NN_DIGIT *d,
                unsigned int digits) {
  NN_DIGIT t[2 * kMax];
  NN_Mult(t, b, c, digits);
  NN_Mod(a, t, 2 * digits, d, digits);
  cipherWipe(t, sizeof t);
}

// a := b^c mod d, four exponent bits at a time.
void NN_ModExp(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int cDigits,
               const NN_DIGIT *d, unsigned int dDigits) {
  // power[i] holds b^i mod d for i = 0..15; power[0] is 1 mod d.
  NN_DIGIT power[16][kMax], t[kMax];
  NN_AssignZero(t, dDigits);
  t[0] = 1;
  NN_Mod(power[0], t, dDigits, d, dDigits);
  NN_Mod(power[1], b, dDigits, d, dDigits);
  for (int i = 2; i < 16; ++i) NN_ModMult(power[i], power[i - 1], power[1], d, dDigits);

  NN_Assign(t, power[0], dDigits);
  // Until the first nonzero nibble no squaring is done, so leading zeros cost nothing; t starts at
  // 1 mod d.
  bool started = false;
  for (unsigned int i = NN_Digits(c, cDigits); i-- > 0;) {
    NN_DIGIT ci = c[i];
    // Nibbles go most significant first, taken from the top 4 bits before shifting left by 4.
    // Exponent 0x13: t = b at nibble 1, four squarings give b^16, multiplying by power[3] gives
    // b^19.
    for (int nibble = 0; nibble < 8; ++nibble, ci <<= 4) {
      if (started)
        for (int s = 0; s < 4; ++s) NN_ModMult(t, t, t, d, dDigits);
      unsigned int bits = ci >> 28;
      if (bits) {
        NN_ModMult(t, t, power[bits], d, dDigits);
        started = true;
      }
    }
  }
  NN_Assign(a, t, dDigits);
  cipherWipe(power, sizeof power);
  cipherWipe(t, sizeof t);
}

// a := b^-1 mod c, by the extended Euclidean algorithm with the signs of the
// cofactors kept apart; b and c must be coprime.
void NN_ModInv(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits) {
  // u1 and v1 keep only the magnitudes of the cofactors, whose signs alternate each step, so one
  // sign flag is enough. With b = 3 and c = 7 the loop ends with u1 = 2 and sign -1, giving 7 - 2
  // = 5, and 3 * 5 = 15 = 1 mod 7.
  NN_DIGIT q[kMax], t1[kMax], t3[kMax], u1[kMax], u3[kMax], v1[kMax], v3[kMax], w[2 * kMax];
  NN_AssignZero(u1, digits);
  NN_AssignZero(v1, digits);
  u1[0] = 1;
  NN_Assign(u3, b, digits);
  NN_Assign(v3, c, digits);
  int sign = 1;
  while (!NN_Zero(v3, digits)) {
    NN_Div(q, t3, u3, digits, v3, digits);
    // Only the low digits of the product are added, since the cofactors stay no larger than c.
    NN_Mult(w, q, v1, digits);
    NN_Add(t1, u1, w, digits);
    NN_Assign(u1, v1, digits);
    NN_Assign(v1, t1, digits);
    NN_Assign(u3, v3, digits);
    NN_Assign(v3, t3, digits);
    sign = -sign;
  }
  if (sign < 0)
    NN_Sub(a, c, u1, digits);
  else
    NN_Assign(a, u1, digits);
  cipherWipe(q, sizeof q);
  cipherWipe(t1, sizeof t1);
  cipherWipe(t3, sizeof t3);
  cipherWipe(u1, sizeof u1);
  cipherWipe(u3, sizeof u3);
  cipherWipe(v1, sizeof v1);
  cipherWipe(v3, sizeof v3);
  cipherWipe(w, sizeof w);
}

// Euclid's algorithm by remainders; gcd(b, 0) is b and gcd(0, 0) is 0.
void NN_Gcd(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits) {
  NN_DIGIT t[kMax], u[kMax], v[kMax];
  NN_Assign(u, b, digits);
  NN_Assign(v, c, digits);
  while (!NN_Zero(v, digits)) {
    NN_Mod(t, u, digits, v, digits);
    NN_Assign(u, v, digits);
    NN_Assign(v, t, digits);
  }
  NN_Assign(a, u, digits);
  cipherWipe(t, sizeof t);
  cipherWipe(u, sizeof u);
  cipherWipe(v, sizeof v);
}

// Compares from the top digit down; returns 1, -1 or 0.
int NN_Cmp(const NN_DIGIT *a, const NN_DIGIT *b, unsigned int digits) {
  for (unsigned int i = digits; i-- > 0;) {
    if (a[i] > b[i]) return 1;
    if (a[i] < b[i]) return -1;
  }
  return 0;
}

int NN_Zero(const NN_DIGIT *a, unsigned int digits) {
  for (unsigned int i = 0; i < digits; ++i)
    if (a[i]) return 0;
  return 1;
}

// Digits {5, 1} give 32 + 1 = 33 bits; zero gives 0.
unsigned int NN_Bits(const NN_DIGIT *a, unsigned int digits) {
  unsigned int n = NN_Digits(a, digits);
  return n ? (n - 1) * NN_DIGIT_BITS + digitBits(a[n - 1]) : 0;
}

// Count of digits without leading zeros; 0 when all are zero.
unsigned int NN_Digits(const NN_DIGIT *a, unsigned int digits) {
  unsigned int i = digits;
  while (i > 0 && a[i - 1] == 0) --i;
  return i;
}

}  // extern "C"
