/*
 * Drives one fuzz input through a long-lived server unit and client unit, linked to each other
 * over message queues named after the process id. A 512-bit RSA key pair, made once, and a fixed
 * DES session key let the harness protect records the way a sender would and decode them again in
 * the registered handlers. Before each input, every partly reassembled packet in both units is
 * swept away, so no input leaves state behind for the next. Each record of the input is then
 * either injected raw into one unit or first wrapped into a protected packet and cut into
 * fragments.
 */
#include "recv_fuzz_one.h"

#include "DOVivoze.pb.h"
#include "Encrypt.h"
#include "MessageQueue.h"
#include "MessageUnitClient.h"
#include "MessageUnitServer.h"
#include "crypto/CipherLib.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

using Common::CMsgHead;
using Common::CMsgPack;
typedef boost::shared_ptr<CMsgPack> PackPtr;

// Registered for the client at construction, so the server holds this key for the client's source
// id.
const char* const SESSION_KEY = "fuzzKey1";

struct SKeys
{
    RsaPublicKey pub;
    RsaPrivateKey priv;
    bool bReady = false;
};

// The key pair is built once per process, even with concurrent callers; bReady stays false if
// generation fails, and callers must check it.
SKeys& Keys()
{
    static SKeys keys;
    static std::once_flag once;
    std::call_once(once, [] {
        RandomState rs;
        R_RandomCreate(&rs);
        RsaKeyGenParams params = {512, 1};
        keys.bReady = R_GeneratePEMKeys(&keys.pub, &keys.priv, &params, &rs) == CIPHER_OK;
        R_RandomFinal(&rs);
    });
    return keys;
}

// The pid suffix keeps parallel fuzz workers apart, e.g. "rvt_fuzzs_<pid>" for the server queue.
std::string QueueName(const char* pszTag)
{
    return std::string("rvt_fuzz") + pszTag + "_" + std::to_string(getpid());
}

void RemoveQueues()
{
    Common::CMessageQueue::Remove(QueueName("s"));
    Common::CMessageQueue::Remove(QueueName("c"));
}

// Handler for every server message type except the sweep type; it only runs each decode path and
// discards what it parses. Register messages are RSA-decrypted with the harness's private key. Odd
// types go through the DES record decoder and even types through in-place DES decryption, both
// with the key the server holds for the header's source id.
void OnServerPacket(Common::CMessageUnitServer& srv, PackPtr p)
{
    CMsgHead& h = p->GetHead();
    // An empty packet has nothing to decrypt.
    if (!p->GetData() || h.total_len == 0)
        return;
    unsigned int nLen = 0;
    if (h.msg_type == Common::MSG_TYPE_REGISTER) {
        // Decrypts in place; nLen receives the plain length that the parse below reads.
        if (!VoveDer::CEncrypt::RSAPrivateDecrypt(p->GetData().get(), h.total_len, p->GetData().get(),
                                                  nLen, reinterpret_cast<const char*>(&Keys().priv)))
            return;
        RVProto::_Register_R req;
        req.ParsePartialFromArray(p->GetData().get(), static_cast<int>(nLen));
        return;
    }
    std::string strKey;
    srv.GetPrivateKey(h.source_id, strKey);
    if (h.msg_type & 1) {
        RVProto::_AddMacro_R req;
        p->GetDataDES(req, strKey.c_str());
    } else {
        if (!VoveDer::CEncrypt::DESPrivateDecrypt(p->GetData().get(), h.total_len, p->GetData().get(),
                                                  nLen, strKey.c_str()))
            return;
        RVProto::_ResetBreakpoint_R req;
        req.ParsePartialFromArray(p->GetData().get(), static_cast<int>(nLen));
    }
}

// Handler for client types 16, 17, 108 and 109; each packet is put through both the DES and the
// RSA decoder, whatever its type.
void OnClientPacket(PackPtr p)
{
    RVProto::_TracePrint_R rec;
    p->GetDataDES(rec, SESSION_KEY);
    RVProto::_CompileMacro_A ans;
    p->GetDataRSA(ans, reinterpret_cast<const char*>(&Keys().priv));
}

// Copies the message into a zeroed buffer of the full queue size, so the unit gets a buffer as
// large as a queue read gives, with zeros after the message.
void Inject(Common::CMessageUnit& unit, const char* pMsg, unsigned int nLen)
{
    boost::shared_ptr<char> pBuf(new char[Common::MSG_QUEUE_MAX_SIZE], boost::checked_array_deleter<char>());
    std::memset(pBuf.get(), 0, Common::MSG_QUEUE_MAX_SIZE);
    std::memcpy(pBuf.get(), pMsg, nLen);
    unit.OnMsgRecv(pBuf, nLen);
}

// A whole packet in its protected form, cut as a sender cuts it.
void InjectPacket(Common::CMessageUnit& unit, const uint8_t* p, unsigned int n, uint32_t nSrc,
                  bool bPatchSrc)
{
    // A record shorter than a header cannot become a packet and is dropped.
    if (n < Common::MSG_HEAD_SIZE)
        return;
    CMsgHead h;
    std::memcpy(&h, p, Common::MSG_HEAD_SIZE);
    if (bPatchSrc)
        h.source_id = nSrc;
    PackPtr pack(new CMsgPack);
    pack->SetHead(&h);
    pack->SetData(reinterpret_cast<const char*>(p) + Common::MSG_HEAD_SIZE, n - Common::MSG_HEAD_SIZE);
    // The record's own bytes, as the protected payload carries them.
    RVProto::_AddMacro_R rec;
    // The payload is parsed leniently; whatever fields parse form the record that gets protected,
    // so arbitrary bytes still yield a well-formed message.
    rec.ParsePartialFromArray(p + Common::MSG_HEAD_SIZE, static_cast<int>(n - Common::MSG_HEAD_SIZE));
    if (h.msg_type == Common::MSG_TYPE_REGISTER) {
        RVProto::_Register_R reg;
        reg.ParsePartialFromArray(p + Common::MSG_HEAD_SIZE, static_cast<int>(n - Common::MSG_HEAD_SIZE));
        // Register messages use the public key, matching the private-key decryption in
        // OnServerPacket; if encryption fails the record is dropped.
        if (!pack->SetDataRSA(reg, reinterpret_cast<const char*>(&Keys().pub)))
            return;
    } else if (!pack->SetDataDES(rec, SESSION_KEY)) {
        return;
    }
    char szBuf[Common::MSG_QUEUE_MAX_SIZE];
    unsigned int nTotal = pack->GetHead().total_len;
    unsigned int nOffset = 0;
    // The do-while sends at least one fragment, even when total_len is 0. A total of two full
    // fragments plus 5 bytes goes out as three parts, the last with data_len 5; data_len is set
    // before Pack so each header reports its own part.
    do {
        unsigned int nPart = std::min(nTotal - nOffset, Common::MSG_FRAGMENT_SIZE);
        pack->GetHead().data_len = nPart;
        pack->Pack(szBuf, nOffset);
        Inject(unit, szBuf, nPart + Common::MSG_HEAD_SIZE);
        nOffset += nPart;
    } while (nOffset < nTotal);
}

// The units live for the whole run; each input starts with empty
// reassembly tables.
struct SUnits
{
    // strSrv and strCli are declared before srv and cli, so the names exist when the units are
    // built from their c_str(); reordering those members would break this.
    SUnits()
        : strSrv(QueueName("s"))
        , strCli(QueueName("c"))
        , srv(strSrv.c_str())
        , cli(strCli.c_str())
    {
        srv.SetMaxPacketLen(256 * 1024);
        cli.SetMaxPacketLen(256 * 1024);
        // The run aborts if the client cannot be registered or linked to the server, because every
        // later input relies on this pairing; the client then adopts the id the server assigned.
        nCliID = srv.AddConSrc(strCli.c_str(), SESSION_KEY);
        if (nCliID == 0 || !cli.AddSrvName(strSrv.c_str()))
            std::abort();
        cli.SetSelfSrcID(nCliID);
        // SWEEP_TYPE is left unregistered, so a completed sweep packet reaches no handler.
        for (unsigned int t = 1; t < 256; ++t)
            if (t != SWEEP_TYPE)
                srv.RegFunMsgProc(static_cast<unsigned char>(t), [this](PackPtr p) { OnServerPacket(srv, p); });
        for (unsigned char t : {16, 17, 108, 109})
            cli.RegFunMsgProc(t, OnClientPacket);
    }

    // Drops every partly received packet: an age limit of 0 sweeps them all
    // at the next fragment, which is then completed by a second one.
    void Sweep(Common::CMessageUnit& unit, uint32_t nSrc)
    {
        // A header plus one payload byte: the first half of a two-byte packet.
        std::string strFrag(Common::MSG_HEAD_SIZE + 1, 'x');
        CMsgHead h;
        h.msg_type = SWEEP_TYPE;
        h.source_id = nSrc;
        h.session_id = 0xFFFFFFFFu;
        h.total_len = 2;
        h.data_len = 1;
        std::memcpy(&strFrag[0], &h, Common::MSG_HEAD_SIZE);
        // With the age limit at 0, the first fragment sweeps out every stored partial packet. The
        // limit is restored before the second fragment, so the sweep packet itself completes and
        // the tables end up empty.
        unit.SetReassemblyAgeLimit(0);
        Inject(unit, strFrag.data(), static_cast<unsigned int>(strFrag.size()));
        unit.SetReassemblyAgeLimit(Common::MSG_DEFAULT_REASSEMBLY_AGE_MS);
        Inject(unit, strFrag.data(), static_cast<unsigned int>(strFrag.size()));
    }

    static const unsigned char SWEEP_TYPE = 255;
    std::string strSrv, strCli;
    Common::CMessageUnitServer srv;
    Common::CMessageUnitClient cli;
    unsigned int nCliID = 0;
};

}  // namespace

int MsgRecvFuzzOne(const uint8_t* pData, size_t nSize)
{
    // Registered once per process, so the pid-named queues are removed at exit.
    static bool bCleanup = (std::atexit(RemoveQueues), true);
    (void)bCleanup;
    if (!Keys().bReady)
        std::abort();
    // Built on first use, after the key check above has passed.
    static SUnits units;
    Common::CMessageUnitServer& srv = units.srv;
    Common::CMessageUnitClient& cli = units.cli;
    const unsigned int nCliID = units.nCliID;
    // The server is swept with the client's id as source; the client with 0.
    units.Sweep(srv, nCliID);
    units.Sweep(cli, 0);

    size_t nPos = 0;
    // Each record needs its 3-byte prefix; trailing bytes shorter than that are ignored.
    while (nPos + 3 <= nSize) {
        const uint8_t nCtl = pData[nPos];
        // The length is little-endian: bytes 0x10, 0x02 give 0x0210 = 528. A length that runs past
        // the end is cut to the bytes that remain.
        unsigned int nLen = static_cast<unsigned int>(pData[nPos + 1]) | (pData[nPos + 2] << 8);
        nPos += 3;
        if (nLen > nSize - nPos)
            nLen = static_cast<unsigned int>(nSize - nPos);
        const uint8_t* pRec = pData + nPos;
        nPos += nLen;
        Common::CMessageUnit& unit = (nCtl & 1) ? static_cast<Common::CMessageUnit&>(cli)
                                                : static_cast<Common::CMessageUnit&>(srv);
        if (nCtl & 4) {
            InjectPacket(unit, pRec, nLen, nCliID, (nCtl & 2) != 0);
            continue;
        }
        // Raw messages are capped at the queue's maximum size so that Inject's copy fits its
        // buffer.
        if (nLen > Common::MSG_QUEUE_MAX_SIZE)
            nLen = Common::MSG_QUEUE_MAX_SIZE;
        std::string strMsg(reinterpret_cast<const char*>(pRec), nLen);
        // Bit 1 writes the registered client's id into the header bytes, and only when a full
        // header is present.
        if ((nCtl & 2) && nLen >= Common::MSG_HEAD_SIZE)
            std::memcpy(&strMsg[12], &nCliID, sizeof(nCliID));
        Inject(unit, strMsg.data(), nLen);
    }
    return 0;
}
