// The cipher wrappers of the messaging layer: DES-CBC with a zero vector and
// a length pad for every payload after registration, RSA (PKCS#1 v1.5, type 2)
// for the registration request, and Base64 for connection ids. No state, no
// logging, no exceptions; input and output may share a buffer.
#ifndef VOVEDER_ENCRYPT_H
#define VOVEDER_ENCRYPT_H

namespace VoveDer {

class CEncrypt
{
public:
    // out must hold n + 8 bytes; out length := n + pad (1 to 8).
    static bool DESPrivateEncrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                  unsigned int& nOutLen, const char* pszKey);
    // Refuses a length that is not a non-zero multiple of 8 and a pad byte
    // outside 1 to 8; out length is untouched on failure.
    static bool DESPrivateDecrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                  unsigned int& nOutLen, const char* pszKey);
    // pKey points at a 258-byte public key record; out must hold the modulus
    // length in bytes.
    static bool RSAPublicEncrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                 unsigned int& nOutLen, const char* pKey);
    // pKey points at a 706-byte private key record.
    static bool RSAPrivateDecrypt(const char* pIn, unsigned int nInLen, char* pOut,
                                  unsigned int& nOutLen, const char* pKey);
    // Writes the text and a terminating zero when pOut is not null; returns
    // the text length, 4 * ceil(n / 3).
    static int Base64Encrypt(const char* pIn, unsigned int nInLen, char* pOut);
};

}  // namespace VoveDer

#endif
