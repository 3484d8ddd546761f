// DES (FIPS 46) in CBC mode (FIPS 81), with the DESX and triple-DES variants.
// Blocks are read as two big-endian 32-bit words. The initial and final
// permutations and the combined S-box/P tables are built at compile time.

#include "CipherLib.h"
#include "Wipe.h"

#include <array>
#include <cstddef>

namespace {

using Lut64 = std::array<std::array<uint64_t, 256>, 8>;
using SpTable = std::array<std::array<uint32_t, 64>, 8>;

// clang-format off
constexpr uint8_t kIP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The P permutation, 1-based: output bit i+1 of the round function takes bit kP[i] of the S-box
// output word, counting bit 1 as the most significant.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                            26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                            3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

// Permuted choice 1 lists 56 1-based key bit positions and leaves out 8, 16, …, 64, so those eight
// key bits never reach a subkey.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Permuted choice 2 picks 48 of the 56 C‖D bits, again 1-based from the most significant end.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The rotations add up to 28, so C and D come back to their starting value after round 16.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is read as row * 16 + col, with row 0-3 and col 0-15, which makeSp computes from the
// 6-bit input.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};
// clang-format on

// Byte-wise lookup for a 64-bit permutation; bit 1 is the most significant.
constexpr Lut64 makeLut(const uint8_t (&perm)[64], bool inverse) {
  // from[i] holds the 1-based input bit that feeds output bit i+1; a zero entry would give src -1
  // and set nothing.
  uint8_t from[64] = {};
  for (int i = 0; i < 64; ++i) {
    // For the inverse, output bit perm[i] takes input bit i+1, so the table is turned around
    // rather than recomputed.
    if (inverse)
      from[perm[i] - 1] = static_cast<uint8_t>(i + 1);
    else
      from[i] = perm[i];
  }
  // lut[byte][v] holds the output bits that input byte `byte` contributes when it has value v, so
  // a permutation becomes eight lookups ORed together.
  Lut64 lut{};
  for (int byte = 0; byte < 8; ++byte)
    for (int v = 0; v < 256; ++v) {
      uint64_t out = 0;
      for (int i = 0; i < 64; ++i) {
        int src = from[i] - 1;  // 0-based input bit, MSB first
        // Example with kIP[0] = 58: src is 57, which lies in byte 7 at shift 7 - 1 = 6, so
        // lut[7][v] sets the top output bit exactly when v has 0x40 set.
        if (src / 8 == byte && ((v >> (7 - src % 8)) & 1))
          out |= uint64_t{1} << (63 - i);
      }
      lut[byte][v] = out;
    }
  return lut;
}

// Merges each S-box with the P permutation. Because P only moves bits, the round output is the OR
// of the eight per-box results.
constexpr SpTable makeSp() {
  SpTable sp{};
  for (int s = 0; s < 8; ++s)
    for (int v = 0; v < 64; ++v) {
      // The outer bits of the 6-bit input choose the row and the middle four choose the column.
      // Example: v = 33 (100001) gives row 3 and col 0.
      int row = ((v >> 4) & 2) | (v & 1);
      int col = (v >> 1) & 15;
      // Box s owns nibble s counted from the top, so box 0 lands in bits 31-28 before P moves
      // them.
      uint32_t w = uint32_t{kS[s][row * 16 + col]} << (28 - 4 * s);
      uint32_t out = 0;
      // Moves the nibble through P: output bit i+1 takes bit kP[i] of w.
      for (int i = 0; i < 32; ++i)
        if ((w >> (32 - kP[i])) & 1) out |= uint32_t{1} << (31 - i);
      sp[s][v] = out;
    }
  return sp;
}

// All three tables are constexpr, so they are built by the compiler and no runtime setup is needed
// before the first block.
constexpr Lut64 kIpLut = makeLut(kIP, false);
constexpr Lut64 kFpLut = makeLut(kIP, true);
constexpr SpTable kSp = makeSp();

// Byte 0 is the most significant byte of x, which matches the byte numbering used by makeLut.
inline uint64_t permute(const Lut64 &lut, uint64_t x) {
  uint64_t out = 0;
  for (int byte = 0; byte < 8; ++byte) out |= lut[byte][(x >> (56 - 8 * byte)) & 0xFF];
  return out;
}

inline uint32_t rotl(uint32_t x, unsigned n) {
  // The zero case is handled apart because shifting a 32-bit value by 32 is undefined behaviour.
  n &= 31;
  return n ? (x << n) | (x >> (32 - n)) : x;
}

// Round key: the eight 6-bit groups, odd-numbered groups in the first word
// (one per byte, group 1 in the top byte), even-numbered in the second.
inline uint32_t feistel(uint32_t r, uint32_t k0, uint32_t k1) {
  uint32_t f = 0;
  for (int j = 0; j < 8; ++j) {
    // Expansion: rotating left by 4j+31, which is a right rotation by 1-4j, brings 1-based bits 4j
    // through 4j+5 (wrapping 0 to 32 and 33 to 1) to the top six bits. For j = 0 that is bits 32,
    // 1, 2, 3, 4, 5.
    uint32_t e = rotl(r, (4 * j + 31) % 32) >> 26;
    // Group j sits in byte j/2 of k0 when j is even and of k1 when j is odd; the & 63 below drops
    // the higher bytes.
    uint32_t k = ((j & 1) ? k1 : k0) >> (24 - 8 * (j / 2));
    f |= kSp[j][(e ^ k) & 63];
  }
  return f;
}

// Enciphers or deciphers one block in place. The direction depends only on the order in which
// keySchedule stored the 32 subkey words, two per round.
void desBlock(uint32_t block[2], const uint32_t *subkeys) {
  uint64_t x = permute(kIpLut, (uint64_t{block[0]} << 32) | block[1]);
  uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
  for (int round = 0; round < 16; ++round) {
    uint32_t t = l ^ feistel(r, subkeys[2 * round], subkeys[2 * round + 1]);
    l = r;
    r = t;
  }
  // The halves go in as (r, l), which cancels the swap made after the sixteenth round, as the
  // standard requires.
  x = permute(kFpLut, (uint64_t{r} << 32) | l);
  block[0] = static_cast<uint32_t>(x >> 32);
  block[1] = static_cast<uint32_t>(x);
}

// Fills 32 words, two per round. When decrypting the rounds are stored in reverse, so desBlock
// needs no direction flag.
void keySchedule(uint32_t subkeys[32], const unsigned char key[8], bool encrypt) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
  uint64_t cd = 0;  // 56 bits
  // kPC1 numbers bits from the most significant end, so position p is read at shift 64 - p.
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((k >> (64 - kPC1[i])) & 1);
  // C is the upper 28 bits of the permuted key and D the lower 28.
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xFFFFFFF, d = static_cast<uint32_t>(cd) & 0xFFFFFFF;
  uint32_t work[32];
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // Left rotation inside 28 bits; the mask drops the bit that was shifted out above bit 27.
      c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
    }
    cd = (uint64_t{c} << 28) | d;
    uint64_t k48 = 0;
    // Here cd is 56 bits wide, so PC2 position p is read at shift 56 - p.
    for (int i = 0; i < 48; ++i) k48 = (k48 << 1) | ((cd >> (56 - kPC2[i])) & 1);
    uint32_t w0 = 0, w1 = 0;
    // Splits the 48-bit key into eight 6-bit groups, group 1 first, in the byte layout that
    // feistel expects.
    for (int j = 0; j < 8; ++j) {
      uint32_t g = static_cast<uint32_t>(k48 >> (42 - 6 * j)) & 63;
      if (j & 1)
        w1 = (w1 << 8) | g;
      else
        w0 = (w0 << 8) | g;
    }
    work[2 * round] = w0;
    work[2 * round + 1] = w1;
  }
  // Example: when decrypting, round 0 gets round 15's words, so the rounds run backward through
  // the same desBlock.
  for (int round = 0; round < 16; ++round) {
    int from = encrypt ? round : 15 - round;
    subkeys[2 * round] = work[2 * from];
    subkeys[2 * round + 1] = work[2 * from + 1];
  }
  // The schedule copies in work and the intermediate key values are cleared before returning.
  cipherWipe(work, sizeof work);
  k = cd = 0;
  c = d = 0;
}

// Big-endian: b[0] becomes the top byte of w[0].
inline void unpack(uint32_t w[2], const unsigned char *b) {
  w[0] = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  w[1] = (uint32_t{b[4]} << 24) | (uint32_t{b[5]} << 16) | (uint32_t{b[6]} << 8) | b[7];
}

inline void pack(unsigned char *b, const uint32_t w[2]) {
  for (int i = 0; i < 2; ++i) {
    b[4 * i] = static_cast<unsigned char>(w[i] >> 24);
    b[4 * i + 1] = static_cast<unsigned char>(w[i] >> 16);
    b[4 * i + 2] = static_cast<unsigned char>(w[i] >> 8);
    b[4 * i + 3] = static_cast<unsigned char>(w[i]);
  }
}

// The CBC chain shared by the three variants; `core` enciphers or deciphers
// one block in place.
template <typename Core>
int cbcUpdate(uint32_t iv[2], int encrypt, unsigned char *output, const unsigned char *input,
              unsigned int len, Core core) {
  // A length that is not a multiple of 8 is rejected before any output is written. A length of
  // zero returns CIPHER_OK with nothing done.
  if (len % 8 != 0) return CIPHER_ERR_LEN;
  uint32_t block[2], in[2];
  // Each input block is copied into `in` before its output is packed, so output may equal input
  // for in-place work.
  for (unsigned int off = 0; off < len; off += 8) {
    unpack(in, input + off);
    if (encrypt) {
      // Encrypt: C = E(P xor iv), and C becomes the chaining value for the next block, also across
      // calls.
      block[0] = in[0] ^ iv[0];
      block[1] = in[1] ^ iv[1];
      core(block);
      iv[0] = block[0];
      iv[1] = block[1];
    } else {
      // Decrypt: P = D(C) xor iv. The ciphertext saved in `in` becomes the next chaining value.
      block[0] = in[0];
      block[1] = in[1];
      core(block);
      block[0] ^= iv[0];
      block[1] ^= iv[1];
      iv[0] = in[0];
      iv[1] = in[1];
    }
    pack(output + off, block);
  }
  cipherWipe(block, sizeof block);
  cipherWipe(in, sizeof in);
  return CIPHER_OK;
}

}  // namespace

extern "C" {

// Builds the schedule for the chosen direction and keeps the IV a second time so DES_CBCRestart
// can restore it.
void DES_CBCInit(DesCbcContext *context, const unsigned char key[8], const unsigned char iv[8],
                 int encrypt) {
  keySchedule(context->subkeys, key, encrypt != 0);
  unpack(context->iv, iv);
  context->originalIV[0] = context->iv[0];
  context->originalIV[1] = context->iv[1];
  context->encrypt = encrypt;
}

// The lambda captures context, so every block uses the schedule stored by DES_CBCInit.
int DES_CBCUpdate(DesCbcContext *context, unsigned char *output, const unsigned char *input,
                  unsigned int len) {
  return cbcUpdate(context->iv, context->encrypt, output, input, len,
                   [context](uint32_t b[2]) { desBlock(b, context->subkeys); });
}

// Rewinds the chain to the starting IV and keeps the subkeys, so a new message can reuse the same
// key.
void DES_CBCRestart(DesCbcContext *context) {
  context->iv[0] = context->originalIV[0];
  context->iv[1] = context->originalIV[1];
}

// Bytes 0-7 are the DES key, 8-15 the input whitener and 16-23 the output whitener.
void DESX_CBCInit(DesxCbcContext *context, const unsigned char key[24], const unsigned char iv[8],
                  int encrypt) {
  keySchedule(context->subkeys, key, encrypt != 0);
  unpack(context->inputWhitener, key + 8);
  unpack(context->outputWhitener, key + 16);
  unpack(context->iv, iv);
  context->originalIV[0] = context->iv[0];
  context->originalIV[1] = context->iv[1];
  context->encrypt = encrypt;
}

int DESX_CBCUpdate(DesxCbcContext *context, unsigned char *output, const unsigned char *input,
                   unsigned int len) {
  return cbcUpdate(context->iv, context->encrypt, output, input, len, [context](uint32_t b[2]) {
    // Encrypting XORs the input whitener before DES and the output whitener after it. Decrypting
    // swaps the two, which undoes them in reverse order.
    const uint32_t *pre = context->encrypt ? context->inputWhitener : context->outputWhitener;
    const uint32_t *post = context->encrypt ? context->outputWhitener : context->inputWhitener;
    b[0] ^= pre[0];
    b[1] ^= pre[1];
    desBlock(b, context->subkeys);
    b[0] ^= post[0];
    b[1] ^= post[1];
  });
}

void DESX_CBCRestart(DesxCbcContext *context) {
  context->iv[0] = context->originalIV[0];
  context->iv[1] = context->originalIV[1];
}

void DES3_CBCInit(Des3CbcContext *context, const unsigned char key[24], const unsigned char iv[8],
                  int encrypt) {
  // Encrypt-decrypt-encrypt; deciphering runs the three keys backwards.
  if (encrypt) {
    // Each keySchedule call fills its own 32-word set, which DES3_CBCUpdate applies in index
    // order.
    keySchedule(context->subkeys[0], key, true);
    keySchedule(context->subkeys[1], key + 8, false);
    keySchedule(context->subkeys[2], key + 16, true);
  } else {
    keySchedule(context->subkeys[0], key + 16, false);
    keySchedule(context->subkeys[1], key + 8, true);
    keySchedule(context->subkeys[2], key, false);
  }
  unpack(context->iv, iv);
  context->originalIV[0] = context->iv[0];
  context->originalIV[1] = context->iv[1];
  context->encrypt = encrypt;
}

int DES3_CBCUpdate(Des3CbcContext *context, unsigned char *output, const unsigned char *input,
                   unsigned int len) {
  // The three passes always run 0, 1, 2. Direction comes only from how DES3_CBCInit arranged the
  // keys and their schedules.
  return cbcUpdate(context->iv, context->encrypt, output, input, len, [context](uint32_t b[2]) {
    desBlock(b, context->subkeys[0]);
    desBlock(b, context->subkeys[1]);
    desBlock(b, context->subkeys[2]);
  });
}

// Restores the chaining value only. All three subkey sets stay as they are.
void DES3_CBCRestart(Des3CbcContext *context) {
  context->iv[0] = context->originalIV[0];
  context->iv[1] = context->originalIV[1];
}

}  // extern "C"
