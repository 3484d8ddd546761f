/*
 * Wraps CipherLib for DES-CBC, RSA and Base64. Each cipher call builds its key and context on the
 * stack and wipes key material with cipherWipe whether or not the call worked. nOutLen is set only
 * on success. DES encryption appends a length pad, and decryption reads it back from the last byte
 * to find the payload length.
 */
#include "Encrypt.h"

#include "crypto/CipherLib.h"
#include "crypto/Wipe.h"

#include <cstring>
#include <vector>

namespace VoveDer {

namespace {

const unsigned char kZeroIV[8] = {0};

// The first 8 bytes of the key string, completed with zero bytes.
void MakeDesKey(const char* pszKey, unsigned char key[8])
{
    // Only the first 8 bytes count: "abcdefghij" and "abcdefgh" give the same key, and shorter
    // keys are followed by zero bytes.
    std::memset(key, 0, 8);
    if (pszKey != nullptr)
        std::memcpy(key, pszKey, strnlen(pszKey, 8));
}

}  // namespace

bool CEncrypt::DESPrivateEncrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                 unsigned int& nOutLen, const char* pszKey)
{
    // The upper bound keeps nInLen + nPad from wrapping: at most 0xFFFFFFF7 passes, which gives
    // 0xFFFFFFF8.
    if (pIn == nullptr || pOut == nullptr || nInLen == 0 || nInLen > 0xFFFFFFFFu - 8)
        return false;

    // There are always 1 to 8 pad bytes, never 0: 13 bytes get 3 (16 out) and 16 bytes get a full
    // 8 (24 out). Pad bytes are zero except the last, which holds the count.
    unsigned int nPad = 8 - nInLen % 8;
    // Working in a separate buffer is what lets pOut and pIn be the same buffer.
    std::vector<unsigned char> buf(nInLen + nPad, 0);
    std::memcpy(buf.data(), pIn, nInLen);
    buf.back() = static_cast<unsigned char>(nPad);

    unsigned char key[8];
    MakeDesKey(pszKey, key);
    DesCbcContext ctx;
    DES_CBCInit(&ctx, key, kZeroIV, 1);
    int rc = DES_CBCUpdate(&ctx, reinterpret_cast<unsigned char*>(pOut), buf.data(),
                           static_cast<unsigned int>(buf.size()));
    // These are wiped before the result is checked, so a failure does not leave them behind.
    cipherWipe(key, sizeof key);
    cipherWipe(&ctx, sizeof ctx);
    cipherWipe(buf.data(), buf.size());
    if (rc != CIPHER_OK)
        return false;
    nOutLen = nInLen + nPad;
    return true;
}

bool CEncrypt::DESPrivateDecrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                 unsigned int& nOutLen, const char* pszKey)
{
    if (pIn == nullptr || pOut == nullptr || nInLen == 0 || nInLen % 8 != 0)
        return false;

    unsigned char key[8];
    MakeDesKey(pszKey, key);
    DesCbcContext ctx;
    DES_CBCInit(&ctx, key, kZeroIV, 0);
    int rc = DES_CBCUpdate(&ctx, reinterpret_cast<unsigned char*>(pOut),
                           reinterpret_cast<const unsigned char*>(pIn), nInLen);
    cipherWipe(key, sizeof key);
    cipherWipe(&ctx, sizeof ctx);
    if (rc != CIPHER_OK)
        return false;

    // A pad count outside 1 to 8 means a wrong key or a damaged payload.
    unsigned int nPad = static_cast<unsigned char>(pOut[nInLen - 1]);
    if (nPad < 1 || nPad > 8)
        return false;
    nOutLen = nInLen - nPad;
    return true;
}

bool CEncrypt::RSAPublicEncrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                unsigned int& nOutLen, const char* pKey)
{
    if (pIn == nullptr || pOut == nullptr || pKey == nullptr)
        return false;

    RsaPublicKey key;
    // pKey must point at sizeof(RsaPublicKey) bytes, which are copied as a raw record.
    std::memcpy(&key, pKey, sizeof key);
    RandomState random;
    // The random state used by the encryption call is created just before it and released right
    // after.
    R_RandomCreate(&random);
    unsigned int nLen = 0;
    int rc = ::RSAPublicEncrypt(reinterpret_cast<unsigned char*>(pOut), &nLen,
                                reinterpret_cast<const unsigned char*>(pIn), nInLen, &key, &random);
    R_RandomFinal(&random);
    if (rc != CIPHER_OK)
        return false;
    nOutLen = nLen;
    return true;
}

bool CEncrypt::RSAPrivateDecrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                 unsigned int& nOutLen, const char* pKey)
{
    if (pIn == nullptr || pOut == nullptr || pKey == nullptr)
        return false;

    RsaPrivateKey key;
    std::memcpy(&key, pKey, sizeof key);
    unsigned int nLen = 0;
    int rc = ::RSAPrivateDecrypt(reinterpret_cast<unsigned char*>(pOut), &nLen,
                                 reinterpret_cast<const unsigned char*>(pIn), nInLen, &key);
    // The copy of the private key is wiped after use.
    cipherWipe(&key, sizeof key);
    if (rc != CIPHER_OK)
        return false;
    nOutLen = nLen;
    return true;
}

int CEncrypt::Base64Encrypt(const char* pIn, unsigned int nInLen, char* pOut)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (pIn == nullptr)
        return 0;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(pIn);
    // Each started group of three bytes gives four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
    // With pOut null only this length is returned; otherwise pOut needs one more byte for the
    // zero.
    int nText = static_cast<int>((nInLen + 2) / 3 * 4);
    if (pOut == nullptr)
        return nText;

    char* q = pOut;
    unsigned int i = 0;
    // Each full group of three bytes maps to four 6-bit alphabet indexes.
    for (; i + 3 <= nInLen; i += 3) {
        *q++ = kAlphabet[p[i] >> 2];
        *q++ = kAlphabet[((p[i] << 4) & 63) | (p[i + 1] >> 4)];
        *q++ = kAlphabet[((p[i + 1] << 2) & 63) | (p[i + 2] >> 6)];
        *q++ = kAlphabet[p[i + 2] & 63];
    }
    // A remainder of two bytes gives three characters and one '=', and a remainder of one gives
    // two characters and "==". For 5 bytes the loop stops at i = 3 and this branch ends the text.
    if (nInLen - i == 2) {
        *q++ = kAlphabet[p[i] >> 2];
        *q++ = kAlphabet[((p[i] << 4) & 63) | (p[i + 1] >> 4)];
        *q++ = kAlphabet[(p[i + 1] << 2) & 63];
        *q++ = '=';
    } else if (nInLen - i == 1) {
        *q++ = kAlphabet[p[i] >> 2];
        *q++ = kAlphabet[(p[i] << 4) & 63];
        *q++ = '=';
        *q++ = '=';
    }
    *q = '\0';
    return nText;
}

}  // namespace VoveDer
