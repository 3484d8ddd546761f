/*
 * The cipher library: DES in CBC mode (with DESX and triple DES), MD5, the
 * seeded random generator, RSA with PKCS#1 v1.5 blocks and the multi-precision
 * arithmetic beneath it. Plain functions on fixed-size records; every call
 * that can fail returns one of the codes below (0 = success) and nothing
 * throws, allocates or logs.
 */
#ifndef COMMBASE_CRYPTO_CIPHERLIB_H
#define COMMBASE_CRYPTO_CIPHERLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define CIPHER_OK             0
#define CIPHER_ERR_DATA       1025 /* value not below the modulus, bad block, prime search ran out */
#define CIPHER_ERR_LEN        1030 /* data too long for the key, DES length not a multiple of 8 */
#define CIPHER_ERR_MODULUS    1031 /* modulus length outside 508 to 1,024 bits */
#define CIPHER_ERR_NEEDRANDOM 1032 /* random state still needs seed bytes */

/* Limits of the key records. */
#define RSA_MIN_MODULUS_BITS 508
/* 1,024 bits give a 128-byte modulus field and primes of up to 512 bits in 64-byte fields. */
#define RSA_MAX_MODULUS_BITS 1024
#define RSA_MAX_MODULUS_LEN  ((RSA_MAX_MODULUS_BITS + 7) / 8)
#define RSA_MAX_PRIME_BITS   ((RSA_MAX_MODULUS_BITS + 1) / 2)
#define RSA_MAX_PRIME_LEN    ((RSA_MAX_PRIME_BITS + 7) / 8)

/* ---- records --------------------------------------------------------- */

/* 258 bytes; numbers big-endian, right-aligned in their fields. */
typedef struct {
  /* 2 + 128 + 128 bytes. bits is the modulus length; a 512-bit modulus fills only the last 64
     bytes of its field, and the first 64 are zero. */
  uint16_t bits;
  unsigned char modulus[RSA_MAX_MODULUS_LEN];
  unsigned char exponent[RSA_MAX_MODULUS_LEN];
} RsaPublicKey;

/* 706 bytes. */
typedef struct {
  /* 2 + 3 * 128 + 5 * 64 = 706 bytes; the prime, prime-exponent and coefficient fields use the
     64-byte prime width. */
  uint16_t bits;
  unsigned char modulus[RSA_MAX_MODULUS_LEN];
  unsigned char publicExponent[RSA_MAX_MODULUS_LEN];
  unsigned char exponent[RSA_MAX_MODULUS_LEN];
  unsigned char prime[2][RSA_MAX_PRIME_LEN];
  unsigned char primeExponent[2][RSA_MAX_PRIME_LEN];
  unsigned char coefficient[RSA_MAX_PRIME_LEN];
} RsaPrivateKey;

typedef struct {
  /* Must lie within 508 to 1,024, the range CIPHER_ERR_MODULUS reports. */
  unsigned int bits; /* modulus length */
  int bigExponent;   /* nonzero: e = 65537, zero: e = 3 */
} RsaKeyGenParams;

/* 40 bytes. */
typedef struct {
  /* 4 + 16 + 4 + 16 = 40 bytes. While seed bytes are still needed, generating returns
     CIPHER_ERR_NEEDRANDOM. */
  uint32_t bytesNeeded;
  unsigned char state[16];
  uint32_t outputAvailable;
  unsigned char output[16];
} RandomState;

typedef struct {
  /* Key schedule of 32 words; iv is the running chaining value and originalIV the starting one,
     kept apart from it. */
  uint32_t subkeys[32];
  uint32_t iv[2];
  uint32_t originalIV[2];
  int encrypt;
} DesCbcContext;

typedef struct {
  uint32_t subkeys[32];
  uint32_t iv[2];
  /* Key material beyond the DES key: two words whitening the input and two the output, all taken
     from the 24-byte key. */
  uint32_t inputWhitener[2];
  uint32_t outputWhitener[2];
  uint32_t originalIV[2];
  int encrypt;
} DesxCbcContext;

typedef struct {
  /* One 32-word schedule for each of the three DES passes. */
  uint32_t subkeys[3][32];
  uint32_t iv[2];
  uint32_t originalIV[2];
  int encrypt;
} Des3CbcContext;

typedef struct {
  uint32_t state[4];
  /* Together a 64-bit bit count; buffer holds the last partial 64-byte block until it fills. */
  uint32_t count[2]; /* message bits, low word first */
  unsigned char buffer[64];
} Md5Context;

/* ---- DES ---------------------------------------------------------- */

void DES_CBCInit(DesCbcContext *context, const unsigned char key[8],
                 const unsigned char iv[8], int encrypt);
/* len must be a multiple of 8, else CIPHER_ERR_LEN; output may be input, as the benchmarks run it
   in place. */
int DES_CBCUpdate(DesCbcContext *context, unsigned char *output,
                  const unsigned char *input, unsigned int len);
void DES_CBCRestart(DesCbcContext *context);

void DESX_CBCInit(DesxCbcContext *context, const unsigned char key[24],
                  const unsigned char iv[8], int encrypt);
int DESX_CBCUpdate(DesxCbcContext *context, unsigned char *output,
                   const unsigned char *input, unsigned int len);
void DESX_CBCRestart(DesxCbcContext *context);

void DES3_CBCInit(Des3CbcContext *context, const unsigned char key[24],
                  const unsigned char iv[8], int encrypt);
int DES3_CBCUpdate(Des3CbcContext *context, unsigned char *output,
                   const unsigned char *input, unsigned int len);
void DES3_CBCRestart(Des3CbcContext *context);

/* ---- MD5 ---------------------------------------------------------- */

void MD5Init(Md5Context *context);
void MD5Update(Md5Context *context, const unsigned char *input, unsigned int len);
void MD5Final(unsigned char digest[16], Md5Context *context);

/* ---- random generator --------------------------------------------- */

int R_RandomInit(RandomState *state);
int R_RandomUpdate(RandomState *state, const unsigned char *seed, unsigned int len);
int R_GetRandomBytesNeeded(unsigned int *bytesNeeded, const RandomState *state);
int R_GenerateBytes(unsigned char *output, unsigned int len, RandomState *state);
void R_RandomFinal(RandomState *state);
void R_RandomCreate(RandomState *state);
void R_RandomMix(RandomState *state);

/* ---- memory helpers ----------------------------------------------- */

void R_memset(void *output, int value, unsigned int len);
void R_memcpy(void *output, const void *input, unsigned int len);
int R_memcmp(const void *first, const void *second, unsigned int len);

/* ---- RSA ---------------------------------------------------------- */

int RSAPublicEncrypt(unsigned char *output, unsigned int *outputLen,
                     const unsigned char *input, unsigned int inputLen,
                     const RsaPublicKey *publicKey, RandomState *randomState);
/* input is one block of the modulus length; outputLen receives the recovered length. */
int RSAPrivateDecrypt(unsigned char *output, unsigned int *outputLen,
                      const unsigned char *input, unsigned int inputLen,
                      const RsaPrivateKey *privateKey);
int RSAPrivateEncrypt(unsigned char *output, unsigned int *outputLen,
                      const unsigned char *input, unsigned int inputLen,
                      const RsaPrivateKey *privateKey);
int RSAPublicDecrypt(unsigned char *output, unsigned int *outputLen,
                     const unsigned char *input, unsigned int inputLen,
                     const RsaPublicKey *publicKey);

/* Fills both records to params and draws the randomness from randomState. */
int R_GeneratePEMKeys(RsaPublicKey *publicKey, RsaPrivateKey *privateKey,
                      const RsaKeyGenParams *params, RandomState *randomState);

/* ---- multi-precision numbers -------------------------------------- */

typedef uint32_t NN_DIGIT;
#define NN_DIGIT_BITS 32
/* One digit above the 32 a 1,024-bit modulus needs. */
#define MAX_NN_DIGITS 33 /* 1,056 bits */

/* CIPHER_ERR_DATA when the search runs out. */
int GeneratePrime(NN_DIGIT *a, const NN_DIGIT *lower, const NN_DIGIT *upper,
                  const NN_DIGIT *step, unsigned int digits, RandomState *randomState);

/* Big-endian bytes of the key records to and from little-endian digits; see BigNum for padding and
   truncation. */
void NN_Decode(NN_DIGIT *a, unsigned int digits, const unsigned char *b, unsigned int len);
void NN_Encode(const NN_DIGIT *a, unsigned int digits, unsigned char *b, unsigned int len);

void NN_Assign(NN_DIGIT *a, const NN_DIGIT *b, unsigned int digits);
void NN_AssignZero(NN_DIGIT *a, unsigned int digits);
void NN_Assign2Exp(NN_DIGIT *a, unsigned int b, unsigned int digits);

/* Both return the carry or borrow out of the top digit. */
NN_DIGIT NN_Add(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits);
NN_DIGIT NN_Sub(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits);
/* a receives 2 * digits digits. */
void NN_Mult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits);
NN_DIGIT NN_LShift(NN_DIGIT *a, const NN_DIGIT *b, unsigned int c, unsigned int digits);
NN_DIGIT NN_RShift(NN_DIGIT *a, const NN_DIGIT *b, unsigned int c, unsigned int digits);
/* Quotient a has cDigits digits (up to 66) and remainder b has dDigits (up to 33). */
void NN_Div(NN_DIGIT *a, NN_DIGIT *b, const NN_DIGIT *c, unsigned int cDigits,
            const NN_DIGIT *d, unsigned int dDigits);
void NN_Mod(NN_DIGIT *a, const NN_DIGIT *b, unsigned int bDigits,
            const NN_DIGIT *c, unsigned int cDigits);
void NN_ModMult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c,
                const NN_DIGIT *d, unsigned int digits);
void NN_ModExp(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int cDigits,
               const NN_DIGIT *d, unsigned int dDigits);
void NN_ModInv(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits);
void NN_Gcd(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, unsigned int digits);

int NN_Cmp(const NN_DIGIT *a, const NN_DIGIT *b, unsigned int digits);
int NN_Zero(const NN_DIGIT *a, unsigned int digits);
unsigned int NN_Bits(const NN_DIGIT *a, unsigned int digits);
unsigned int NN_Digits(const NN_DIGIT *a, unsigned int digits);

#ifdef __cplusplus
}
#endif

#endif
