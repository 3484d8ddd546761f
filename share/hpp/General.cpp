/*
 * Makes random identifiers by reading bytes from getrandom, or from std::random_device when
 * getrandom fails, and mapping each byte onto a table of characters.
 */
#include "General.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <vector>

namespace VoveDer {

namespace {
const char szKey[] = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
}

std::string CGeneral::GetStrRand(unsigned int n)
{
    std::vector<unsigned char> bytes(n);
    size_t nGot = 0;
    // A zero return or EINTR simply retries the remaining bytes.
    while (nGot < bytes.size()) {
        ssize_t r = getrandom(bytes.data() + nGot, bytes.size() - nGot, 0);
        if (r > 0) {
            nGot += static_cast<size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            // No getrandom on this kernel: the library's device source.
            std::random_device rd;
            for (; nGot < bytes.size(); ++nGot)
                bytes[nGot] = static_cast<unsigned char>(rd());
        }
    }
    std::string strResult(n, '_');
    // Masking keeps the index in 0..63: byte 197 gives 197 & 63 = 5, the character '4'.
    for (unsigned int i = 0; i < n; ++i)
        strResult[i] = szKey[bytes[i] & 63];
    return strResult;
}

}  // namespace VoveDer
