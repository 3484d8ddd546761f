#pragma once

#include <cstddef>
#include <cstdint>

namespace VelmarLua {

// The two steps that turn a dumped chunk into stored compiled code and back.
// Both are their own inverse: unscramble with EncryptCodeWithKey first (same
// key, same start), then ComplementCode.
class CMacroEncrypt
{
public:
    // XORs every third byte from start on with the key byte (i / 3) mod 8,
    // least significant key byte first. Key 0 leaves the buffer as it is.
    static void EncryptCodeWithKey(unsigned char* pBuffer, uint32_t nLength, uint64_t nKey, uint32_t nStart)
    {
        if (nKey == 0 || pBuffer == nullptr)
            return;
        for (uint32_t i = nStart; i < nLength; i += 3)
        {
            pBuffer[i] ^= static_cast<unsigned char>(nKey >> (8 * ((i / 3) % 8)));
            if (i > UINT32_MAX - 3)
                break;
        }
    }

    // Complements every byte other than 0x00 and 0xFF.
    static void ComplementCode(unsigned char* pBuffer, size_t nLength)
    {
        for (size_t i = 0; i < nLength; ++i)
        {
            if (pBuffer[i] != 0x00 && pBuffer[i] != 0xFF)
                pBuffer[i] = static_cast<unsigned char>(~pBuffer[i]);
        }
    }
};

} // namespace VelmarLua
