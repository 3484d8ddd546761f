// The RSA half of the cipher library: key generation, the key records and
// PKCS#1 v1.5 encryption and decryption.

#include "cipher_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ciphertest;

namespace {

struct KeyPair
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
};

KeyPair MakeKeys(unsigned int bits, const std::string& seed, int bigExponent = 1)
{
    KeyPair k;
    RandomState rs = FixedRandom(seed);
    RsaKeyGenParams params{bits, bigExponent};
    EXPECT_EQ(0, R_GeneratePEMKeys(&k.pub, &k.priv, &params, &rs));
    return k;
}

// Generated once per run: key generation is the slow part.
const KeyPair& Key512()
{
    static const KeyPair k = MakeKeys(512, "key-512");
    return k;
}

const KeyPair& Key1024()
{
    static const KeyPair k = MakeKeys(1024, "key-1024");
    return k;
}

void RoundTripEveryLength(const KeyPair& k, unsigned int modLen)
{
    RandomState rs = FixedRandom("padding");
    for (unsigned int len = 0; len + 11 <= modLen; ++len)
    {
        SCOPED_TRACE(len);
        Bytes msg(len);
        for (unsigned int i = 0; i < len; ++i)
            msg[i] = static_cast<unsigned char>(i * 7 + len);
        Bytes cipher(modLen + 1, 0xEE);
        unsigned int cipherLen = 0;
        ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &cipherLen, msg.data(), len, &k.pub, &rs));
        ASSERT_EQ(modLen, cipherLen);
        EXPECT_EQ(0xEE, cipher[modLen]);

        Bytes plain(modLen, 0);
        unsigned int plainLen = 12345;
        int rc = RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), cipherLen, &k.priv);
        if (len == 0)
        {
            // The separator would be the last byte, which is never searched.
            EXPECT_EQ(1025, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        ASSERT_EQ(len, plainLen);
        EXPECT_EQ(0, std::memcmp(msg.data(), plain.data(), len));
    }
    Bytes tooLong(modLen - 10, 1), out(modLen);
    unsigned int outLen = 0;
    EXPECT_EQ(1030, RSAPublicEncrypt(out.data(), &outLen, tooLong.data(), modLen - 10, &k.pub, &rs));
}

}  // namespace

TEST(Rsa, KeyRecordLayout)
{
    static_assert(sizeof(RsaPublicKey) == 258, "public key record");
    static_assert(sizeof(RsaPrivateKey) == 706, "private key record");

    const KeyPair& k = Key512();
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&k.pub);
    EXPECT_EQ(0x00, raw[0]);
    EXPECT_EQ(0x02, raw[1]);
    for (int i = 2; i < 2 + 64; ++i)
        ASSERT_EQ(0, raw[i]) << i;
    EXPECT_NE(0, raw[2 + 64] & 0x80);
    for (int i = 130; i < 130 + 125; ++i)
        ASSERT_EQ(0, raw[i]) << i;
    EXPECT_EQ("010001", ToHex(raw + 255, 3));

    // The private record carries the same modulus and p > q; n = p * q.
    EXPECT_EQ(512, k.priv.bits);
    EXPECT_EQ(0, std::memcmp(k.pub.modulus, k.priv.modulus, sizeof k.pub.modulus));
    NN_DIGIT p[MAX_NN_DIGITS], q[MAX_NN_DIGITS], n[MAX_NN_DIGITS], pq[2 * MAX_NN_DIGITS];
    NN_Decode(p, MAX_NN_DIGITS, k.priv.prime[0], sizeof k.priv.prime[0]);
    NN_Decode(q, MAX_NN_DIGITS, k.priv.prime[1], sizeof k.priv.prime[1]);
    NN_Decode(n, MAX_NN_DIGITS, k.priv.modulus, sizeof k.priv.modulus);
    EXPECT_GT(NN_Cmp(p, q, MAX_NN_DIGITS), 0);
    EXPECT_EQ(256u, NN_Bits(p, MAX_NN_DIGITS));
    EXPECT_EQ(256u, NN_Bits(q, MAX_NN_DIGITS));
    NN_Mult(pq, p, q, MAX_NN_DIGITS);
    EXPECT_EQ(0, NN_Cmp(pq, n, MAX_NN_DIGITS));
    EXPECT_TRUE(NN_Zero(pq + MAX_NN_DIGITS, MAX_NN_DIGITS));
}

TEST(Rsa, Key512EveryLength) { RoundTripEveryLength(Key512(), 64); }

TEST(Rsa, Key1024EveryLength)
{
    const KeyPair& k = Key1024();
    NN_DIGIT n[MAX_NN_DIGITS];
    NN_Decode(n, MAX_NN_DIGITS, k.pub.modulus, sizeof k.pub.modulus);
    EXPECT_EQ(1024u, NN_Bits(n, MAX_NN_DIGITS));
    RoundTripEveryLength(k, 128);
}

TEST(Rsa, ModulusLengthLimits)
{
    RandomState rs = FixedRandom("limits");
    KeyPair k;
    for (unsigned int bits : {0u, 507u, 1025u, 2048u})
    {
        RsaKeyGenParams params{bits, 1};
        EXPECT_EQ(1031, R_GeneratePEMKeys(&k.pub, &k.priv, &params, &rs)) << bits;
    }
    // 508 bits: odd halves of 254 bits, 53 bytes of message.
    KeyPair small = MakeKeys(508, "key-508");
    NN_DIGIT n[MAX_NN_DIGITS];
    NN_Decode(n, MAX_NN_DIGITS, small.pub.modulus, sizeof small.pub.modulus);
    EXPECT_EQ(508u, NN_Bits(n, MAX_NN_DIGITS));
    RoundTripEveryLength(small, 64);

    // An odd length splits unevenly; e = 3 is offered too.
    KeyPair odd = MakeKeys(521, "key-521", 0);
    NN_Decode(n, MAX_NN_DIGITS, odd.pub.modulus, sizeof odd.pub.modulus);
    EXPECT_EQ(521u, NN_Bits(n, MAX_NN_DIGITS));
    EXPECT_EQ(3, odd.pub.exponent[127]);
    RoundTripEveryLength(odd, 66);

    RandomState unseeded;
    R_RandomInit(&unseeded);
    RsaKeyGenParams params{512, 1};
    EXPECT_EQ(1032, R_GeneratePEMKeys(&k.pub, &k.priv, &params, &unseeded));
}

TEST(Rsa, BadCiphertextsAreRefused)
{
    const KeyPair& k = Key512();
    RandomState rs = FixedRandom("bad");
    const Bytes msg = FromHex("00112233445566778899");
    Bytes cipher(64), plain(64);
    unsigned int len = 0, plainLen = 777;
    ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &len, msg.data(), 10, &k.pub, &rs));

    // Too long for the modulus.
    Bytes longer(65, 0);
    EXPECT_EQ(1030, RSAPrivateDecrypt(plain.data(), &plainLen, longer.data(), 65, &k.priv));
    // Not below the modulus.
    Bytes big(64, 0xFF);
    EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, big.data(), 64, &k.priv));
    // A damaged block.
    for (int pos : {1, 17, 63})
    {
        Bytes damaged = cipher;
        damaged[pos] ^= 0x01;
        EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, damaged.data(), 64, &k.priv))
            << pos;
    }
    // Under another key.
    const KeyPair other = MakeKeys(512, "another-key");
    EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), 64, &other.priv));
    EXPECT_EQ(777u, plainLen);

    // A shorter ciphertext is read as a number with leading zeros.
    ASSERT_EQ(0, RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.priv));
    EXPECT_EQ(10u, plainLen);

    // In place.
    Bytes buf = cipher;
    ASSERT_EQ(0, RSAPrivateDecrypt(buf.data(), &plainLen, buf.data(), 64, &k.priv));
    EXPECT_EQ(msg, Bytes(buf.begin(), buf.begin() + plainLen));

    RandomState unseeded;
    R_RandomInit(&unseeded);
    EXPECT_EQ(1032, RSAPublicEncrypt(cipher.data(), &len, msg.data(), 10, &k.pub, &unseeded));
}

TEST(Rsa, KeyRecordsOutsideTheLimitsAreRefused)
{
    RandomState rs = FixedRandom("records");
    Bytes in(8, 1), out(256);
    unsigned int len = 0;
    for (uint16_t bits : {uint16_t{0}, uint16_t{507}, uint16_t{1025}, uint16_t{0xFFFF}})
    {
        KeyPair k = Key512();
        k.pub.bits = bits;
        k.priv.bits = bits;
        EXPECT_EQ(1031, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &k.pub, &rs)) << bits;
        EXPECT_EQ(1031, RSAPrivateDecrypt(out.data(), &len, in.data(), 8, &k.priv)) << bits;
        EXPECT_EQ(1031, RSAPrivateEncrypt(out.data(), &len, in.data(), 8, &k.priv)) << bits;
        EXPECT_EQ(1031, RSAPublicDecrypt(out.data(), &len, in.data(), 8, &k.pub)) << bits;
    }
    // A modulus longer than the record's bit count.
    KeyPair k = Key1024();
    k.pub.bits = 512;
    k.priv.bits = 512;
    EXPECT_EQ(1031, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &k.pub, &rs));
    EXPECT_EQ(1031, RSAPrivateDecrypt(out.data(), &len, in.data(), 64, &k.priv));

    // A zero modulus or zero primes are a data error, not a trap.
    KeyPair z = Key512();
    std::memset(z.pub.modulus, 0, sizeof z.pub.modulus);
    EXPECT_EQ(1025, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &z.pub, &rs));
    std::memset(z.priv.prime, 0, sizeof z.priv.prime);
    EXPECT_EQ(1025, RSAPrivateDecrypt(out.data(), &len, in.data(), 8, &z.priv));
}

TEST(Rsa, PrivateEncryptPublicDecrypt)
{
    const KeyPair& k = Key512();
    const Bytes msg = FromHex("cafebabe0102030405");
    Bytes cipher(64), plain(64);
    unsigned int len = 0, plainLen = 0;
    ASSERT_EQ(0, RSAPrivateEncrypt(cipher.data(), &len, msg.data(), 9, &k.priv));
    ASSERT_EQ(64u, len);
    ASSERT_EQ(0, RSAPublicDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.pub));
    EXPECT_EQ(msg, Bytes(plain.begin(), plain.begin() + plainLen));

    // A type-2 block is not a type-1 block.
    RandomState rs = FixedRandom("types");
    ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &len, msg.data(), 9, &k.pub, &rs));
    ASSERT_EQ(0, RSAPrivateEncrypt(cipher.data(), &len, msg.data(), 9, &k.priv));
    cipher[40] ^= 0x10;
    EXPECT_EQ(1025, RSAPublicDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.pub));
}

TEST(Rsa, PrimeSearch)
{
    RandomState rs = FixedRandom("primes");
    // Range [3 * 2^62, 2^64 - 1], step 2.
    NN_DIGIT lo[2] = {0, 0xC0000000}, hi[2] = {0xFFFFFFFF, 0xFFFFFFFF}, step[2] = {2, 0}, a[2];
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(0, GeneratePrime(a, lo, hi, step, 2, &rs));
        EXPECT_EQ(1u, a[0] & 1);
        EXPECT_GE(NN_Cmp(a, lo, 2), 0);
        EXPECT_LE(NN_Cmp(a, hi, 2), 0);
        // Fermat base 3 as well.
        NN_DIGIT three[2] = {3, 0}, e[2], one[2] = {1, 0}, r[2];
        NN_Sub(e, a, one, 2);
        NN_ModExp(r, three, e, 2, a, 2);
        EXPECT_EQ(0, NN_Cmp(r, one, 2));
    }
    // A range without primes: 24..28.
    NN_DIGIT lo2[1] = {24}, hi2[1] = {28}, st[1] = {2}, b[1];
    EXPECT_EQ(1025, GeneratePrime(b, lo2, hi2, st, 1, &rs));
    // A range holding only small primes: they pass the trial division.
    NN_DIGIT lo3[1] = {8180}, hi3[1] = {8191};
    ASSERT_EQ(0, GeneratePrime(b, lo3, hi3, st, 1, &rs));
    EXPECT_EQ(8191u, b[0]);
}
