// Plain memory helpers of the cipher library.

#include "CipherLib.h"

#include <cstring>

extern "C" {

// Skips the call for zero length, since std::memset and std::memcpy need valid pointers even for a
// count of zero.
void R_memset(void *output, int value, unsigned int len) {
  if (len) std::memset(output, value, len);
}

void R_memcpy(void *output, const void *input, unsigned int len) {
  if (len) std::memcpy(output, input, len);
}

// Compares bytes as unsigned and returns the difference of the first pair that differs, or 0 if
// all len bytes match.
int R_memcmp(const void *first, const void *second, unsigned int len) {
  const unsigned char *a = static_cast<const unsigned char *>(first);
  const unsigned char *b = static_cast<const unsigned char *>(second);
  for (unsigned int i = 0; i < len; ++i)
    if (a[i] != b[i]) return int{a[i]} - int{b[i]};
  return 0;
}

}  // extern "C"
