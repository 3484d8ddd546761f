// Hex helpers and a reproducible random state for the cipher tests.
#ifndef COMMBASE_TESTS_CIPHER_TEST_UTIL_H
#define COMMBASE_TESTS_CIPHER_TEST_UTIL_H

#include "crypto/CipherLib.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ciphertest {

using Bytes = std::vector<unsigned char>;

inline Bytes FromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string ToHex(const unsigned char* p, size_t n)
{
    std::string out;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        (void)std::snprintf(buf, sizeof buf, "%02x", p[i]);  // two digits always fit
        out += buf;
    }
    return out;
}

inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// A state seeded from a fixed text, so keys and paddings repeat run to run.
inline RandomState FixedRandom(const std::string& seed)
{
    RandomState rs;
    R_RandomInit(&rs);
    std::string s;
    while (s.size() < 256)
        s += seed;
    R_RandomUpdate(&rs, reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<unsigned int>(s.size()));
    return rs;
}

}  // namespace ciphertest

#endif
