/*
 * Computes MD5 digests and holds them as 16-byte MD5 values that can be parsed from hex text,
 * combined by XOR, compared and printed as lowercase hex. GenerateMD5 feeds the buffer through a
 * CMd5State, whose Update gathers bytes into 64-byte blocks and runs Transform on each full one.
 * Final then pads, appends the bit length and writes the four state words out as the digest.
 * _httoi turns a short hex text into a number for the hex constructor.
 */
#include "MD5.h"
#include "CheckedIo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One running RFC 1321 computation.
class CMd5State
{
public:
    CMd5State()
        : m_nBytes(0)
        , m_nFill(0)
    {
        m_state[0] = 0x67452301u;
        m_state[1] = 0xefcdab89u;
        m_state[2] = 0x98badcfeu;
        m_state[3] = 0x10325476u;
    }

    void Update(const unsigned char* p, size_t n)
    {
        // Counts every byte passed in, padding included; Final reads the count before it pads, so
        // the padding never enters the length.
        m_nBytes += n;
        while (n > 0) {
            size_t take = 64 - m_nFill;
            if (take > n)
                take = n;
            std::memcpy(m_block + m_nFill, p, take);
            m_nFill += take;
            p += take;
            n -= take;
            if (m_nFill == 64) {
                Transform(m_block);
                m_nFill = 0;
            }
        }
    }

    void Final(unsigned char out[16])
    {
        const uint64_t nBits = m_nBytes * 8u;
        static const unsigned char pad[64] = {0x80};
        // Pads to 56 bytes past a block boundary so the 8 length bytes end a block: with 3 bytes
        // waiting, 53 pad bytes reach 56; with 60 waiting, 60 pad bytes reach 120, which completes
        // one block and leaves 56.
        size_t padLen = (m_nFill < 56) ? (56 - m_nFill) : (120 - m_nFill);
        Update(pad, padLen);
        unsigned char len[8];
        // The bit count goes out least significant byte first, as do the state words below.
        for (int i = 0; i < 8; ++i)
            len[i] = static_cast<unsigned char>(nBits >> (8 * i));
        Update(len, 8);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<unsigned char>(m_state[i] >> (8 * j));
    }

private:
    // Only called with the shift amounts in S, from 4 to 23, so neither shift reaches 32.
    static uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

    void Transform(const unsigned char block[64])
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t M[16];
        for (int i = 0; i < 16; ++i)
            M[i] = static_cast<uint32_t>(block[4 * i]) |
                   (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
                   (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
                   (static_cast<uint32_t>(block[4 * i + 3]) << 24);
        uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        // Four rounds of 16 steps; each round has its own mixing function f and its own order g in
        // which the message words are taken.
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            uint32_t tmp = d;
            d = c;
            c = b;
            b = b + Rotl(a + f + K[i] + M[g], S[i]);
            a = tmp;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    uint32_t m_state[4];
    uint64_t m_nBytes;
    size_t m_nFill;
    unsigned char m_block[64];
};

}  // namespace

int _httoi(const char* pszValue)
{
    if (pszValue == nullptr)
        return 0;
    // Only an uppercase 0X prefix is skipped; digits 0-9 and a-f are read and any other character
    // ends the number, so "1f" gives 31 and "1F" gives 1. Values past 32 bits lose their high
    // digits in the shift.
    if (pszValue[0] == '0' && pszValue[1] == 'X')
        pszValue += 2;
    uint32_t nValue = 0;
    for (; *pszValue; ++pszValue) {
        char ch = *pszValue;
        uint32_t nDigit;
        if (ch >= '0' && ch <= '9')
            nDigit = static_cast<uint32_t>(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            nDigit = static_cast<uint32_t>(ch - 'a' + 10);
        else
            break;
        nValue = (nValue << 4) + nDigit;
    }
    return static_cast<int>(nValue);
}

MD5::MD5()
{
    std::memset(m_data, 0, sizeof(m_data));
}

MD5::MD5(unsigned long* pWords)
{
    std::memcpy(m_data, pWords, sizeof(m_data));
}

MD5::MD5(const char* pszHex)
{
    std::memset(m_data, 0, sizeof(m_data));
    if (pszHex == nullptr)
        return;
    // Pairs are read from the start; a short text leaves the rest zero.
    size_t nLen = std::strlen(pszHex);
    for (size_t j = 0; j < 16 && 2 * j < nLen; ++j) {
        char pair[3] = {pszHex[2 * j], 0, 0};
        if (2 * j + 1 < nLen)
            pair[1] = pszHex[2 * j + 1];
        // An odd length leaves a last single digit: "abc" gives bytes 0xab and 0x0c. A pair that
        // starts with no digit gives 0.
        m_data[j] = static_cast<unsigned char>(_httoi(pair) & 0xff);
    }
}

void MD5::GenerateMD5(unsigned char* pBuffer, int nLength)
{
    CMd5State state;
    // A null buffer or a length of zero or less yields the digest of empty input.
    if (pBuffer != nullptr && nLength > 0)
        state.Update(pBuffer, static_cast<size_t>(nLength));
    state.Final(m_data);
}

MD5 MD5::operator+(MD5 other)
{
    MD5 result;
    // Combines two digests byte by byte with XOR, not by arithmetic addition.
    for (int i = 0; i < 16; ++i)
        result.m_data[i] = static_cast<unsigned char>(m_data[i] ^ other.m_data[i]);
    return result;
}

bool MD5::operator==(MD5 other)
{
    return std::memcmp(m_data, other.m_data, sizeof(m_data)) == 0;
}

std::string MD5::ToString()
{
    char sz[33];
    for (int i = 0; i < 16; ++i)
        VoveDer::FormatInto(sz + 2 * i, 3, "%02x", m_data[i]);
    return std::string(sz, 32);
}
