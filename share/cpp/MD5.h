// MD5 message digest (RFC 1321) of a byte buffer, kept as 16 bytes.
#ifndef SHARE_MD5_H
#define SHARE_MD5_H

#include <string>

// Value of the hexadecimal number at the start of the text ("0X" prefix
// skipped; only 0-9 and a-f are digits).
int _httoi(const char* pszValue);

class MD5
{
public:
    MD5();
    explicit MD5(unsigned long* pWords);
    explicit MD5(const char* pszHex);

    void GenerateMD5(unsigned char* pBuffer, int nLength);

    MD5 operator+(MD5 other);
    bool operator==(MD5 other);

    std::string ToString();

private:
    unsigned char m_data[16];
};

#endif
