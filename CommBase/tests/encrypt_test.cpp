// The cipher wrappers: DES with the length pad, RSA under key records, Base64.

#include "Encrypt.h"
#include "cipher_test_util.h"
#include "crypto/RandomSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace ciphertest;
using VoveDer::CEncrypt;

namespace {

// Test-side decoder for the round trips; the system itself only encodes.
Bytes Base64Decode(const std::string& text)
{
    // Rebuilds bytes six bits per character, emitting a byte whenever eight bits are pending, and
    // stops at the first '='. For "Zg==", 'Z' (25) and 'g' (32) give 12 bits, whose top eight are
    // 102, the byte 'f'.
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    unsigned int acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        acc = (acc << 6) | static_cast<unsigned int>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    return out;
}

// The output is sized eight bytes past the input because the pad adds one to eight bytes. It is
// then cut to the length the wrapper reports.
std::string DesEncrypt(const std::string& plain, const char* key)
{
    std::string out(plain.size() + 8, '\0');
    unsigned int len = 0;
    EXPECT_TRUE(CEncrypt::DESPrivateEncrypt(plain.data(), static_cast<unsigned int>(plain.size()),
                                            &out[0], len, key));
    out.resize(len);
    return out;
}

// A raw zero-IV chain of exactly these plain bytes, no pad added.
std::string RawDes(Bytes plain, const char* key8)
{
    // A zero IV with a last argument of 1 encrypts in place. Callers pass whole 8-byte blocks and
    // so choose the final byte themselves, which is how the pad checks below are reached.
    unsigned char iv[8] = {0};
    DesCbcContext ctx;
    DES_CBCInit(&ctx, reinterpret_cast<const unsigned char*>(key8), iv, 1);
    DES_CBCUpdate(&ctx, plain.data(), plain.data(), static_cast<unsigned int>(plain.size()));
    return std::string(plain.begin(), plain.end());
}

}  // namespace

TEST(EncryptDes, PadsEveryLengthAndRoundTrips)
{
    const char* key = "k3Y!z9Q#";
    // Lengths 1 to 40 cover every remainder mod 8 five times. n = 13 gives pad 3 and 16 bytes,
    // while n = 8 gives a full block of pad 8 and also 16 bytes.
    for (unsigned int n = 1; n <= 40; ++n) {
        SCOPED_TRACE(n);
        std::string plain;
        for (unsigned int i = 0; i < n; ++i)
            plain += static_cast<char>(i * 31 + 5);
        std::string cipher = DesEncrypt(plain, key);
        unsigned int pad = 8 - n % 8;
        ASSERT_EQ(n + pad, cipher.size());

        // The last plain byte of the padded block holds the pad count.
        std::string raw(cipher.size(), '\0');
        unsigned char iv[8] = {0};
        DesCbcContext ctx;
        // A last argument of 0 decrypts without stripping anything, so the count byte can be read
        // directly.
        DES_CBCInit(&ctx, reinterpret_cast<const unsigned char*>(key), iv, 0);
        DES_CBCUpdate(&ctx, reinterpret_cast<unsigned char*>(&raw[0]),
                      reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<unsigned int>(cipher.size()));
        EXPECT_EQ(pad, static_cast<unsigned char>(raw.back()));

        // In place, as the packet does it.
        std::string buf = cipher;
        unsigned int len = 0;
        ASSERT_TRUE(CEncrypt::DESPrivateDecrypt(buf.data(), static_cast<unsigned int>(buf.size()),
                                                &buf[0], len, key));
        EXPECT_EQ(plain, buf.substr(0, len));
    }
}

TEST(EncryptDes, KeyHandling)
{
    const std::string plain = "Now is t";
    // Zero chaining value: the first block is the plain block cipher.
    const std::string cipher = DesEncrypt(plain, "\x01\x23\x45\x67\x89\xab\xcd\xef");
    ASSERT_EQ(16u, cipher.size());
    // Only the first 8 cipher bytes are compared with the fixed expected block; the second block
    // carries the pad.
    EXPECT_EQ("3fa40e8a984d4815",
              ToHex(reinterpret_cast<const unsigned char*>(cipher.data()), 8));

    // The empty key is eight zero bytes; a longer key acts like its first 8;
    // a short key is completed with zeros.
    EXPECT_NE(DesEncrypt(plain, ""), DesEncrypt(plain, "abcdefgh"));
    EXPECT_EQ(DesEncrypt(plain, "abcdefgh"), DesEncrypt(plain, "abcdefghIJKL"));
    Bytes padded(plain.begin(), plain.end());
    padded.resize(16, 0);
    padded.back() = 8;
    // The expected padded text is the 8 plain bytes, seven zero bytes and a final 8. So the
    // wrapper fills the pad with zeros and only the last byte carries the count.
    EXPECT_EQ(DesEncrypt(plain, ""), RawDes(padded, "\0\0\0\0\0\0\0\0"));
    EXPECT_EQ(DesEncrypt(plain, "ab"), DesEncrypt(plain, std::string("ab\0\0\0\0\0\0", 8).c_str()));
    EXPECT_EQ(DesEncrypt(plain, ""), DesEncrypt(plain, nullptr));

    std::string wrong = cipher;
    // 99 is a sentinel: a refused decryption must leave the length untouched.
    unsigned int len = 99;
    bool ok = CEncrypt::DESPrivateDecrypt(cipher.data(), 16, &wrong[0], len, "other-k!");
    if (ok)
        EXPECT_LE(len, 15u);  // a wrong key may still end in a pad byte of 1 to 8
    else
        EXPECT_EQ(99u, len);
}

TEST(EncryptDes, RefusesBadArgumentsAndPads)
{
    char buf[32] = {0};
    unsigned int len = 77;
    // Encryption refuses null input, null output and zero length. Decryption refuses a length of
    // 12 (not a multiple of 8), zero length and null input. In every case len is never written.
    EXPECT_FALSE(CEncrypt::DESPrivateEncrypt(nullptr, 8, buf, len, "k"));
    EXPECT_FALSE(CEncrypt::DESPrivateEncrypt(buf, 8, nullptr, len, "k"));
    EXPECT_FALSE(CEncrypt::DESPrivateEncrypt(buf, 0, buf, len, "k"));
    EXPECT_FALSE(CEncrypt::DESPrivateDecrypt(buf, 12, buf, len, "k"));
    EXPECT_FALSE(CEncrypt::DESPrivateDecrypt(buf, 0, buf, len, "k"));
    EXPECT_FALSE(CEncrypt::DESPrivateDecrypt(nullptr, 8, buf, len, "k"));
    EXPECT_EQ(77u, len);

    // A last plain byte of 0, 9 or 0xF8 (-8 as a signed byte) is a failed
    // decryption, never a length beyond the buffer.
    const char* key = "padcheck";
    // Each value lies outside 1 to 8 when read as a count, so the wrapper must reject it rather
    // than report 16 minus it.
    for (unsigned char last : {0x00, 0x09, 0xF8, 0xFF}) {
        Bytes plain(16, 'x');
        plain.back() = last;
        std::string cipher = RawDes(plain, key);
        std::string out(16, '\0');
        len = 77;
        EXPECT_FALSE(CEncrypt::DESPrivateDecrypt(cipher.data(), 16, &out[0], len, key)) << int(last);
        EXPECT_EQ(77u, len);
    }
    // Pad 8 on an 8-byte payload leaves nothing.
    std::string cipher = RawDes(Bytes(8, 8), key);
    std::string out(8, '\0');
    ASSERT_TRUE(CEncrypt::DESPrivateDecrypt(cipher.data(), 8, &out[0], len, key));
    EXPECT_EQ(0u, len);
}

TEST(EncryptRsa, UnderKeyRecords)
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
    RandomState rs = FixedRandom("wrapper-key");
    RsaKeyGenParams params{512, 1};
    // Keys drawn from a fixed random source are the same on every run; 0 is success here.
    ASSERT_EQ(0, R_GeneratePEMKeys(&pub, &priv, &params, &rs));

    // The wrappers copy the records, so any alignment will do.
    std::string pubBuf(1 + sizeof pub, '\0'), privBuf(1 + sizeof priv, '\0');
    std::memcpy(&pubBuf[1], &pub, sizeof pub);
    std::memcpy(&privBuf[1], &priv, sizeof priv);

    // With a 512-bit key, 53 bytes is accepted and the 54-byte case below is refused. The cipher
    // text has the 64-byte modulus length.
    std::string msg(53, 'm');
    char out[64];
    unsigned int len = 0;
    ASSERT_TRUE(CEncrypt::RSAPublicEncrypt(msg.data(), 53, out, len, &pubBuf[1]));
    ASSERT_EQ(64u, len);
    char plain[64];
    unsigned int plainLen = 0;
    ASSERT_TRUE(CEncrypt::RSAPrivateDecrypt(out, 64, plain, plainLen, &privBuf[1]));
    EXPECT_EQ(msg, std::string(plain, plainLen));

    // Every call seeds afresh: the same text encrypts differently.
    char again[64];
    ASSERT_TRUE(CEncrypt::RSAPublicEncrypt(msg.data(), 53, again, len, &pubBuf[1]));
    EXPECT_NE(0, std::memcmp(out, again, 64));

    len = 5;
    std::string tooLong(54, 'm');
    EXPECT_FALSE(CEncrypt::RSAPublicEncrypt(tooLong.data(), 54, out, len, &pubBuf[1]));
    EXPECT_EQ(5u, len);
    // Flipping one cipher bit must make decryption fail. So must a length of 65, which does not
    // match the modulus, and a null key.
    out[10] ^= 0x40;
    EXPECT_FALSE(CEncrypt::RSAPrivateDecrypt(out, 64, plain, plainLen, &privBuf[1]));
    EXPECT_FALSE(CEncrypt::RSAPrivateDecrypt(out, 65, plain, plainLen, &privBuf[1]));
    EXPECT_FALSE(CEncrypt::RSAPublicEncrypt(msg.data(), 8, out, len, nullptr));

    pub.bits = 1025;
    EXPECT_FALSE(CEncrypt::RSAPublicEncrypt(msg.data(), 8, out, len,
                                            reinterpret_cast<const char*>(&pub)));
}

TEST(EncryptBase64, TextAndRoundTrips)
{
    struct
    {
        std::string in;
        const char* text;
    } const cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& c : cases) {
        char out[16];
        // Filling with '#' shows that the encoder writes its terminating zero, since the text is
        // read back as a C string.
        std::memset(out, '#', sizeof out);
        int n = CEncrypt::Base64Encrypt(c.in.data(), static_cast<unsigned int>(c.in.size()), out);
        EXPECT_EQ(c.text, std::string(out));
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n);
        // A null output only asks for the length, which must equal that of the written text.
        EXPECT_EQ(n, CEncrypt::Base64Encrypt(c.in.data(), static_cast<unsigned int>(c.in.size()),
                                             nullptr));
    }
    char out[4] = {'#', '#', '#', '#'};
    // Null input with a nonzero length returns 0 and writes nothing.
    EXPECT_EQ(0, CEncrypt::Base64Encrypt(nullptr, 3, out));
    EXPECT_EQ('#', out[0]);

    RandomState rs = FixedRandom("base64");
    for (unsigned int n = 0; n < 100; ++n) {
        Bytes in(n);
        R_GenerateBytes(in.data(), n, &rs);
        // The buffer holds four characters per started group of three bytes, plus the terminator;
        // n = 4 gives 8 characters and a 9-byte buffer.
        std::string text(4 * ((n + 2) / 3) + 1, '\0');
        int len = CEncrypt::Base64Encrypt(reinterpret_cast<const char*>(in.data()), n, &text[0]);
        ASSERT_EQ(static_cast<int>(4 * ((n + 2) / 3)), len);
        EXPECT_EQ('\0', text[len]);
        EXPECT_EQ(in, Base64Decode(text.substr(0, len))) << n;
    }
}

TEST(EncryptRsa, FailsWithoutTheSystemRandomSource)
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
    RandomState rs = FixedRandom("wrapper-key");
    RsaKeyGenParams params{512, 1};
    ASSERT_EQ(0, R_GeneratePEMKeys(&pub, &priv, &params, &rs));

    // The OS random source is swapped for one that always fails. The old source is restored before
    // any check, so a failing assertion cannot leave the failing one in place.
    CipherLib::OsRandomSource previous =
        CipherLib::SetOsRandomSource([](unsigned char*, std::size_t) { return false; });
    char out[64];
    unsigned int len = 9;
    bool ok = CEncrypt::RSAPublicEncrypt("hello", 5, out, len, reinterpret_cast<const char*>(&pub));
    CipherLib::SetOsRandomSource(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(9u, len);
}
