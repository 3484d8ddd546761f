// RSA with PKCS#1 v1.5 blocks: type 2 for the public key's encryption,
// type 1 for the private key's; the private operation by the Chinese
// remainder theorem.

#include "CipherLib.h"
#include "Wipe.h"

#include <initializer_list>

namespace {

// Every big number is decoded into arrays of this many digits, whatever the key size.
constexpr unsigned kMax = MAX_NN_DIGITS;
// The fewest padding bytes allowed between the block type and the zero separator.
constexpr unsigned kMinPadding = 8;

// A key record is only decoded once its bit count is in range and its
// modulus fits that count.
int checkModulus(unsigned int bits, const unsigned char *modulus, NN_DIGIT n[kMax]) {
  if (bits < RSA_MIN_MODULUS_BITS || bits > RSA_MAX_MODULUS_BITS) return CIPHER_ERR_MODULUS;
  // The modulus field is always read at its full fixed width; only its bit length is checked
  // against bits.
  NN_Decode(n, kMax, modulus, RSA_MAX_MODULUS_LEN);
  if (NN_Bits(n, kMax) > bits) return CIPHER_ERR_MODULUS;
  return CIPHER_OK;
}

// Bytes needed to hold bits, rounded up: 512 bits give 64 bytes, 1025 give 129.
inline unsigned int modulusLen(unsigned int bits) { return (bits + 7) / 8; }

// Raises the input to the public exponent modulo n and writes the result right-aligned into the
// key's modulus length. An input not below n gives CIPHER_ERR_DATA and leaves output untouched.
int publicBlock(unsigned char *output, const unsigned char *input, unsigned int inputLen,
                const RsaPublicKey *key, const NN_DIGIT n[kMax]) {
  NN_DIGIT x[kMax] = {}, e[kMax] = {}, y[kMax] = {};
  NN_Decode(x, kMax, input, inputLen);
  NN_Decode(e, kMax, key->exponent, RSA_MAX_MODULUS_LEN);
  int rc = CIPHER_OK;
  if (NN_Cmp(x, n, kMax) >= 0) {
    rc = CIPHER_ERR_DATA;
  } else {
    unsigned int nDigits = NN_Digits(n, kMax);
    NN_ModExp(y, x, e, NN_Digits(e, kMax), n, nDigits);
    NN_Encode(y, nDigits, output, modulusLen(key->bits));
  }
  // x and y are wiped whether or not the operation succeeded.
  cipherWipe(x, sizeof x);
  cipherWipe(y, sizeof y);
  return rc;
}

// The private operation by the Chinese remainder theorem: result = ((mp - mq) * qInv mod p) * q +
// mq, where mp and mq are the input raised to dP mod p and to dQ mod q. Both primes must be
// non-zero; all intermediate values are wiped before returning.
int privateBlock(unsigned char *output, const unsigned char *input, unsigned int inputLen,
                 const RsaPrivateKey *key, const NN_DIGIT n[kMax]) {
  NN_DIGIT x[kMax] = {}, p[kMax] = {}, q[kMax] = {}, dP[kMax] = {}, dQ[kMax] = {},
           qInv[kMax] = {}, xp[kMax] = {}, xq[kMax] = {}, mp[kMax] = {}, mq[kMax] = {},
           t[kMax] = {}, r[2 * kMax] = {};
  NN_Decode(x, kMax, input, inputLen);
  NN_Decode(p, kMax, key->prime[0], RSA_MAX_PRIME_LEN);
  NN_Decode(q, kMax, key->prime[1], RSA_MAX_PRIME_LEN);
  NN_Decode(dP, kMax, key->primeExponent[0], RSA_MAX_PRIME_LEN);
  NN_Decode(dQ, kMax, key->primeExponent[1], RSA_MAX_PRIME_LEN);
  NN_Decode(t, kMax, key->coefficient, RSA_MAX_PRIME_LEN);

  int rc = CIPHER_OK;
  unsigned int nDigits = NN_Digits(n, kMax);
  unsigned int pDigits = NN_Digits(p, kMax), qDigits = NN_Digits(q, kMax);
  if (NN_Cmp(x, n, kMax) >= 0 || pDigits == 0 || qDigits == 0) {
    rc = CIPHER_ERR_DATA;
  } else {
    unsigned int cDigits = pDigits > qDigits ? pDigits : qDigits;
    // The stored coefficient is reduced mod p before it is used in the product below.
    NN_Mod(qInv, t, kMax, p, pDigits);
    NN_Mod(xp, x, nDigits, p, pDigits);
    NN_Mod(xq, x, nDigits, q, qDigits);
    NN_ModExp(mp, xp, dP, NN_Digits(dP, kMax), p, pDigits);
    NN_ModExp(mq, xq, dQ, NN_Digits(dQ, kMax), q, qDigits);
    // t := (mp - mq) mod p, then t := t * qInv mod p
    NN_Mod(xq, mq, qDigits, p, pDigits);
    NN_AssignZero(t, kMax);
    // Adding p instead of subtracting keeps the result from going negative: p = 11, mp = 3 and mq
    // mod p = 7 give t = 11 - 7 + 3 = 7, which equals (3 - 7) mod 11.
    if (NN_Cmp(mp, xq, pDigits) >= 0) {
      NN_Sub(t, mp, xq, pDigits);
    } else {
      NN_Sub(t, p, xq, pDigits);
      NN_Add(t, t, mp, pDigits);
    }
    NN_ModMult(t, t, qInv, p, pDigits);
    // result := t * q + mq
    NN_Mult(r, t, q, cDigits);
    NN_Add(r, r, mq, nDigits);
    NN_Encode(r, nDigits, output, modulusLen(key->bits));
  }
  for (NN_DIGIT *z : {x, p, q, dP, dQ, qInv, xp, xq, mp, mq, t}) cipherWipe(z, kMax * sizeof(NN_DIGIT));
  cipherWipe(r, sizeof r);
  return rc;
}

// Strips a PKCS#1 v1.5 block of the given type. The separator is searched
// up to the last byte but one.
int unpad(unsigned char *output, unsigned int *outputLen, const unsigned char *block, unsigned int m,
          unsigned char type) {
  // m is the modulus length in bytes; the block must start with 0 followed by the expected type.
  if (block[0] != 0 || block[1] != type) return CIPHER_ERR_DATA;
  unsigned int i = 2;
  for (; i < m - 1; ++i) {
    if (block[i] == 0) break;
    if (type == 1 && block[i] != 0xFF) return CIPHER_ERR_DATA;
  }
  if (i >= m - 1) return CIPHER_ERR_DATA;
  // Fewer than eight padding bytes are refused. Example: m = 64 with the separator at index 10
  // gives eight padding bytes and 64 - 11 = 53 output bytes.
  if (i - 2 < kMinPadding) return CIPHER_ERR_DATA;
  *outputLen = m - (i + 1);
  R_memcpy(output, block + i + 1, *outputLen);
  return CIPHER_OK;
}

}  // namespace

extern "C" {

int RSAPublicEncrypt(unsigned char *output, unsigned int *outputLen, const unsigned char *input,
                     unsigned int inputLen, const RsaPublicKey *publicKey, RandomState *randomState) {
  NN_DIGIT n[kMax];
  int rc = checkModulus(publicKey->bits, publicKey->modulus, n);
  if (rc != CIPHER_OK) return rc;
  unsigned int m = modulusLen(publicKey->bits);
  // 11 bytes are reserved: two header bytes, eight padding bytes and the separator. A 64-byte
  // modulus therefore carries at most 53 input bytes.
  if (inputLen > m - 11) return CIPHER_ERR_LEN;
  // Padding needs a fully seeded state, so this is refused before any byte is drawn.
  if (randomState->bytesNeeded != 0) return CIPHER_ERR_NEEDRANDOM;

  unsigned char block[RSA_MAX_MODULUS_LEN];
  block[0] = 0;
  block[1] = 2;
  // Example: m = 64 and inputLen = 10 give padEnd = 53; bytes 2 to 52 are random, byte 53 is the
  // separator, and bytes 54 to 63 hold the input.
  unsigned int padEnd = m - inputLen - 1;
  for (unsigned int i = 2; i < padEnd; ++i) {
    unsigned char b = 0;
    // Zero bytes are redrawn, since a zero in the padding would be read as the separator when
    // unpadding.
    while (b == 0) {
      rc = R_GenerateBytes(&b, 1, randomState);
      if (rc != CIPHER_OK) {
        cipherWipe(block, sizeof block);
        return rc;
      }
    }
    block[i] = b;
  }
  block[padEnd] = 0;
  R_memcpy(block + padEnd + 1, input, inputLen);

  rc = publicBlock(output, block, m, publicKey, n);
  if (rc == CIPHER_OK) *outputLen = m;
  cipherWipe(block, sizeof block);
  return rc;
}

int RSAPrivateDecrypt(unsigned char *output, unsigned int *outputLen, const unsigned char *input,
                      unsigned int inputLen, const RsaPrivateKey *privateKey) {
  NN_DIGIT n[kMax];
  int rc = checkModulus(privateKey->bits, privateKey->modulus, n);
  if (rc != CIPHER_OK) return rc;
  unsigned int m = modulusLen(privateKey->bits);
  // A shorter input decodes as a smaller number, as if it had leading zero bytes.
  if (inputLen > m) return CIPHER_ERR_LEN;

  unsigned char block[RSA_MAX_MODULUS_LEN];
  rc = privateBlock(block, input, inputLen, privateKey, n);
  // Only a block that was computed successfully is unpadded, as type 2.
  if (rc == CIPHER_OK) rc = unpad(output, outputLen, block, m, 2);
  cipherWipe(block, sizeof block);
  return rc;
}

int RSAPrivateEncrypt(unsigned char *output, unsigned int *outputLen, const unsigned char *input,
                      unsigned int inputLen, const RsaPrivateKey *privateKey) {
  NN_DIGIT n[kMax];
  int rc = checkModulus(privateKey->bits, privateKey->modulus, n);
  if (rc != CIPHER_OK) return rc;
  unsigned int m = modulusLen(privateKey->bits);
  if (inputLen > m - 11) return CIPHER_ERR_LEN;

  unsigned char block[RSA_MAX_MODULUS_LEN];
  block[0] = 0;
  block[1] = 1;
  unsigned int padEnd = m - inputLen - 1;
  // padEnd - 2 bytes of 0xFF, at least eight by the length check above.
  R_memset(block + 2, 0xFF, padEnd - 2);
  block[padEnd] = 0;
  R_memcpy(block + padEnd + 1, input, inputLen);

  rc = privateBlock(output, block, m, privateKey, n);
  if (rc == CIPHER_OK) *outputLen = m;
  cipherWipe(block, sizeof block);
  return rc;
}

int RSAPublicDecrypt(unsigned char *output, unsigned int *outputLen, const unsigned char *input,
                     unsigned int inputLen, const RsaPublicKey *publicKey) {
  NN_DIGIT n[kMax];
  int rc = checkModulus(publicKey->bits, publicKey->modulus, n);
  if (rc != CIPHER_OK) return rc;
  unsigned int m = modulusLen(publicKey->bits);
  if (inputLen > m) return CIPHER_ERR_LEN;

  unsigned char block[RSA_MAX_MODULUS_LEN];
  rc = publicBlock(block, input, inputLen, publicKey, n);
  // Public decryption expects a type 1 block, with 0xFF padding.
  if (rc == CIPHER_OK) rc = unpad(output, outputLen, block, m, 1);
  cipherWipe(block, sizeof block);
  return rc;
}

}  // extern "C"
