// Key-pair generation and the prime search beneath it.

#include "CipherLib.h"
#include "Wipe.h"

#include <initializer_list>

#include <array>

namespace {

// Every scratch number is kMax digits wide; callers must keep digits at or below this.
constexpr unsigned kMax = MAX_NN_DIGITS;
// The sieve bound; the static_assert below checks that the table ends on this value.
constexpr unsigned kSieveLimit = 8191;
constexpr unsigned kSmallPrimeCount = 1027;  // odd primes from 3 to 8,191

// Sieve of Eratosthenes over the odd numbers only. It starts each pass at i*i and steps by 2i,
// which skips the even multiples.
constexpr std::array<uint16_t, kSmallPrimeCount> makeSmallPrimes() {
  std::array<uint16_t, kSmallPrimeCount> primes{};
  bool composite[kSieveLimit + 1] = {};
  unsigned count = 0;
  for (unsigned i = 3; i <= kSieveLimit; i += 2) {
    if (composite[i]) continue;
    if (count < kSmallPrimeCount) primes[count] = static_cast<uint16_t>(i);
    ++count;
    // For i up to 8191, i*i is at most 67,092,481, which fits in unsigned.
    for (unsigned j = i * i; j <= kSieveLimit; j += 2 * i) composite[j] = true;
  }
  return primes;
}

constexpr std::array<uint16_t, kSmallPrimeCount> kSmallPrimes = makeSmallPrimes();
static_assert(kSmallPrimes[kSmallPrimeCount - 1] == kSieveLimit, "small prime table");

// Horner's rule from the most significant digit. r stays below divisor (at most 8191), so r <<
// NN_DIGIT_BITS fits in 64 bits for digits up to 51 bits wide.
NN_DIGIT modSmall(const NN_DIGIT *a, unsigned int digits, NN_DIGIT divisor) {
  uint64_t r = 0;
  for (unsigned int i = digits; i-- > 0;) r = ((r << NN_DIGIT_BITS) | a[i]) % divisor;
  return static_cast<NN_DIGIT>(r);
}

// Trial division by the small primes, then the base-2 Fermat test.
bool probablePrime(const NN_DIGIT *a, unsigned int digits) {
  // A one-digit number equal to a table prime must not be rejected for dividing itself; `small`
  // allows that case.
  bool small = NN_Digits(a, digits) <= 1;
  for (uint16_t sp : kSmallPrimes)
    if (modSmall(a, digits, sp) == 0 && !(small && a[0] == sp)) return false;

  NN_DIGIT two[kMax] = {}, r[kMax] = {};
  two[0] = 2;
  // Fermat base 2: the candidate passes when 2^a mod a equals 2.
  NN_ModExp(r, two, a, digits, a, digits);
  bool ok = NN_Cmp(r, two, digits) == 0;
  cipherWipe(r, sizeof r);
  return ok;
}

// Draws a prime of exactly k bits with its top two bits set.
int generateFactor(NN_DIGIT *prime, unsigned int k, const NN_DIGIT *e, RandomState *randomState,
                   const NN_DIGIT *differentFrom) {
  // Example k = 8: lo = 128 + 64 = 192 and hi = 255, so the prime lies in [192, 255].
  unsigned int digits = (k + NN_DIGIT_BITS - 1) / NN_DIGIT_BITS;
  NN_DIGIT lo[kMax] = {}, hi[kMax] = {}, step[kMax] = {}, t[kMax] = {}, g[kMax] = {}, one[kMax] = {};
  NN_Assign2Exp(lo, k - 1, digits);
  NN_Assign2Exp(t, k - 2, digits);
  NN_Add(lo, lo, t, digits);
  for (unsigned int i = 0; i < k; ++i) hi[i / NN_DIGIT_BITS] |= NN_DIGIT{1} << (i % NN_DIGIT_BITS);
  // A step of 2 makes GeneratePrime produce values that are 1 mod 2, which means only odd
  // candidates.
  step[0] = 2;
  one[0] = 1;
  int rc;
  for (;;) {
    rc = GeneratePrime(prime, lo, hi, step, digits, randomState);
    if (rc != CIPHER_OK) break;
    // Drawing a value equal to differentFrom just starts a new draw, so the two RSA primes differ.
    if (differentFrom && NN_Cmp(prime, differentFrom, digits) == 0) continue;
    // Keeps only primes with gcd(prime - 1, e) = 1, so that e is invertible modulo (p-1)(q-1).
    NN_Sub(t, prime, one, digits);
    NN_Gcd(g, t, e, digits);
    if (NN_Cmp(g, one, digits) == 0) break;
  }
  cipherWipe(t, sizeof t);
  cipherWipe(g, sizeof g);
  return rc;
}

}  // namespace

extern "C" {

// Random start in [lower, upper], moved to 1 modulo step, then a search upward by step without
// wrapping. Fails with CIPHER_ERR_NEEDRANDOM-type codes from the generator or CIPHER_ERR_DATA when
// upper is reached.
int GeneratePrime(NN_DIGIT *a, const NN_DIGIT *lower, const NN_DIGIT *upper, const NN_DIGIT *step,
                  unsigned int digits, RandomState *randomState) {
  unsigned char bytes[4 * kMax];
  // Takes 4 * digits random bytes, which presumes four bytes per digit and a buffer of 4 * kMax.
  int rc = R_GenerateBytes(bytes, 4 * digits, randomState);
  if (rc != CIPHER_OK) return rc;

  NN_DIGIT t[kMax] = {}, u[kMax] = {}, v[kMax] = {}, one[kMax] = {};
  one[0] = 1;
  NN_Decode(t, digits, bytes, 4 * digits);
  cipherWipe(bytes, sizeof bytes);

  // Into the range, then onto 1 modulo the step.
  NN_Sub(u, upper, lower, digits);
  NN_Add(u, u, one, digits);
  // Example lower 192, upper 255, step 2: t mod 64 is added to 192. If that gives 230, then 230 -
  // 0 + 1 = 231, and the search checks 231, 233 and so on.
  NN_Mod(v, t, digits, u, digits);
  NN_Add(t, v, lower, digits);
  NN_Mod(v, t, digits, step, digits);
  NN_Sub(t, t, v, digits);
  NN_Add(t, t, one, digits);
  // Rounding down to 1 mod step can fall below lower or, after +1, above upper. One step either
  // way brings t back in range.
  if (NN_Cmp(t, lower, digits) < 0) NN_Add(t, t, step, digits);
  if (NN_Cmp(t, upper, digits) > 0) NN_Sub(t, t, step, digits);

  // Stops once t > upper - step, because the next candidate would pass upper. Example: with upper
  // 255 and step 2, 253 is the last value tested.
  NN_Sub(u, upper, step, digits);
  for (;;) {
    if (probablePrime(t, digits)) {
      NN_Assign(a, t, digits);
      rc = CIPHER_OK;
      break;
    }
    if (NN_Cmp(t, u, digits) > 0) {
      rc = CIPHER_ERR_DATA;
      break;
    }
    NN_Add(t, t, step, digits);
  }
  cipherWipe(t, sizeof t);
  cipherWipe(v, sizeof v);
  return rc;
}

int R_GeneratePEMKeys(RsaPublicKey *publicKey, RsaPrivateKey *privateKey,
                      const RsaKeyGenParams *params, RandomState *randomState) {
  unsigned int bits = params->bits;
  // The size is checked before any work, so no key fields are touched on a range error.
  if (bits < RSA_MIN_MODULUS_BITS || bits > RSA_MAX_MODULUS_BITS) return CIPHER_ERR_MODULUS;

  unsigned int nDigits = (bits + NN_DIGIT_BITS - 1) / NN_DIGIT_BITS;
  // p gets the extra bit when bits is odd. Example: 1025 gives pBits 513 and qBits 512.
  unsigned int pBits = (bits + 1) / 2, qBits = bits - pBits;
  unsigned int pDigits = (pBits + NN_DIGIT_BITS - 1) / NN_DIGIT_BITS;

  NN_DIGIT e[kMax] = {}, p[kMax] = {}, q[kMax] = {}, p1[kMax] = {}, q1[kMax] = {}, one[kMax] = {},
           n[2 * kMax] = {}, phi[2 * kMax] = {}, d[kMax] = {}, dP[kMax] = {}, dQ[kMax] = {},
           qInv[kMax] = {};
  // Only 3 and 65537 are used, so e fits in one digit, which the single-digit encoding below
  // relies on.
  e[0] = params->bigExponent ? 65537 : 3;
  one[0] = 1;

  int rc = generateFactor(p, pBits, e, randomState, nullptr);
  // q only has to differ from p when both have the same size; otherwise their bit lengths already
  // tell them apart.
  if (rc == CIPHER_OK) rc = generateFactor(q, qBits, e, randomState, pBits == qBits ? p : nullptr);
  if (rc == CIPHER_OK) {
    // The swap puts the larger prime in p, since qInv is computed as q^-1 mod p. d serves only as
    // scratch space here.
    if (NN_Cmp(p, q, pDigits) < 0) {
      NN_Assign(d, p, pDigits);
      NN_Assign(p, q, pDigits);
      NN_Assign(q, d, pDigits);
    }
    // The product of two pDigits-wide numbers fills up to 2 * pDigits digits, which is why n and
    // phi are twice kMax wide.
    NN_Mult(n, p, q, pDigits);
    NN_Sub(p1, p, one, pDigits);
    NN_Sub(q1, q, one, pDigits);
    NN_Mult(phi, p1, q1, pDigits);
    // Exists because generateFactor kept gcd(p-1, e) and gcd(q-1, e) at 1.
    NN_ModInv(d, e, phi, nDigits);
    NN_Mod(dP, d, nDigits, p1, pDigits);
    NN_Mod(dQ, d, nDigits, q1, pDigits);
    NN_ModInv(qInv, q, p, pDigits);

    R_memset(publicKey, 0, sizeof *publicKey);
    publicKey->bits = static_cast<uint16_t>(bits);
    NN_Encode(n, nDigits, publicKey->modulus, RSA_MAX_MODULUS_LEN);
    NN_Encode(e, 1, publicKey->exponent, RSA_MAX_MODULUS_LEN);

    R_memset(privateKey, 0, sizeof *privateKey);
    privateKey->bits = static_cast<uint16_t>(bits);
    NN_Encode(n, nDigits, privateKey->modulus, RSA_MAX_MODULUS_LEN);
    NN_Encode(e, 1, privateKey->publicExponent, RSA_MAX_MODULUS_LEN);
    NN_Encode(d, nDigits, privateKey->exponent, RSA_MAX_MODULUS_LEN);
    NN_Encode(p, pDigits, privateKey->prime[0], RSA_MAX_PRIME_LEN);
    NN_Encode(q, pDigits, privateKey->prime[1], RSA_MAX_PRIME_LEN);
    NN_Encode(dP, pDigits, privateKey->primeExponent[0], RSA_MAX_PRIME_LEN);
    NN_Encode(dQ, pDigits, privateKey->primeExponent[1], RSA_MAX_PRIME_LEN);
    NN_Encode(qInv, pDigits, privateKey->coefficient, RSA_MAX_PRIME_LEN);
  }
  // Secret values are wiped on success and on failure alike. e is not wiped.
  for (NN_DIGIT *z : {p, q, p1, q1, d, dP, dQ, qInv}) cipherWipe(z, kMax * sizeof(NN_DIGIT));
  cipherWipe(phi, sizeof phi);
  cipherWipe(n, sizeof n);
  return rc;
}

}  // extern "C"
