// Timings of the cipher library: key-pair generation, RSA encryption and
// decryption, DES-CBC throughput (raw and through the wrapper).

#include "Encrypt.h"
#include "crypto/CipherLib.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time from `from` to now, in seconds, on the steady clock so wall-clock changes cannot
// skew a run.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Times keyRounds key-pair generations (mean and slowest), then opRounds each of raw public
// encryption, the wrapper's public encryption and private decryption; a failed generation prints a
// line and returns before any operation is timed.
void BenchRsa(unsigned int bits, int keyRounds, int opRounds)
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
    // A nonzero second field picks the public exponent 65537.
    RsaKeyGenParams params{bits, 1};
    RandomState rs;
    R_RandomCreate(&rs);

    double total = 0, slowest = 0;
    for (int i = 0; i < keyRounds; ++i) {
        auto t = Clock::now();
        if (R_GeneratePEMKeys(&pub, &priv, &params, &rs) != 0) {
            std::printf("key generation failed\n");
            return;
        }
        double s = Seconds(t);
        total += s;
        if (s > slowest)
            slowest = s;
    }
    std::printf("RSA-%u key pair: %.1f ms mean, %.1f ms slowest (%d pairs)\n", bits,
                1000 * total / keyRounds, 1000 * slowest, keyRounds);

    // Modulus length in bytes: 512 bits gives 64 and 1,024 gives 128; the message is m - 11 bytes
    // (53 or 117), the most one PKCS#1 v1.5 block carries after its 11 bytes of padding overhead.
    unsigned int m = (bits + 7) / 8;
    std::vector<unsigned char> msg(m - 11, 0x5A), cipher(m), plain(m);
    unsigned int len = 0;
    auto t = Clock::now();
    for (int i = 0; i < opRounds; ++i)
        RSAPublicEncrypt(cipher.data(), &len, msg.data(), m - 11, &pub, &rs);
    double enc = Seconds(t) / opRounds;

    t = Clock::now();
    for (int i = 0; i < opRounds; ++i) {
        // 128 bytes is the modulus length at 1,024 bits, the largest key benchmarked.
        char out[128];
        unsigned int n = 0;
        VoveDer::CEncrypt::RSAPublicEncrypt(reinterpret_cast<const char*>(msg.data()), m - 11, out, n,
                                            reinterpret_cast<const char*>(&pub));
    }
    double encWrapped = Seconds(t) / opRounds;

    t = Clock::now();
    // Each round decrypts the last block left by the raw encryption loop, so every round does the
    // same work.
    for (int i = 0; i < opRounds; ++i)
        RSAPrivateDecrypt(plain.data(), &len, cipher.data(), m, &priv);
    double dec = Seconds(t) / opRounds;
    std::printf("RSA-%u encrypt %u bytes: %.1f us (wrapper, seeding each call: %.1f us); "
                "decrypt (CRT): %.1f us\n",
                bits, m - 11, 1e6 * enc, 1e6 * encWrapped, 1e6 * dec);
}

void BenchDes()
{
    const unsigned int size = 16 * 1024 * 1024;
    std::vector<unsigned char> buf(size, 0x33);
    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8}, iv[8] = {0};
    DesCbcContext ctx;
    DES_CBCInit(&ctx, key, iv, 1);
    // An untimed first pass touches all 16 MiB so the timed pass does not pay for page faults.
    DES_CBCUpdate(&ctx, buf.data(), buf.data(), size);  // warm the pages and caches
    DES_CBCRestart(&ctx);
    auto t = Clock::now();
    DES_CBCUpdate(&ctx, buf.data(), buf.data(), size);
    double enc = Seconds(t);
    // Decrypts data that was encrypted twice, so the output is not the original bytes; only the
    // time is used.
    DES_CBCInit(&ctx, key, iv, 0);
    t = Clock::now();
    DES_CBCUpdate(&ctx, buf.data(), buf.data(), size);
    double dec = Seconds(t);
    std::printf("DES-CBC raw: encrypt %.1f MB/s, decrypt %.1f MB/s (16 MiB)\n", size / enc / 1e6,
                size / dec / 1e6);

    // Payload-sized calls through the wrapper, key schedule included.
    for (unsigned int payload : {64u, 4076u, 1u << 20}) {
        // The output has one 8-byte DES block of room beyond the payload.
        std::vector<char> in(payload, 'p'), out(payload + 8);
        // About 16 MiB of payload per size: 64 bytes gives 262,144 calls, 4076 gives 4,116 and 1
        // MiB gives 16.
        unsigned int rounds = (64u << 20) / payload / 4, len = 0;
        t = Clock::now();
        for (unsigned int i = 0; i < rounds; ++i)
            VoveDer::CEncrypt::DESPrivateEncrypt(in.data(), payload, out.data(), len, "sessionK");
        double s = Seconds(t);
        std::printf("DESPrivateEncrypt %7u-byte payloads: %.1f MB/s (%.2f us per call)\n", payload,
                    double(payload) * rounds / s / 1e6, 1e6 * s / rounds);
    }
}

}  // namespace

int main()
{
    // Fewer rounds at 1,024 bits because each key pair and each operation costs more there.
    BenchRsa(512, 40, 2000);
    BenchRsa(1024, 10, 500);
    BenchDes();
    return 0;
}
