/*
 * Tests the MD5 class: digests of known inputs including a million-byte one, the 32-character hex
 * text form and its parser, equality and +, and the _httoi hex reader.
 */
#include "MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

MD5 Digest(const std::string& s)
{
    MD5 d;
    // GenerateMD5 takes a non-const byte pointer; the length is passed explicitly, so embedded
    // zero bytes count.
    d.GenerateMD5(reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                  static_cast<int>(s.size()));
    return d;
}

TEST(MD5, Rfc1321TestSuite)
{
    const struct
    {
        const char* in;
        const char* hex;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& row : suite)
        EXPECT_EQ(row.hex, Digest(row.in).ToString()) << '"' << row.in << '"';
    // Block-boundary lengths around the padding rule.
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", Digest(std::string(1000000, 'a')).ToString());
    // Holds a zero byte and high-bit bytes; only the length of the text form is checked.
    std::string bin("\0\xff\x80", 3);
    EXPECT_EQ(32u, Digest(bin).ToString().size());
}

TEST(MD5, TextFormAndOperators)
{
    EXPECT_EQ(std::string(32, '0'), MD5().ToString());
    EXPECT_EQ(std::string(32, '0'), MD5("").ToString());

    MD5 d = Digest("abc");
    // Parsing the hex text gives back an equal digest.
    MD5 back(d.ToString().c_str());
    EXPECT_TRUE(back == d);
    std::string upper = d.ToString();
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    // Uppercase hex is not read as the same digest; the _httoi rows show "1A" stopping at the A.
    EXPECT_FALSE(MD5(upper.c_str()) == d);

    MD5 e = Digest("abd");
    // d + d gives the zero digest, zero leaves d unchanged, and the order of operands does not
    // matter.
    EXPECT_TRUE(d + d == MD5());
    EXPECT_TRUE(d + MD5() == d);
    EXPECT_TRUE(d + e == e + d);
    EXPECT_FALSE(d == e);

    // One byte apart.
    std::string t = d.ToString();
    // Changing the last character alters the final byte, which must make the digests differ.
    t[31] = t[31] == '0' ? '1' : '0';
    EXPECT_FALSE(MD5(t.c_str()) == d);

    // A short text reads no further than its end.
    EXPECT_EQ("7f0a" + std::string(28, '0'), MD5("7f0a").ToString());
    // Text is read in pairs of characters; a lone last digit, the "1" in "7f1", becomes byte 01.
    EXPECT_EQ("7f01" + std::string(28, '0'), MD5("7f1").ToString());

    unsigned long words[2];
    // The 16 bytes are copied in memory order, and MD5(words) keeps that order in its text.
    std::memcpy(words, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    EXPECT_EQ("0102030405060708090a0b0c0d0e0f10", MD5(words).ToString());
}

TEST(MD5, Httoi)
{
    const struct
    {
        const char* in;
        int out;
    } rows[] = {
        {"7f", 127},
        {"0X", 0},
        {"A1", 0},
        {"1A", 1},
        {"0x1f", 0},
        {"0X1f", 31},
        {"ff", 255},
        {"", 0},
        {"123456789", 0x23456789},
    };
    // Only an uppercase "0X" prefix is skipped; lowercase x stops at the "0", uppercase letters
    // end the number, and "123456789" keeps only its low 32 bits, 0x23456789.
    for (const auto& r : rows)
        EXPECT_EQ(r.out, _httoi(r.in)) << r.in;
}

}  // namespace
