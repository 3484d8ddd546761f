// The packet: header bytes on the wire and the three payload forms.

#include "MsgPack.h"
#include "Encrypt.h"
#include "cipher_test_util.h"

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

using namespace ciphertest;
using Common::CMsgHead;
using Common::CMsgPack;

namespace {

// A message whose serialisation is exactly n bytes (n = 0 or 3 to 129).
google::protobuf::BytesValue MessageOfSize(unsigned int n)
{
    google::protobuf::BytesValue msg;
    // A set value costs one tag byte and one length byte, so n - 2 letters serialise to n bytes.
    // For example, n = 16 takes 14 letters. The length byte holds at most 127, which caps n at
    // 129; n = 0 leaves the message empty.
    if (n >= 3) {
        std::string value;
        for (unsigned int i = 0; i < n - 2; ++i)
            value += static_cast<char>('a' + i % 26);
        msg.set_value(value);
    }
    EXPECT_EQ(n, msg.ByteSizeLong());
    return msg;
}

std::string HeadBytes(const CMsgHead& head)
{
    // Gives two lowercase hex digits per byte in memory order, so the tests see the header exactly
    // as Pack copies it onto the wire.
    return ToHex(reinterpret_cast<const unsigned char*>(&head), sizeof head);
}

std::string Payload(const CMsgPack& pack)
{
    // Needs m_pData to hold at least total_len bytes; a packet whose buffer was shared without
    // setting total_len reads as empty.
    return std::string(pack.m_pData.get(), pack.m_stHead.total_len);
}

struct Keys
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
};

const Keys& EngineKeys()
{
    // Made once per process from a fixed seed, so every test uses the same 512-bit pair and RSA
    // blocks are 64 bytes.
    static const Keys keys = [] {
        Keys k;
        RandomState rs = FixedRandom("engine");
        RsaKeyGenParams params{512, 1};
        EXPECT_EQ(0, R_GeneratePEMKeys(&k.pub, &k.priv, &params, &rs));
        return k;
    }();
    return keys;
}

// The key records are passed as raw bytes, the form SetDataRSA and the encryption wrapper take.
const char* PubKey() { return reinterpret_cast<const char*>(&EngineKeys().pub); }
const char* PrivKey() { return reinterpret_cast<const char*>(&EngineKeys().priv); }

}  // namespace

TEST(MsgHead, ByteLayout)
{
    CMsgHead head;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&head);
    ASSERT_EQ(20u, sizeof head);
    // Bytes 16 to 19 hold the time-based session id, so only the first 16 are checked.
    EXPECT_EQ(0x20, raw[0]);
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(0, raw[i]) << i;
    EXPECT_EQ(1, head.GetVersion());
    EXPECT_EQ(0, head.GetAck());
    EXPECT_EQ(0, head.GetSync());

    // The flags share byte 0 with the version: ack adds 0x10 and sync 0x08, and GetVersion still
    // reads 1.
    head.SetAck();
    EXPECT_EQ(0x30, raw[0]);
    head.SetSync();
    EXPECT_EQ(0x38, raw[0]);
    EXPECT_EQ(1, head.GetAck());
    EXPECT_EQ(1, head.GetSync());
    EXPECT_EQ(1, head.GetVersion());

    head.msg_type = 0x11;
    head.result = 0x22;
    head.reserved = 0x33;
    head.data_len = 0x07060504;
    head.total_len = 0x0B0A0908;
    head.source_id = 0x0F0E0D0C;
    head.session_id = 0x13121110;
    // The fields follow in declaration order with no padding, and multi-byte fields are in host
    // order; 0x07060504 shows up as 04 05 06 07.
    EXPECT_EQ("381122330405060708090a0b0c0d0e0f10111213", HeadBytes(head));
}

TEST(MsgHead, SessionId)
{
    // Low 20 bits from the seconds, high 12 from the microseconds.
    uint32_t before = static_cast<uint32_t>(time(nullptr));
    // The clock is read before and after construction because the second may tick in between;
    // either value's low 20 bits are accepted.
    CMsgHead head;
    uint32_t after = static_cast<uint32_t>(time(nullptr));
    uint32_t low = head.session_id & 0xFFFFF;
    EXPECT_TRUE(low == (before & 0xFFFFF) || low == (after & 0xFFFFF));

    uint32_t id = head.CreateSessionID();
    EXPECT_EQ(id, head.session_id);
    // A fresh id's low bits never fall below the constructor's time, unless the 20-bit field has
    // wrapped to zero.
    EXPECT_TRUE((id & 0xFFFFF) >= (after & 0xFFFFF) || (id & 0xFFFFF) == 0);
}

TEST(MsgPack, PlainDataAndPack)
{
    CMsgPack pack;
    EXPECT_EQ(0u, pack.m_stHead.total_len);
    EXPECT_FALSE(pack.m_pData);

    std::string payload(4100, '\0');
    // Bytes cycle with period 251, so a fragment taken from the wrong offset shows up as a
    // mismatch.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i % 251);
    pack.SetData(payload.data(), static_cast<unsigned int>(payload.size()));
    EXPECT_EQ(4100u, pack.m_stHead.total_len);
    EXPECT_EQ(payload, Payload(pack));

    // One fragment from offset 4076: the header, then payload bytes 4076 to 4099.
    pack.m_stHead.data_len = 24;
    char out[64];
    std::memset(out, '#', sizeof out);
    pack.Pack(out, 4076);
    EXPECT_EQ(0, std::memcmp(out, &pack.m_stHead, 20));
    EXPECT_EQ(0, std::memcmp(out + 20, payload.data() + 4076, 24));
    EXPECT_EQ('#', out[44]);

    // A shared buffer: the header is left alone.
    CMsgPack other;
    other.SetHead(&pack.m_stHead);
    EXPECT_EQ(HeadBytes(pack.m_stHead), HeadBytes(other.m_stHead));
    CMsgPack shared;
    // Sharing a buffer leaves total_len at 0; the caller must set it, as the twin below does.
    shared.SetData(pack.m_pData);
    EXPECT_EQ(pack.m_pData.get(), shared.m_pData.get());
    EXPECT_EQ(0u, shared.m_stHead.total_len);
}

TEST(MsgPack, DesFormSizesAndRoundTrip)
{
    const char* key = "s3ss10nK";
    struct
    {
        unsigned int plain, padded, lastByte;
    } const cases[] = {{16, 24, 8}, {13, 16, 3}, {3, 8, 5}, {8, 16, 8}, {100, 104, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        google::protobuf::BytesValue msg = MessageOfSize(c.plain);
        CMsgPack pack;
        pack.m_stHead.msg_type = 3;
        ASSERT_TRUE(pack.SetDataDES(msg, key));
        EXPECT_EQ(c.padded, pack.m_stHead.total_len);

        std::string raw(c.padded, '\0');
        unsigned char iv[8] = {0};
        DesCbcContext ctx;
        // Decrypting by hand with a zero IV shows the payload is plain DES-CBC under the given key
        // bytes.
        DES_CBCInit(&ctx, reinterpret_cast<const unsigned char*>(key), iv, 0);
        DES_CBCUpdate(&ctx, reinterpret_cast<unsigned char*>(&raw[0]),
                      reinterpret_cast<const unsigned char*>(pack.m_pData.get()), c.padded);
        EXPECT_EQ(c.lastByte, static_cast<unsigned char>(raw.back()));
        EXPECT_EQ(msg.SerializeAsString(), raw.substr(0, c.plain));

        google::protobuf::BytesValue back;
        // On success the payload is replaced by the serialised message, total_len shrinks back to
        // the plain size and msg_type is left alone.
        ASSERT_TRUE(pack.GetDataDES(back, key));
        EXPECT_EQ(c.plain, pack.m_stHead.total_len);
        EXPECT_EQ(msg.value(), back.value());
        EXPECT_EQ(3, pack.m_stHead.msg_type);
    }
}

TEST(MsgPack, DesFormFailures)
{
    const char* key = "s3ss10nK";
    google::protobuf::BytesValue msg = MessageOfSize(30);

    // An empty message: false, and the packet travels with an empty payload.
    CMsgPack empty;
    empty.SetData("abc", 3);
    // The earlier "abc" payload is dropped even though the call fails.
    EXPECT_FALSE(empty.SetDataDES(MessageOfSize(0), key));
    EXPECT_EQ(0u, empty.m_stHead.total_len);
    google::protobuf::BytesValue back;
    EXPECT_FALSE(empty.GetDataDES(back, key));

    // A wrong key or a damaged payload fails and leaves the packet as it was;
    // a payload shared with another packet is never written.
    CMsgPack pack;
    ASSERT_TRUE(pack.SetDataDES(msg, key));
    const std::string sealed = Payload(pack);
    // The twin shares the sealed buffer, so any in-place write by a decrypt would show in it.
    CMsgPack twin;
    twin.SetData(pack.m_pData);
    twin.m_stHead.total_len = pack.m_stHead.total_len;

    int refused = 0;
    // Only two refusals are required, since a wrong key might still yield bytes that unpad and
    // parse.
    for (const char* wrong : {"wrongkey", "", "s3ss10nL", "x"}) {
        if (!pack.GetDataDES(back, wrong)) {
            ++refused;
            EXPECT_EQ(sealed, Payload(pack));
            EXPECT_EQ(sealed.size(), pack.m_stHead.total_len);
        }
        // A successful decrypt swaps in a new payload, so the sealed buffer is restored before the
        // next key.
        pack.SetData(twin.m_pData);
        pack.m_stHead.total_len = twin.m_stHead.total_len;
    }
    EXPECT_GE(refused, 2);
    EXPECT_EQ(sealed, Payload(twin));

    // 30 bytes is not whole DES blocks, so it is refused before decrypting and its length is kept.
    pack.m_stHead.total_len = 30;  // not a multiple of 8
    EXPECT_FALSE(pack.GetDataDES(back, key));
    EXPECT_EQ(30u, pack.m_stHead.total_len);

    // Plain bytes that are not a message: decrypts, does not parse.
    const std::string junk(16, '\xff');
    char buf[24];
    unsigned int len = 0;
    // The 16 bytes of 0xff come back as 24 bytes (a full pad block) that decrypt but are not a
    // valid message.
    ASSERT_TRUE(VoveDer::CEncrypt::DESPrivateEncrypt(junk.data(), 16, buf, len, key));
    CMsgPack bad;
    bad.SetData(buf, len);
    EXPECT_FALSE(bad.GetDataDES(back, key));
}

TEST(MsgPack, RsaFormSizesAndRoundTrip)
{
    google::protobuf::BytesValue msg = MessageOfSize(53);
    CMsgPack pack;
    pack.m_stHead.msg_type = 1;
    ASSERT_TRUE(pack.SetDataRSA(msg, PubKey()));
    // 53 bytes is the largest message one 64-byte block takes; the failure test shows 54 refused.
    EXPECT_EQ(64u, pack.m_stHead.total_len);

    // Through the wrapper directly, as the engine reads it.
    char plain[64];
    unsigned int len = 0;
    ASSERT_TRUE(
        VoveDer::CEncrypt::RSAPrivateDecrypt(pack.m_pData.get(), 64, plain, len, PrivKey()));
    EXPECT_EQ(msg.SerializeAsString(), std::string(plain, len));

    google::protobuf::BytesValue back;
    ASSERT_TRUE(pack.GetDataRSA(back, PrivKey()));
    EXPECT_EQ(53u, pack.m_stHead.total_len);
    EXPECT_EQ(msg.value(), back.value());
}

TEST(MsgPack, RsaFormFailuresRestoreThePacket)
{
    CMsgPack pack;
    pack.SetData("previous", 8);
    const boost::shared_ptr<char> before = pack.m_pData;

    // Too long for the key: the old payload keeps its own length.
    EXPECT_FALSE(pack.SetDataRSA(MessageOfSize(54), PubKey()));
    EXPECT_EQ(8u, pack.m_stHead.total_len);
    EXPECT_EQ(before.get(), pack.m_pData.get());
    EXPECT_EQ("previous", Payload(pack));

    // A key record whose bit count is out of range.
    RsaPublicKey bad = EngineKeys().pub;
    bad.bits = 2048;
    EXPECT_FALSE(pack.SetDataRSA(MessageOfSize(10), reinterpret_cast<const char*>(&bad)));
    bad.bits = 100;
    EXPECT_FALSE(pack.SetDataRSA(MessageOfSize(10), reinterpret_cast<const char*>(&bad)));
    EXPECT_EQ("previous", Payload(pack));

    // A damaged block, or one under another key, is refused; the packet keeps it.
    ASSERT_TRUE(pack.SetDataRSA(MessageOfSize(20), PubKey()));
    // Flipping one bit breaks the block's padding check, so the read fails and keeps the damaged
    // bytes.
    pack.m_pData.get()[30] ^= 0x04;
    const std::string damaged = Payload(pack);
    google::protobuf::BytesValue back;
    EXPECT_FALSE(pack.GetDataRSA(back, PrivKey()));
    EXPECT_EQ(damaged, Payload(pack));
    EXPECT_EQ(64u, pack.m_stHead.total_len);

    // 65 bytes is not one key block, so the read is refused and the length is kept.
    pack.m_stHead.total_len = 65;
    std::string longer = damaged + "z";
    pack.SetData(longer.data(), 65);
    EXPECT_FALSE(pack.GetDataRSA(back, PrivKey()));
    EXPECT_EQ(65u, pack.m_stHead.total_len);
}

TEST(MsgPack, RandomPayloadsNeverBreakTheReader)
{
    RandomState rs = FixedRandom("junk");
    google::protobuf::BytesValue back;
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        unsigned char pick[2];
        R_GenerateBytes(pick, 2, &rs);
        // An odd pick[0] gives a whole-block length from 8 to 128 (for example, pick[1] = 17 gives
        // 16); otherwise any length from 0 to 129. Odd rounds try DES and even rounds try RSA.
        unsigned int len = pick[0] % 2 ? 8u * (1 + pick[1] % 16) : pick[1] % 130;
        std::string junk(len, '\0');
        R_GenerateBytes(reinterpret_cast<unsigned char*>(&junk[0]), len, &rs);

        CMsgPack pack;
        pack.SetData(junk.data(), len);
        bool ok = round % 2 ? pack.GetDataDES(back, "s3ss10nK") : pack.GetDataRSA(back, PrivKey());
        // There are three outcomes. A parse leaves a shorter payload. An untouched failure keeps
        // the same bytes. A decrypt that did not parse keeps the shorter plain bytes.
        if (ok) {
            ++parsed;
            ASSERT_LT(pack.m_stHead.total_len, len);
        } else if (pack.m_stHead.total_len == len) {
            ASSERT_EQ(junk, Payload(pack));
        } else {
            // Decrypted but did not parse: the plain bytes stay, shorter.
            ASSERT_LT(pack.m_stHead.total_len, len);
        }
    }
    // Random bytes must not parse in every round.
    EXPECT_LT(parsed, 3000);
}
