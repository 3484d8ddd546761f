// The packet of the messaging layer: a 20-byte header, copied byte for byte
// into every queue message that carries a piece of the packet, and a payload
// that is plain, DES-protected under a client's session key, or RSA-protected
// under the engine's public key.
#ifndef COMMON_MSGPACK_H
#define COMMON_MSGPACK_H

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace Common {

const unsigned char MSG_HEAD_VERSION = 1;
const unsigned char MSG_HEAD_FLAG_SYNC = 0x08;
const unsigned char MSG_HEAD_FLAG_ACK = 0x10;

// Wire layout: integers in the processor's native (little-endian) order.
class CMsgHead
{
public:
    CMsgHead();

    uint32_t CreateSessionID();
    unsigned char GetVersion() const { return static_cast<unsigned char>(flags >> 5); }
    void SetAck() { flags |= MSG_HEAD_FLAG_ACK; }
    unsigned char GetAck() const { return (flags & MSG_HEAD_FLAG_ACK) ? 1 : 0; }
    void SetSync() { flags |= MSG_HEAD_FLAG_SYNC; }
    unsigned char GetSync() const { return (flags & MSG_HEAD_FLAG_SYNC) ? 1 : 0; }

    uint8_t flags;  // bit 3 sync, bit 4 ack, bits 5-7 version
    uint8_t msg_type;
    uint8_t result;
    uint8_t reserved;
    uint32_t data_len;   // payload bytes of this one queue message
    uint32_t total_len;  // payload bytes of the whole packet
    uint32_t source_id;
    uint32_t session_id;
};

const unsigned int MSG_HEAD_SIZE = 20;

class CMsgPack
{
public:
    CMsgPack();

    CMsgHead& GetHead() { return m_stHead; }
    const CMsgHead& GetHead() const { return m_stHead; }
    boost::shared_ptr<char> GetData() const { return m_pData; }

    // Copies all 20 header bytes.
    void SetHead(const CMsgHead* pHead);
    // Shares the buffer; the header is left as it is.
    void SetData(boost::shared_ptr<char> pData);
    // A copy of the bytes; total_len := nLen.
    void SetData(const char* pData, unsigned int nLen);

    // Each returns false on a serialisation, cipher or parse failure. A failed
    // Set leaves the packet as it was (except SetDataDES of an empty message,
    // which leaves an empty payload); a failed decryption leaves it as it was.
    bool SetDataDES(const google::protobuf::Message& msg, const char* pszKey);
    bool GetDataDES(google::protobuf::Message& msg, const char* pszKey);
    bool SetDataRSA(const google::protobuf::Message& msg, const char* pPublicKey);
    bool GetDataRSA(google::protobuf::Message& msg, const char* pPrivateKey);

    // One queue message: the header, then data_len payload bytes from nOffset.
    // The caller sets data_len first and keeps nOffset + data_len <= total_len.
    void Pack(char* pOut, unsigned int nOffset) const;

    CMsgHead m_stHead;
    boost::shared_ptr<char> m_pData;
};

}  // namespace Common

#endif
