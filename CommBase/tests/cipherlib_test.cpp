// The symmetric half of the cipher library: DES and its variants, MD5, the
// random generator, the memory helpers and the big-number arithmetic.

#include "cipher_test_util.h"
#include "crypto/RandomSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace ciphertest;

namespace {

// Runs one DES-CBC pass over the whole input with a fresh context; an update that does not return
// 0 is recorded without stopping the test.
Bytes DesCbc(const Bytes& key, const Bytes& iv, const Bytes& in, int encrypt)
{
    DesCbcContext ctx;
    DES_CBCInit(&ctx, key.data(), iv.data(), encrypt);
    Bytes out(in.size());
    EXPECT_EQ(0, DES_CBCUpdate(&ctx, out.data(), in.data(), static_cast<unsigned int>(in.size())));
    return out;
}

// An all-zero chaining value of 8 bytes.
const Bytes kZeroIV(8, 0);

}  // namespace

// Published single-block vectors; with a zero chaining value the first CBC
// block is the plain block cipher.
TEST(Des, KnownAnswerVectors)
{
    struct
    {
        const char* key;
        const char* plain;
        const char* cipher;
    } const cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0000000000000000", "0000000000000000", "8ca64de9c1b123a7"},
        {"ffffffffffffffff", "ffffffffffffffff", "7359b2163e4edc58"},
        {"3000000000000000", "1000000000000001", "958e6e627a05557b"},
        {"1111111111111111", "1111111111111111", "f40379ab9e0ec533"},
        {"0123456789abcdef", "1111111111111111", "17668dfc7292532d"},
        {"1111111111111111", "0123456789abcdef", "8a5ae1f81ab8f2dd"},
        {"fedcba9876543210", "0123456789abcdef", "ed39d950fa74bcc4"},
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        // Parity bits are ignored: these two keys differ only in them.
        {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
        {"0000000000000000", "95f8a5e5dd31d900", "8000000000000000"},
    };
    // Each vector is checked both ways: encryption must give the cipher text and decryption the
    // plain text back.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.cipher, ToHex(DesCbc(FromHex(c.key), kZeroIV, FromHex(c.plain), 1)));
        EXPECT_EQ(c.plain, ToHex(DesCbc(FromHex(c.key), kZeroIV, FromHex(c.cipher), 0)));
    }
}

TEST(Des, CbcKnownAnswerWithChainingValue)
{
    const Bytes key = FromHex("0123456789abcdef");
    const Bytes iv = FromHex("1234567890abcdef");
    // 24 characters make three whole 8-byte blocks, so no padding is involved.
    const std::string text = "Now is the time for all ";
    const Bytes plain(text.begin(), text.end());
    const std::string expected = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
    EXPECT_EQ(expected, ToHex(DesCbc(key, iv, plain, 1)));
    EXPECT_EQ(plain, DesCbc(key, iv, FromHex(expected), 0));
}

TEST(Des, CbcWithZeroChainingValue)
{
    const Bytes key = FromHex("0123456789abcdef");
    const std::string text = "Now is the time for all ";
    const Bytes plain(text.begin(), text.end());
    Bytes cipher = DesCbc(key, kZeroIV, plain, 1);

    // Each block is the block cipher of the plain block XOR the previous
    // cipher block.
    Bytes prev = kZeroIV;
    // Rebuilds the chain one block at a time with a zero chaining value, so each call is a single
    // plain block cipher; for example, block 2's input is plain block 2 XOR cipher block 1.
    for (size_t off = 0; off < plain.size(); off += 8) {
        Bytes block(8);
        for (int i = 0; i < 8; ++i)
            block[i] = plain[off + i] ^ prev[i];
        Bytes expect = DesCbc(key, kZeroIV, block, 1);
        EXPECT_EQ(ToHex(expect), ToHex(Bytes(cipher.begin() + off, cipher.begin() + off + 8)));
        prev = expect;
    }
    EXPECT_EQ(plain, DesCbc(key, kZeroIV, cipher, 0));
}

TEST(Des, UpdateLengthsChainingAndRestart)
{
    const Bytes key = FromHex("fedcba9876543210");
    DesCbcContext ctx;
    DES_CBCInit(&ctx, key.data(), kZeroIV.data(), 1);

    unsigned char out[16];
    std::memset(out, 0xAA, sizeof out);
    const unsigned char in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // A zero length is accepted and writes nothing.
    EXPECT_EQ(0, DES_CBCUpdate(&ctx, out, in, 0));
    // 12 is not a multiple of 8, so the call returns 1030, and out keeps its 0xAA fill, as the
    // loop below checks.
    EXPECT_EQ(1030, DES_CBCUpdate(&ctx, out, in, 12));
    for (unsigned char b : out)
        EXPECT_EQ(0xAA, b);

    // One call or two calls on the same context give the same chain.
    unsigned char once[16], twice[16];
    // A restart puts the chaining value back to the one the context was initialised with.
    DES_CBCRestart(&ctx);
    ASSERT_EQ(0, DES_CBCUpdate(&ctx, once, in, 16));
    DES_CBCRestart(&ctx);
    ASSERT_EQ(0, DES_CBCUpdate(&ctx, twice, in, 8));
    ASSERT_EQ(0, DES_CBCUpdate(&ctx, twice + 8, in + 8, 8));
    EXPECT_EQ(0, std::memcmp(once, twice, 16));

    // After a restart the first block encrypts as at the start.
    DES_CBCRestart(&ctx);
    unsigned char again[8];
    ASSERT_EQ(0, DES_CBCUpdate(&ctx, again, in, 8));
    EXPECT_EQ(0, std::memcmp(once, again, 8));

    // In place.
    unsigned char buf[16];
    std::memcpy(buf, in, 16);
    DES_CBCRestart(&ctx);
    // Input and output may be the same buffer, and the result matches the run with separate
    // buffers.
    ASSERT_EQ(0, DES_CBCUpdate(&ctx, buf, buf, 16));
    EXPECT_EQ(0, std::memcmp(once, buf, 16));
    DesCbcContext dec;
    DES_CBCInit(&dec, key.data(), kZeroIV.data(), 0);
    ASSERT_EQ(0, DES_CBCUpdate(&dec, buf, buf, 16));
    EXPECT_EQ(0, std::memcmp(in, buf, 16));
}

TEST(Des, VariantsReduceToDesAndRoundTrip)
{
    const Bytes key = FromHex("0123456789abcdef");
    const Bytes iv = FromHex("1234567890abcdef");
    const std::string text = "Now is the time for all ";
    const Bytes plain(text.begin(), text.end());
    const Bytes des = DesCbc(key, iv, plain, 1);

    // Three copies of one key: encrypting, decrypting and encrypting again with the same key
    // reduce to one DES encryption, so the result must equal des.
    Bytes key3 = key;
    key3.insert(key3.end(), key.begin(), key.end());
    key3.insert(key3.end(), key.begin(), key.end());
    Des3CbcContext c3;
    DES3_CBCInit(&c3, key3.data(), iv.data(), 1);
    Bytes out(plain.size());
    ASSERT_EQ(0, DES3_CBCUpdate(&c3, out.data(), plain.data(), 24));
    EXPECT_EQ(des, out);

    // The key followed by 16 zero bytes; zero whiteners leave plain DES.
    Bytes keyx = key;
    keyx.resize(24, 0);
    DesxCbcContext cx;
    DESX_CBCInit(&cx, keyx.data(), iv.data(), 1);
    ASSERT_EQ(0, DESX_CBCUpdate(&cx, out.data(), plain.data(), 24));
    EXPECT_EQ(des, out);

    // Distinct keys and whiteners: decryption gives the text back.
    const Bytes k24 = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
    DES3_CBCInit(&c3, k24.data(), iv.data(), 1);
    ASSERT_EQ(0, DES3_CBCUpdate(&c3, out.data(), plain.data(), 24));
    EXPECT_NE(des, out);
    DES3_CBCInit(&c3, k24.data(), iv.data(), 0);
    ASSERT_EQ(0, DES3_CBCUpdate(&c3, out.data(), out.data(), 24));
    EXPECT_EQ(plain, out);
    // 7 bytes is not a whole block and is refused with 1030.
    EXPECT_EQ(1030, DES3_CBCUpdate(&c3, out.data(), plain.data(), 7));

    DESX_CBCInit(&cx, k24.data(), iv.data(), 1);
    ASSERT_EQ(0, DESX_CBCUpdate(&cx, out.data(), plain.data(), 24));
    EXPECT_NE(des, out);
    DESX_CBCInit(&cx, k24.data(), iv.data(), 0);
    ASSERT_EQ(0, DESX_CBCUpdate(&cx, out.data(), out.data(), 24));
    EXPECT_EQ(plain, out);
}

TEST(Md5, Rfc1321TestSuite)
{
    struct
    {
        std::string input;
        const char* digest;
    } const cases[] = {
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
    // Each input is hashed in one call and then byte by byte; both ways must give the published
    // digest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        unsigned char digest[16];
        Md5Context ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, reinterpret_cast<const unsigned char*>(c.input.data()),
                  static_cast<unsigned int>(c.input.size()));
        MD5Final(digest, &ctx);
        EXPECT_EQ(c.digest, ToHex(digest, 16));

        // Fed one byte at a time.
        MD5Init(&ctx);
        for (char ch : c.input)
            MD5Update(&ctx, reinterpret_cast<const unsigned char*>(&ch), 1);
        MD5Final(digest, &ctx);
        EXPECT_EQ(c.digest, ToHex(digest, 16));
    }
}

TEST(Md5, FinalClearsContextAndLongInput)
{
    // A null pointer with zero length checks that an empty update reads nothing.
    const unsigned char* none = nullptr;
    Md5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, none, 0);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
    // After MD5Final every byte of the context must be zero.
    for (size_t i = 0; i < sizeof ctx; ++i)
        EXPECT_EQ(0, raw[i]);

    // A million 'a': crosses many block boundaries and the 2^29-byte count split.
    std::string big(1000000, 'a');
    MD5Init(&ctx);
    // 999937 = 64 × 15624 + 1, so the first call leaves one byte buffered, and the 63 bytes of the
    // second call complete that block exactly; all bytes are 'a', so re-reading the string's start
    // gives the same text.
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(big.data()), 999937);
    MD5Update(&ctx, reinterpret_cast<const unsigned char*>(big.data()), 63);
    MD5Final(digest, &ctx);
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", ToHex(digest, 16));
}

TEST(Random, RefusesOutputUntilSeeded)
{
    RandomState rs;
    ASSERT_EQ(0, R_RandomInit(&rs));
    unsigned int needed = 0;
    R_GetRandomBytesNeeded(&needed, &rs);
    // A fresh state asks for 256 seed bytes and refuses output with 1032.
    EXPECT_EQ(256u, needed);
    unsigned char out[20];
    EXPECT_EQ(1032, R_GenerateBytes(out, sizeof out, &rs));

    Bytes seed(255, 7);
    R_RandomUpdate(&rs, seed.data(), 255);
    R_GetRandomBytesNeeded(&needed, &rs);
    // 255 of the 256 bytes still leave one needed, so output is still refused.
    EXPECT_EQ(1u, needed);
    EXPECT_EQ(1032, R_GenerateBytes(out, sizeof out, &rs));
    // Five more bytes than needed bring the count to 0, not below it.
    R_RandomUpdate(&rs, seed.data(), 5);
    R_GetRandomBytesNeeded(&needed, &rs);
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(0, R_GenerateBytes(out, sizeof out, &rs));

    // R_RandomFinal must zero the whole state.
    R_RandomFinal(&rs);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&rs);
    for (size_t i = 0; i < sizeof rs; ++i)
        EXPECT_EQ(0, raw[i]);
}

TEST(Random, OutputIsMd5OfCountingState)
{
    // The test writes this record directly, so it relies on the 40-byte size.
    static_assert(sizeof(RandomState) == 40, "random state record");

    // State 0...0: the first block is MD5 of it; stepping carries while the
    // byte was 0 before its increment, so every byte becomes 1.
    RandomState rs;
    // An all-zero state also has zero bytes needed, so it produces output without seeding.
    std::memset(&rs, 0, sizeof rs);
    unsigned char out[48];
    // 32 bytes are two 16-byte MD5 blocks: the first from the starting state, the second from the
    // stepped one.
    ASSERT_EQ(0, R_GenerateBytes(out, 32, &rs));
    auto md5 = [](const Bytes& b) {
        unsigned char d[16];
        Md5Context c;
        MD5Init(&c);
        MD5Update(&c, b.data(), static_cast<unsigned int>(b.size()));
        MD5Final(d, &c);
        return ToHex(d, 16);
    };
    EXPECT_EQ(md5(Bytes(16, 0)), ToHex(out, 16));
    EXPECT_EQ(md5(Bytes(16, 1)), ToHex(out + 16, 16));

    // A byte that wraps from 255 to 0 does not carry.
    std::memset(&rs, 0, sizeof rs);
    // Trace: byte 15 goes from 255 to 0 and, not having been 0 before, stops the carry, so byte 14
    // stays 5 and the next state is zero except for byte 14.
    rs.state[14] = 5;
    rs.state[15] = 0xFF;
    ASSERT_EQ(0, R_GenerateBytes(out, 32, &rs));
    Bytes next(16, 0);
    next[14] = 5;
    EXPECT_EQ(md5(next), ToHex(out + 16, 16));

    // The update adds MD5 of the seed to the state.
    RandomState seeded;
    R_RandomInit(&seeded);
    Bytes seed(300, 0x5A);
    R_RandomUpdate(&seeded, seed.data(), 300);
    unsigned char d[16];
    Md5Context c;
    MD5Init(&c);
    MD5Update(&c, seed.data(), 300);
    MD5Final(d, &c);
    // After init the state is zero, so adding MD5 of the seed leaves exactly that digest.
    EXPECT_EQ(ToHex(d, 16), ToHex(seeded.state, 16));
}

TEST(Random, CreateSeedsAndDrawsConsistently)
{
    RandomState a;
    R_RandomCreate(&a);
    unsigned int needed = 1;
    R_GetRandomBytesNeeded(&needed, &a);
    EXPECT_EQ(0u, needed);

    // 20 bytes in one call or as 4 + 16 are the same bytes.
    RandomState b = a;
    unsigned char one[20], two[20];
    ASSERT_EQ(0, R_GenerateBytes(one, 20, &a));
    ASSERT_EQ(0, R_GenerateBytes(two, 4, &b));
    ASSERT_EQ(0, R_GenerateBytes(two + 4, 16, &b));
    EXPECT_EQ(0, std::memcmp(one, two, 20));

    // The system's random source makes two states made at the same moment
    // differ.
    RandomState c, d;
    R_RandomCreate(&c);
    R_RandomCreate(&d);
    EXPECT_NE(0, std::memcmp(c.state, d.state, 16));

    // After a mix the test expects one full 16-byte block to be ready.
    R_RandomMix(&c);
    EXPECT_EQ(16u, c.outputAvailable);
}

TEST(Random, CreateRefusesOutputWithoutTheSystemSource)
{
    // The failing source is installed on construction and the previous one put back on
    // destruction, even when a check ends the test early.
    struct Restore
    {
        CipherLib::OsRandomSource previous = CipherLib::SetOsRandomSource(
            [](unsigned char*, std::size_t) { return false; });
        ~Restore() { CipherLib::SetOsRandomSource(previous); }
    } failing;

    // The clock alone does not seed a state.
    RandomState rs;
    R_RandomCreate(&rs);
    unsigned int needed = 0;
    R_GetRandomBytesNeeded(&needed, &rs);
    // Without the system bytes the state still needs at least 32 bytes and refuses output.
    EXPECT_GE(needed, 32u);
    unsigned char out[4];
    EXPECT_EQ(1032, R_GenerateBytes(out, 4, &rs));

    // Two states made with the same system bytes still take them in.
    CipherLib::SetOsRandomSource([](unsigned char* p, std::size_t n) {
        std::memset(p, 0x42, n);
        return true;
    });
    R_RandomCreate(&rs);
    R_GetRandomBytesNeeded(&needed, &rs);
    EXPECT_EQ(0u, needed);
    EXPECT_EQ(0, R_GenerateBytes(out, 4, &rs));
}

TEST(Memory, Helpers)
{
    unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 0xF0, 4};
    EXPECT_EQ(0, R_memcmp(a, a, 4));
    // R_memcmp returns the difference of the first unequal bytes: 3 - 0xF0 = -237, and the reverse
    // order gives 237.
    EXPECT_EQ(3 - 0xF0, R_memcmp(a, b, 4));
    EXPECT_EQ(0xF0 - 3, R_memcmp(b, a, 4));
    R_memcpy(b, a, 4);
    EXPECT_EQ(0, R_memcmp(a, b, 4));
    // Only the first two bytes change; byte 2 keeps the copied 3.
    R_memset(b, 9, 2);
    EXPECT_EQ(9, b[1]);
    EXPECT_EQ(3, b[2]);
    // A null pointer with length 0 must not be touched.
    R_memset(nullptr, 0, 0);
}

TEST(BigNum, DivisionAgreesWithMultiplication)
{
    RandomState rs = FixedRandom("bignum");
    for (int round = 0; round < 300; ++round) {
        unsigned char bytes[8];
        R_GenerateBytes(bytes, 8, &rs);
        // The quotient and divisor have 1 to 16 32-bit digits each, so q * d fits in 32 digits.
        unsigned int qd = 1 + bytes[0] % 16, dd = 1 + bytes[1] % 16;
        NN_DIGIT q[MAX_NN_DIGITS] = {}, d[MAX_NN_DIGITS] = {}, r[MAX_NN_DIGITS] = {};
        R_GenerateBytes(reinterpret_cast<unsigned char*>(q), qd * 4, &rs);
        R_GenerateBytes(reinterpret_cast<unsigned char*>(d), dd * 4, &rs);
        // The low bit of bytes[2] sets the divisor's top bit, so its top digit needs no
        // normalising shift.
        if (bytes[2] & 1)
            d[dd - 1] |= 0x80000000u;  // normalised divisor
        // The low bit of bytes[3] keeps only 8 bits in the top digit, which forces a large
        // normalising shift.
        if (bytes[3] & 1)
            d[dd - 1] &= 0xFFu;  // short top digit
        // A divisor that came out zero becomes 1.
        if (NN_Zero(d, dd))
            d[0] = 1;
        R_GenerateBytes(reinterpret_cast<unsigned char*>(r), dd * 4, &rs);
        // r is reduced below d, so q and r are the only quotient and remainder of c2 divided by d.
        NN_Mod(r, r, dd, d, dd);

        // c := q * d + r, then divide back.
        NN_DIGIT c[2 * MAX_NN_DIGITS] = {}, c2[2 * MAX_NN_DIGITS] = {};
        NN_Mult(c, q, d, 16);
        NN_Add(c2, c, r, 32);
        NN_DIGIT qq[2 * MAX_NN_DIGITS] = {}, rr[MAX_NN_DIGITS] = {};
        // A 32-digit dividend over a 16-digit divisor; the quotient has 32 digits, and its top 16
        // must be zero.
        NN_Div(qq, rr, c2, 32, d, 16);
        ASSERT_EQ(0, NN_Cmp(qq, q, 16)) << "round " << round;
        ASSERT_TRUE(NN_Zero(qq + 16, 16));
        ASSERT_EQ(0, NN_Cmp(rr, r, 16)) << "round " << round;
    }
}

TEST(BigNum, ModularArithmetic)
{
    NN_DIGIT a[MAX_NN_DIGITS] = {}, b[MAX_NN_DIGITS] = {}, m[MAX_NN_DIGITS] = {},
             r[MAX_NN_DIGITS] = {};
    // 2^10 mod 1000 = 24
    b[0] = 2;
    a[0] = 10;
    m[0] = 1000;
    // NN_ModExp(r, b, a, ...) computes b to the power a mod m: 2^10 = 1024, and 1024 mod 1000 =
    // 24.
    NN_ModExp(r, b, a, 1, m, 1);
    EXPECT_EQ(24u, r[0]);

    // Fermat on the Mersenne prime 2^127 - 1: 3^(p-1) = 1 mod p.
    NN_DIGIT p[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF}, e[4], x[4] = {3, 0, 0, 0};
    NN_DIGIT one[4] = {1, 0, 0, 0};
    // e = p - 1; since p is prime, 3^e mod p must be 1.
    NN_Sub(e, p, one, 4);
    NN_ModExp(r, x, e, 4, p, 4);
    EXPECT_EQ(0, NN_Cmp(r, one, 4));
    // The top digit 0x7FFFFFFF has 31 bits, and 96 + 31 = 127.
    EXPECT_EQ(127u, NN_Bits(p, 4));

    // Inverse and gcd.
    NN_DIGIT inv[4], prod[4], g[4], y[4] = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x01234567};
    // p is prime, so y has an inverse, and inverse times y mod p is 1.
    NN_ModInv(inv, y, p, 4);
    NN_ModMult(prod, inv, y, p, 4);
    EXPECT_EQ(0, NN_Cmp(prod, one, 4));
    NN_DIGIT u[2] = {84, 0}, v[2] = {36, 0};
    // gcd(84, 36) = 12.
    NN_Gcd(g, u, v, 2);
    EXPECT_EQ(12u, g[0]);

    // Encoding is big-endian and right-aligned.
    unsigned char enc[6];
    NN_DIGIT w[2] = {0x01020304, 0x0506};
    // Digits are stored least significant first and bytes come out most significant first, so
    // 0x0506 leads: 05 06 01 02 03 04.
    NN_Encode(w, 2, enc, 6);
    EXPECT_EQ("050601020304", ToHex(enc, 6));
    NN_DIGIT back[3];
    // Decoding into 3 digits zero-fills the unused top digit.
    NN_Decode(back, 3, enc, 6);
    EXPECT_EQ(0x01020304u, back[0]);
    EXPECT_EQ(0x0506u, back[1]);
    EXPECT_EQ(0u, back[2]);

    NN_DIGIT s[2] = {0x80000001, 0x1};
    // Shifting {0x80000001, 1} left by 1 moves the low digit's top bit into the high digit, giving
    // {2, 3}; the bit shifted out of the top, 0, is returned.
    EXPECT_EQ(0u, NN_LShift(s, s, 1, 2));
    EXPECT_EQ(0x2u, s[0]);
    EXPECT_EQ(0x3u, s[1]);
    EXPECT_EQ(0u, NN_RShift(s, s, 1, 2));
    EXPECT_EQ(0x80000001u, s[0]);
    EXPECT_EQ(1u, s[1]);
    // 0x80000001 >> 1 = 0x40000000; the dropped low bit is returned in the top position, as
    // 0x80000000.
    EXPECT_EQ(0x80000000u, NN_RShift(s, s, 1, 1));  // the low bit falls out
    // 2^33 in 32-bit digits is bit 1 of digit 1, so s[1] = 2.
    NN_Assign2Exp(s, 33, 2);
    EXPECT_EQ(2u, s[1]);

    // A zero divisor gives zero rather than a trap.
    NN_DIGIT zero[2] = {0, 0}, qz[2] = {9, 9}, rz[2] = {9, 9};
    NN_Div(qz, rz, s, 2, zero, 2);
    EXPECT_TRUE(NN_Zero(qz, 2));
    EXPECT_TRUE(NN_Zero(rz, 2));
}
