// Clearing of key material that the optimiser may not drop.
#ifndef COMMBASE_CRYPTO_WIPE_H
#define COMMBASE_CRYPTO_WIPE_H

#include <cstddef>
#include <string.h>

inline void cipherWipe(void *p, std::size_t n) {
  if (n) explicit_bzero(p, n);
}

#endif
