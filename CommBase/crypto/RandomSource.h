// The operating system's random source behind R_RandomCreate, replaceable so
// that tests can make it fail.
#ifndef COMMBASE_CRYPTO_RANDOMSOURCE_H
#define COMMBASE_CRYPTO_RANDOMSOURCE_H

#include <cstddef>

namespace CipherLib {

// Fills all len bytes or returns false.
typedef bool (*OsRandomSource)(unsigned char *out, std::size_t len);

bool ReadOsRandom(unsigned char *out, std::size_t len);
// Installs a source (null: the system's own); returns the previous one.
OsRandomSource SetOsRandomSource(OsRandomSource source);

}  // namespace CipherLib

#endif
