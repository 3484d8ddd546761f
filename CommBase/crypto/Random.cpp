// The random generator: an MD5-stirred 128-bit counter that refuses output
// until it has taken enough seed bytes.

#include "CipherLib.h"
#include "RandomSource.h"
#include "Wipe.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// R_RandomInit needs 256 seed bytes. R_RandomCreate asks 512 of its clock loop. When the system
// source fails, 32 bytes must still come from a caller.
constexpr unsigned int kInitialNeed = 256;
constexpr unsigned int kCreateNeed = 512;
constexpr unsigned int kOsSeedBytes = 32;

constexpr uint32_t kC1[4] = {0xBAA96887, 0x1E17D32C, 0x03DCBC3C, 0xF033D1B2};
constexpr uint32_t kC2[4] = {0x4BF03B58, 0xE8740FC3, 0x69AAC5A6, 0x55A7CA46};

// Process-wide; only a negative clock reading changes it.
std::atomic<int64_t> g_mixer{0};

// Four mixing rounds on the pair (left, right) that swap the halves each time; the final right
// half is returned. left comes from g_mixer and stays 0 unless a negative time was seen.
uint32_t mixClock(int64_t t) {
  uint32_t right;
  // A negative time is stored negated in g_mixer and replaced by 1 as the right input.
  if (t < 0) {
    g_mixer.store(-t, std::memory_order_relaxed);
    right = 1;
  } else {
    right = static_cast<uint32_t>(t);
  }
  uint32_t left = static_cast<uint32_t>(g_mixer.load(std::memory_order_relaxed));
  for (int i = 0; i < 4; ++i) {
    uint32_t x = right ^ kC1[i];
    uint32_t lo = x & 0xFFFF, hi = x >> 16;
    uint32_t y = lo * lo + ~(hi * hi);
    uint32_t next = left ^ ((((y >> 16) | (y << 16)) ^ kC2[i]) + lo * hi);
    left = right;
    right = next;
  }
  return right;
}

// Carry moves on when a byte goes from 0 to 1, as the generator has always
// counted.
void stepState(unsigned char state[16]) {
  for (int i = 15; i >= 0; --i) {
    unsigned char before = state[i]++;
    if (before != 0) break;
  }
}

// Tries getrandom first, retrying after EINTR, then /dev/urandom for whatever part is still
// missing. Bytes already read are kept, and the result is true only when all len bytes were
// filled.
bool systemRandom(unsigned char *out, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = getrandom(out + got, len - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (got == len) return true;
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (got < len) {
    ssize_t r = ::read(fd, out + got, len - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return got == len;
}

// A null pointer means systemRandom is used; otherwise the stored function supplies all OS
// randomness.
std::atomic<CipherLib::OsRandomSource> g_osRandom{nullptr};

}  // namespace

namespace CipherLib {

bool ReadOsRandom(unsigned char *out, std::size_t len) {
  OsRandomSource source = g_osRandom.load();
  return source ? source(out, len) : systemRandom(out, len);
}

// Returns the earlier source, so a caller can put it back; passing nullptr restores systemRandom.
OsRandomSource SetOsRandomSource(OsRandomSource source) { return g_osRandom.exchange(source); }

}  // namespace CipherLib

extern "C" {

int R_RandomInit(RandomState *state) {
  R_memset(state->state, 0, sizeof state->state);
  R_memset(state->output, 0, sizeof state->output);
  state->outputAvailable = 0;
  state->bytesNeeded = kInitialNeed;
  return CIPHER_OK;
}

// The MD5 of the seed is added to the state as one 128-bit big-endian number, and the carry out of
// byte 0 is dropped.
int R_RandomUpdate(RandomState *state, const unsigned char *seed, unsigned int len) {
  unsigned char digest[16];
  Md5Context md5;
  MD5Init(&md5);
  MD5Update(&md5, seed, len);
  MD5Final(digest, &md5);

  unsigned int carry = 0;
  for (int i = 15; i >= 0; --i) {
    carry += unsigned{state->state[i]} + digest[i];
    state->state[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  // Counts down and stops at zero. Example: 256 needed and 300 given leaves 0.
  state->bytesNeeded = state->bytesNeeded < len ? 0 : state->bytesNeeded - len;
  cipherWipe(digest, sizeof digest);
  return CIPHER_OK;
}

int R_GetRandomBytesNeeded(unsigned int *bytesNeeded, const RandomState *state) {
  *bytesNeeded = state->bytesNeeded;
  return CIPHER_OK;
}

// Unused bytes of the current block are served from its tail: output[16 - available .. 15].
int R_GenerateBytes(unsigned char *output, unsigned int len, RandomState *state) {
  if (state->bytesNeeded != 0) return CIPHER_ERR_NEEDRANDOM;
  unsigned int available = state->outputAvailable;
  // Each new block is the MD5 of the state, which is stepped afterward. Example: with 5 left and
  // 20 asked, 5 bytes are copied, then 15 from a new block, which leaves 1 available.
  while (len > available) {
    R_memcpy(output, state->output + 16 - available, available);
    output += available;
    len -= available;
    Md5Context md5;
    MD5Init(&md5);
    MD5Update(&md5, state->state, 16);
    MD5Final(state->output, &md5);
    stepState(state->state);
    available = 16;
  }
  R_memcpy(output, state->output + 16 - available, len);
  state->outputAvailable = available - len;
  return CIPHER_OK;
}

void R_RandomFinal(RandomState *state) { cipherWipe(state, sizeof *state); }

void R_RandomCreate(RandomState *state) {
  R_memset(state->state, 0, sizeof state->state);
  R_memset(state->output, 0, sizeof state->output);
  state->outputAvailable = 0;
  state->bytesNeeded = kCreateNeed;

  struct tm broken;
  // Each pass counts 4 + sizeof(tm) + sizeof(clock_t) bytes toward the 512, so the number of
  // passes depends on the platform's type sizes.
  while (state->bytesNeeded != 0) {
    time_t t = time(nullptr);
    R_memset(&broken, 0, sizeof broken);
    gmtime_r(&t, &broken);
    clock_t used = clock();
    uint32_t w = mixClock(static_cast<int64_t>(t));
    R_RandomUpdate(state, reinterpret_cast<const unsigned char *>(&w), sizeof w);
    R_RandomUpdate(state, reinterpret_cast<const unsigned char *>(&broken), sizeof broken);
    R_RandomUpdate(state, reinterpret_cast<const unsigned char *>(&used), sizeof used);
  }
  cipherWipe(&broken, sizeof broken);

  // The clock alone can be guessed: the system's random source makes the
  // seed. Without it the state stays unseeded and refuses output.
  unsigned char os[kOsSeedBytes];
  if (CipherLib::ReadOsRandom(os, sizeof os))
    R_RandomUpdate(state, os, sizeof os);
  else
    state->bytesNeeded = kOsSeedBytes;
  cipherWipe(os, sizeof os);
}

// Each state byte is XORed with the low byte of both clock() and time(). The output block is then
// refilled and fully available. bytesNeeded does not change.
void R_RandomMix(RandomState *state) {
  clock_t used = clock();
  time_t t = time(nullptr);
  for (int k = 0; k < 16; ++k) {
    state->state[k] ^= static_cast<unsigned char>(used);
    state->state[15 - k] ^= static_cast<unsigned char>(t);
  }
  Md5Context md5;
  MD5Init(&md5);
  MD5Update(&md5, state->state, 16);
  MD5Final(state->output, &md5);
  state->outputAvailable = 16;
}

}  // extern "C"
