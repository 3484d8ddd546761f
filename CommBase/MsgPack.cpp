/*
 * Builds and reads messaging-layer packets. Each packet is a fixed 20-byte header, laid out as the
 * static_asserts pin, plus a shared payload buffer. Setters fill the payload as plain bytes, as
 * DES-encrypted protobuf or as RSA-encrypted protobuf, and set total_len. Getters decrypt into a
 * fresh buffer and then parse. Pack writes one queue message: the header plus a data_len slice of
 * the payload. The sender sets data_len and the offset for each fragment.
 */
#include "MsgPack.h"

#include "Encrypt.h"
#include "crypto/CipherLib.h"

#include <google/protobuf/message.h>

#include <boost/smart_ptr/make_shared_array.hpp>

#include <cassert>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <sys/time.h>

namespace Common {

// The header is copied raw into queue messages, so any padding or reordering would change the wire
// format peers expect.
static_assert(sizeof(CMsgHead) == MSG_HEAD_SIZE, "packet header is 20 bytes");
static_assert(offsetof(CMsgHead, data_len) == 4 && offsetof(CMsgHead, total_len) == 8 &&
                  offsetof(CMsgHead, source_id) == 12 && offsetof(CMsgHead, session_id) == 16,
              "packet header layout");

namespace {

boost::shared_ptr<char> NewBuffer(std::size_t n)
{
    // A zero-size request still gets 1 byte, so get() is never null. The returned pointer shares
    // the array's control block, so array deletion still runs.
    boost::shared_ptr<char[]> buf = boost::make_shared<char[]>(n ? n : 1);
    return boost::shared_ptr<char>(buf, buf.get());
}

// The serialised size, or false when the message cannot be sent at all.
bool SerialisedSize(const google::protobuf::Message& msg, unsigned int& nLen)
{
    std::size_t n = msg.ByteSizeLong();
    // The size is later cast to int, and DES may add up to 8 padding bytes, so sizes above INT_MAX
    // - 8 are refused.
    if (n > static_cast<std::size_t>(INT_MAX) - 8)
        return false;
    nLen = static_cast<unsigned int>(n);
    return true;
}

}  // namespace

CMsgHead::CMsgHead()
    : flags(MSG_HEAD_VERSION << 5)
    , msg_type(0)
    , result(0)
    , reserved(0)
    , data_len(0)
    , total_len(0)
    , source_id(0)
    , session_id(0)
{
    CreateSessionID();
}

uint32_t CMsgHead::CreateSessionID()
{
    // Low 20 bits from the seconds, high 12 from the microseconds.
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint32_t t = static_cast<uint32_t>(time(nullptr));
    // Example: a time of 0x6543210F keeps 0x3210F, and 999999 µs (0xF423F) keeps its low 12 bits
    // 0x23F at the top, giving 0x23F3210F.
    session_id = (t & 0xFFFFF) | (static_cast<uint32_t>(tv.tv_usec) << 20);
    return session_id;
}

CMsgPack::CMsgPack()
{
}

void CMsgPack::SetHead(const CMsgHead* pHead)
{
    std::memcpy(&m_stHead, pHead, MSG_HEAD_SIZE);
}

void CMsgPack::SetData(boost::shared_ptr<char> pData)
{
    m_pData = pData;
}

void CMsgPack::SetData(const char* pData, unsigned int nLen)
{
    boost::shared_ptr<char> buf = NewBuffer(nLen);
    if (nLen > 0)
        std::memcpy(buf.get(), pData, nLen);
    m_pData = buf;
    // data_len is not touched; each fragment sets it before Pack.
    m_stHead.total_len = nLen;
}

bool CMsgPack::SetDataDES(const google::protobuf::Message& msg, const char* pszKey)
{
    unsigned int nLen = 0;
    if (!SerialisedSize(msg, nLen))
        return false;
    if (nLen == 0) {
        // Nothing to encrypt: the packet travels with an empty payload.
        m_pData = NewBuffer(8);
        m_stHead.total_len = 0;
        return false;
    }

    // Encryption runs in place, so the buffer has 8 spare bytes for padding, and nOut (the padded
    // length) becomes total_len.
    boost::shared_ptr<char> buf = NewBuffer(nLen + 8);
    if (!msg.SerializePartialToArray(buf.get(), static_cast<int>(nLen)))
        return false;
    unsigned int nOut = 0;
    if (!VoveDer::CEncrypt::DESPrivateEncrypt(buf.get(), nLen, buf.get(), nOut, pszKey))
        return false;
    m_pData = buf;
    m_stHead.total_len = nOut;
    return true;
}

bool CMsgPack::GetDataDES(google::protobuf::Message& msg, const char* pszKey)
{
    unsigned int nLen = m_stHead.total_len;
    // DES ciphertext comes in 8-byte blocks: 24 bytes pass, 20 are refused.
    if (!m_pData || nLen == 0 || nLen % 8 != 0)
        return false;

    // Decrypt into a buffer of our own: the payload may be shared, and a
    // failed decryption must not leave garbage behind.
    boost::shared_ptr<char> buf = NewBuffer(nLen);
    unsigned int nPlain = 0;
    if (!VoveDer::CEncrypt::DESPrivateDecrypt(m_pData.get(), nLen, buf.get(), nPlain, pszKey))
        return false;
    // After a successful decryption the payload is plaintext, even if the parse below then fails.
    m_pData = buf;
    m_stHead.total_len = nPlain;
    return msg.ParsePartialFromArray(buf.get(), static_cast<int>(nPlain));
}

bool CMsgPack::SetDataRSA(const google::protobuf::Message& msg, const char* pPublicKey)
{
    if (pPublicKey == nullptr)
        return false;
    uint16_t nBits = 0;
    // The key's first two bytes hold the modulus bit count. For 1024 bits, nModLen is 128 and at
    // most 117 plaintext bytes fit, leaving 11 for padding. For 508 bits, nModLen is 64 and at
    // most 53 fit.
    std::memcpy(&nBits, pPublicKey, sizeof nBits);
    if (nBits < RSA_MIN_MODULUS_BITS || nBits > RSA_MAX_MODULUS_BITS)
        return false;
    unsigned int nModLen = (nBits + 7u) / 8u;

    unsigned int nLen = 0;
    if (!SerialisedSize(msg, nLen) || nLen > nModLen - 11)
        return false;

    boost::shared_ptr<char> buf = NewBuffer(nModLen);
    if (!msg.SerializePartialToArray(buf.get(), static_cast<int>(nLen)))
        return false;
    unsigned int nOut = 0;
    if (!VoveDer::CEncrypt::RSAPublicEncrypt(buf.get(), nLen, buf.get(), nOut, pPublicKey))
        return false;
    m_pData = buf;
    m_stHead.total_len = nOut;
    return true;
}

bool CMsgPack::GetDataRSA(google::protobuf::Message& msg, const char* pPrivateKey)
{
    unsigned int nLen = m_stHead.total_len;
    if (!m_pData || nLen == 0)
        return false;

    // Plaintext is never longer than the ciphertext, so total_len bytes are enough.
    boost::shared_ptr<char> buf = NewBuffer(nLen);
    unsigned int nPlain = 0;
    if (!VoveDer::CEncrypt::RSAPrivateDecrypt(m_pData.get(), nLen, buf.get(), nPlain, pPrivateKey))
        return false;
    m_pData = buf;
    m_stHead.total_len = nPlain;
    return msg.ParsePartialFromArray(buf.get(), static_cast<int>(nPlain));
}

void CMsgPack::Pack(char* pOut, unsigned int nOffset) const
{
    std::memcpy(pOut, &m_stHead, MSG_HEAD_SIZE);
    unsigned int nLen = m_stHead.data_len;
    assert(static_cast<uint64_t>(nOffset) + nLen <= m_stHead.total_len);
    // The header is always written. Release builds skip an out-of-range slice instead of
    // overreading: for example, total_len 10000 with data_len 4000 at offset 8000 reaches 12000
    // and copies nothing.
    if (nLen == 0 || !m_pData || static_cast<uint64_t>(nOffset) + nLen > m_stHead.total_len)
        return;
    std::memcpy(pOut + MSG_HEAD_SIZE, m_pData.get() + nOffset, nLen);
}

}  // namespace Common
