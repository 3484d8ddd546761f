// The RSA half of the cipher library: key generation, the key records and
// PKCS#1 v1.5 encryption and decryption.

#include "cipher_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ciphertest;

namespace {

// Holds the public and private records from a single R_GeneratePEMKeys call, so the tests can
// compare and cross-use the two halves of one key.
struct KeyPair
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
};

// Generation is driven by FixedRandom(seed). The default bigExponent of 1 yields the exponent
// bytes 01 00 01 checked in KeyRecordLayout, and the 521-bit case passes 0 and expects an exponent
// of 3. EXPECT_EQ is used rather than ASSERT_EQ because gtest's fatal assertions cannot be used in
// a function that returns a value.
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
    // The function-local static is built on the first call and shared by every later test. Tests
    // that alter a key copy it first (KeyPair k = Key512()), so the shared record stays intact.
    static const KeyPair k = MakeKeys(512, "key-512");
    return k;
}

const KeyPair& Key1024()
{
    static const KeyPair k = MakeKeys(1024, "key-1024");
    return k;
}

// Encrypts and decrypts every message length that fits a modLen-byte modulus. The 11 bytes of
// PKCS#1 v1.5 overhead are 00 02, at least eight padding bytes and a 00 separator. For modLen 64
// the lengths run from 0 through 53, and a 54-byte message must be refused.
void RoundTripEveryLength(const KeyPair& k, unsigned int modLen)
{
    RandomState rs = FixedRandom("padding");
    // Writing the bound as len + 11 <= modLen keeps the arithmetic free of unsigned subtraction.
    for (unsigned int len = 0; len + 11 <= modLen; ++len) {
        SCOPED_TRACE(len);
        Bytes msg(len);
        for (unsigned int i = 0; i < len; ++i)
            msg[i] = static_cast<unsigned char>(i * 7 + len);
        // The extra trailing byte, preset to 0xEE, catches any write past the modLen bytes that
        // the ciphertext should fill.
        Bytes cipher(modLen + 1, 0xEE);
        unsigned int cipherLen = 0;
        ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &cipherLen, msg.data(), len, &k.pub, &rs));
        ASSERT_EQ(modLen, cipherLen);
        EXPECT_EQ(0xEE, cipher[modLen]);

        Bytes plain(modLen, 0);
        unsigned int plainLen = 12345;
        int rc = RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), cipherLen, &k.priv);
        if (len == 0) {
            // The separator would be the last byte, which is never searched.
            EXPECT_EQ(1025, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        ASSERT_EQ(len, plainLen);
        EXPECT_EQ(0, std::memcmp(msg.data(), plain.data(), len));
    }
    // modLen - 10 is one byte over the limit: 54 bytes against a 64-byte modulus. Encryption must
    // reject it with 1030.
    Bytes tooLong(modLen - 10, 1), out(modLen);
    unsigned int outLen = 0;
    EXPECT_EQ(1030, RSAPublicEncrypt(out.data(), &outLen, tooLong.data(), modLen - 10, &k.pub, &rs));
}

}  // namespace

// 258 bytes is a 2-byte bit count plus two 128-byte number fields. 706 adds a 128-byte d and five
// 64-byte fields: 258 + 128 + 320.
TEST(Rsa, KeyRecordLayout)
{
    static_assert(sizeof(RsaPublicKey) == 258, "public key record");
    static_assert(sizeof(RsaPrivateKey) == 706, "private key record");

    const KeyPair& k = Key512();
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&k.pub);
    // The bit count is little-endian, so bytes 00 02 read as 0x0200, which is 512.
    EXPECT_EQ(0x00, raw[0]);
    EXPECT_EQ(0x02, raw[1]);
    // Numbers are right-aligned in the 128-byte field at offset 2. A 512-bit modulus leaves bytes
    // 2 to 65 zero, and its top bit falls in byte 66.
    for (int i = 2; i < 2 + 64; ++i)
        ASSERT_EQ(0, raw[i]) << i;
    EXPECT_NE(0, raw[2 + 64] & 0x80);
    // The exponent field spans bytes 130 to 257. Only its last three bytes are nonzero.
    for (int i = 130; i < 130 + 125; ++i)
        ASSERT_EQ(0, raw[i]) << i;
    EXPECT_EQ("010001", ToHex(raw + 255, 3));

    // The private record carries the same modulus and p > q; n = p * q.
    EXPECT_EQ(512, k.priv.bits);
    EXPECT_EQ(0, std::memcmp(k.pub.modulus, k.priv.modulus, sizeof k.pub.modulus));
    // pq has twice the digits because NN_Mult writes a double-width product. A zero upper half
    // shows that p * q does not spill past n's width.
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

// A 512-bit modulus is 64 bytes long.
TEST(Rsa, Key512EveryLength) { RoundTripEveryLength(Key512(), 64); }

TEST(Rsa, Key1024EveryLength)
{
    // This confirms the modulus really has 1024 bits before the 128-byte round trip relies on that
    // length.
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
    // Generation accepts only 508 to 1024 bits. Each of these sizes lies outside that range and
    // must fail with 1031 before any search for primes.
    for (unsigned int bits : {0u, 507u, 1025u, 2048u}) {
        RsaKeyGenParams params{bits, 1};
        EXPECT_EQ(1031, R_GeneratePEMKeys(&k.pub, &k.priv, &params, &rs)) << bits;
    }
    // 508 bits: odd halves of 254 bits, 53 bytes of message.
    KeyPair small = MakeKeys(508, "key-508");
    NN_DIGIT n[MAX_NN_DIGITS];
    NN_Decode(n, MAX_NN_DIGITS, small.pub.modulus, sizeof small.pub.modulus);
    // 508 bits still rounds up to 64 bytes, so the same 53-byte message limit applies.
    EXPECT_EQ(508u, NN_Bits(n, MAX_NN_DIGITS));
    RoundTripEveryLength(small, 64);

    // An odd length splits unevenly; e = 3 is offered too.
    KeyPair odd = MakeKeys(521, "key-521", 0);
    // 521 bits needs 66 bytes, because 65 bytes hold only 520 bits. That allows messages of up to
    // 55 bytes.
    NN_Decode(n, MAX_NN_DIGITS, odd.pub.modulus, sizeof odd.pub.modulus);
    EXPECT_EQ(521u, NN_Bits(n, MAX_NN_DIGITS));
    // Byte 127 is the last, least significant byte of the right-aligned 128-byte exponent field.
    EXPECT_EQ(3, odd.pub.exponent[127]);
    RoundTripEveryLength(odd, 66);

    // The state is initialised but never given seed data. Key generation refuses it with 1032, and
    // RSAPublicEncrypt does the same below.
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
    // 65 bytes is longer than the 64-byte modulus, so it is refused by length (1030) before any
    // arithmetic.
    EXPECT_EQ(1030, RSAPrivateDecrypt(plain.data(), &plainLen, longer.data(), 65, &k.priv));
    // Not below the modulus.
    Bytes big(64, 0xFF);
    // Sixty-four 0xFF bytes exceed any 512-bit modulus, so the value is not a valid ciphertext and
    // is refused with 1025.
    EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, big.data(), 64, &k.priv));
    // A damaged block.
    for (int pos : {1, 17, 63}) {
        Bytes damaged = cipher;
        damaged[pos] ^= 0x01;
        EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, damaged.data(), 64, &k.priv))
            << pos;
    }
    // Under another key.
    const KeyPair other = MakeKeys(512, "another-key");
    EXPECT_EQ(1025, RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), 64, &other.priv));
    // Failed decryptions must leave the output length as it was, here the preset 777.
    EXPECT_EQ(777u, plainLen);

    // A shorter ciphertext is read as a number with leading zeros.
    ASSERT_EQ(0, RSAPrivateDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.priv));
    EXPECT_EQ(10u, plainLen);

    // In place.
    Bytes buf = cipher;
    // The output buffer is also the input, so decryption must tolerate full overlap.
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
    for (uint16_t bits : {uint16_t{0}, uint16_t{507}, uint16_t{1025}, uint16_t{0xFFFF}}) {
        // Each iteration copies the shared key so that forging the bit count does not corrupt the
        // cached record.
        KeyPair k = Key512();
        k.pub.bits = bits;
        k.priv.bits = bits;
        // All four operations apply the same 508 to 1024 bit check to the record before using it,
        // including 0 and the 16-bit maximum 0xFFFF.
        EXPECT_EQ(1031, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &k.pub, &rs)) << bits;
        EXPECT_EQ(1031, RSAPrivateDecrypt(out.data(), &len, in.data(), 8, &k.priv)) << bits;
        EXPECT_EQ(1031, RSAPrivateEncrypt(out.data(), &len, in.data(), 8, &k.priv)) << bits;
        EXPECT_EQ(1031, RSAPublicDecrypt(out.data(), &len, in.data(), 8, &k.pub)) << bits;
    }
    // A modulus longer than the record's bit count.
    KeyPair k = Key1024();
    // The 1024-bit modulus is still in the record, so its real length contradicts the stated 512
    // bits and must be refused.
    k.pub.bits = 512;
    k.priv.bits = 512;
    EXPECT_EQ(1031, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &k.pub, &rs));
    EXPECT_EQ(1031, RSAPrivateDecrypt(out.data(), &len, in.data(), 64, &k.priv));

    // A zero modulus or zero primes are a data error, not a trap.
    KeyPair z = Key512();
    // Only the public modulus is cleared here. The private record is tested separately by clearing
    // its prime fields.
    std::memset(z.pub.modulus, 0, sizeof z.pub.modulus);
    EXPECT_EQ(1025, RSAPublicEncrypt(out.data(), &len, in.data(), 8, &z.pub, &rs));
    std::memset(z.priv.prime, 0, sizeof z.priv.prime);
    EXPECT_EQ(1025, RSAPrivateDecrypt(out.data(), &len, in.data(), 8, &z.priv));
}

// A key pair and ciphertexts made by another PKCS#1 v1.5 implementation: the
// records are filled at their byte offsets, and the blocks are read back both
// ways.
TEST(Rsa, BlocksInteroperateWithAnotherImplementation)
{
    const std::string n = "d46ac2d8579c05f80c2a1ef56debb2c1f597d0bb3b50711205341c3497dc8bc3"
                          "84b4b54e3da57b1e95629d08143afee112f1b354ded01de18f15adb6c2a9f35f";
    const std::string d = "981871b792d3a6fa7b4b55ab8aaf6fe9adbeacb8c3b9cf9c85995070e0240cf5"
                          "fdd42f791027d1e69e28470b147556064a6db3f471aa9786e66cd98904e36201";
    const std::string primes[5] = {
        "f8c5d7d705ee571a46e7a76dca0ffbbf2fe2b6cc20a5603d39cbf28b287107df",   // p
        "da9688fcccf001e843f7e4718a65c93b16a247b56f7e95703bff86eb531a8481",   // q
        "d6dd2a1b118855bae05adc853aecab26ea190a812c012a2a376d2b437dde8249",   // d mod (p - 1)
        "8137b82769a70019a40469014dc53a1e3a1518bb02fc1baf4b6895038c0f0301",   // d mod (q - 1)
        "548017cfe4df670c48383bbbfe05c5d60b513ae35d371dd72eb83216694b8df1"};  // q^-1 mod p

    // Numbers right-aligned in their fields: bits at 0, n at 2, e at 130,
    // d at 258, then the five 64-byte fields from 386.
    auto put = [](unsigned char* rec, size_t offset, size_t width, const std::string& hex) {
        Bytes b = FromHex(hex);
        // This copies a big-endian hex number into the end of its field. For example, the 3-byte
        // "010001" in the 128-byte field at 130 lands at bytes 255 to 257.
        std::memcpy(rec + offset + width - b.size(), b.data(), b.size());
    };
    // Zero-initialisation supplies the leading zeros that right-alignment leaves unwritten.
    unsigned char pubRec[258] = {}, privRec[706] = {};
    pubRec[1] = privRec[1] = 0x02;  // 512, little-endian
    put(pubRec, 2, 128, n);
    put(pubRec, 130, 128, "010001");
    put(privRec, 2, 128, n);
    put(privRec, 130, 128, "010001");
    put(privRec, 258, 128, d);
    for (int i = 0; i < 5; ++i)
        put(privRec, 386 + 64 * i, 64, primes[i]);
    RsaPublicKey pub;
    RsaPrivateKey priv;
    // Copying the raw bytes into the structs relies on them having exactly the 258- and 706-byte
    // layouts asserted in KeyRecordLayout.
    std::memcpy(&pub, pubRec, sizeof pub);
    std::memcpy(&priv, privRec, sizeof priv);

    // A registration request (12-character queue name, 8-character key) and
    // a one-byte message, encrypted elsewhere.
    const struct
    {
        const char* plain;
        const char* cipher;
    } rows[] = {
        {"0a0c4162436445664768496a4b6c12086b33595f7a395178",
         "d1c9b3be10a994f521243aad6835c5a5992166ea85342d91410800662caeef4f"
         "931b97b710cca77b9d3bd017a3a514039ecc7b3eccf2aa1163b0ccedb596841d"},
        {"5a",
         "6f3973acc3774a0d4c65285fda9481e49712405c56f2ba0d469ad207e493c0d7"
         "7c3876b9bafc49a16ddf8a98c8ff39dcafdf48d67cbd64d2f992b91d955f5065"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.plain);
        Bytes cipher = FromHex(row.cipher), plain(64);
        unsigned int len = 0;
        // Decryption uses the full private record, including the five prime fields, while the
        // check further below uses only d and n.
        ASSERT_EQ(0, RSAPrivateDecrypt(plain.data(), &len, cipher.data(), 64, &priv));
        EXPECT_EQ(row.plain, ToHex(plain.data(), len));
    }

    // Our block under this public key, opened without the remainder theorem:
    // 00 02, nonzero padding, 00, the message.
    const Bytes msg = FromHex(rows[0].plain);
    RandomState rs = FixedRandom("interop");
    Bytes cipher(64);
    unsigned int len = 0;
    // 24 bytes is the length of the first row's plaintext (48 hex digits).
    ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &len, msg.data(), 24, &pub, &rs));
    ASSERT_EQ(64u, len);
    NN_DIGIT c[MAX_NN_DIGITS], dd[MAX_NN_DIGITS], nn[MAX_NN_DIGITS], m[MAX_NN_DIGITS];
    NN_Decode(c, MAX_NN_DIGITS, cipher.data(), 64);
    NN_Decode(dd, MAX_NN_DIGITS, FromHex(d).data(), 64);
    NN_Decode(nn, MAX_NN_DIGITS, FromHex(n).data(), 64);
    // 16 digits hold the 64-byte numbers. PrimeSearch's {0, 0xC0000000} for 3 * 2^62 shows that
    // digits are 32 bits wide, least significant first.
    NN_ModExp(m, c, dd, 16, nn, 16);
    Bytes block(64);
    NN_Encode(m, 16, block.data(), 64);
    EXPECT_EQ(0x00, block[0]);
    EXPECT_EQ(0x02, block[1]);
    // For a 24-byte message in a 64-byte block, padding fills bytes 2 to 38, the separator sits at
    // byte 39 and the message starts at byte 40.
    for (int i = 2; i < 64 - 24 - 1; ++i)
        EXPECT_NE(0, block[i]) << i;
    EXPECT_EQ(0x00, block[64 - 24 - 1]);
    EXPECT_EQ(rows[0].plain, ToHex(block.data() + 64 - 24, 24));
}

TEST(Rsa, PrivateEncryptPublicDecrypt)
{
    const KeyPair& k = Key512();
    const Bytes msg = FromHex("cafebabe0102030405");
    Bytes cipher(64), plain(64);
    unsigned int len = 0, plainLen = 0;
    // RSAPrivateEncrypt takes no random state, and its output must be opened by RSAPublicDecrypt
    // with the matching public key.
    ASSERT_EQ(0, RSAPrivateEncrypt(cipher.data(), &len, msg.data(), 9, &k.priv));
    ASSERT_EQ(64u, len);
    ASSERT_EQ(0, RSAPublicDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.pub));
    EXPECT_EQ(msg, Bytes(plain.begin(), plain.begin() + plainLen));

    // A type-2 block is not a type-1 block.
    RandomState rs = FixedRandom("types");
    ASSERT_EQ(0, RSAPublicEncrypt(cipher.data(), &len, msg.data(), 9, &k.pub, &rs));
    ASSERT_EQ(0, RSAPrivateEncrypt(cipher.data(), &len, msg.data(), 9, &k.priv));
    // This flips one bit in byte 40 of the block just written by RSAPrivateEncrypt. Public
    // decryption must reject the result with 1025.
    cipher[40] ^= 0x10;
    EXPECT_EQ(1025, RSAPublicDecrypt(plain.data(), &plainLen, cipher.data(), 64, &k.pub));
}

TEST(Rsa, PrimeSearch)
{
    RandomState rs = FixedRandom("primes");
    // Range [3 * 2^62, 2^64 - 1], step 2.
    NN_DIGIT lo[2] = {0, 0xC0000000}, hi[2] = {0xFFFFFFFF, 0xFFFFFFFF}, step[2] = {2, 0}, a[2];
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(0, GeneratePrime(a, lo, hi, step, 2, &rs));
        EXPECT_EQ(1u, a[0] & 1);
        EXPECT_GE(NN_Cmp(a, lo, 2), 0);
        EXPECT_LE(NN_Cmp(a, hi, 2), 0);
        // Fermat base 3 as well.
        NN_DIGIT three[2] = {3, 0}, e[2], one[2] = {1, 0}, r[2];
        NN_Sub(e, a, one, 2);
        // Fermat test with base 3: 3^(a-1) mod a must equal 1 for a prime a.
        NN_ModExp(r, three, e, 2, a, 2);
        EXPECT_EQ(0, NN_Cmp(r, one, 2));
    }
    // A range without primes: 24..28.
    NN_DIGIT lo2[1] = {24}, hi2[1] = {28}, st[1] = {2}, b[1];
    // 24 to 28 holds no prime, since 25 and 27 are composite, so the search must end with 1025
    // instead of looping.
    EXPECT_EQ(1025, GeneratePrime(b, lo2, hi2, st, 1, &rs));
    // A range holding only small primes: they pass the trial division.
    NN_DIGIT lo3[1] = {8180}, hi3[1] = {8191};
    ASSERT_EQ(0, GeneratePrime(b, lo3, hi3, st, 1, &rs));
    // 8191 is the only prime between 8180 and 8191, so any successful search must return it.
    EXPECT_EQ(8191u, b[0]);
}
