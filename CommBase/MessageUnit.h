// The message unit: one receive queue, connections to peers, handlers per
// message type, fragmentation, reassembly and synchronous calls.
#ifndef COMMON_MESSAGEUNIT_H
#define COMMON_MESSAGEUNIT_H

#include "MessageQueue.h"
#include "MsgDefine.h"
#include "MsgPack.h"

#include <boost/chrono.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/unordered_map.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Common {

// Payload bytes one queue message carries behind the header.
const unsigned int MSG_FRAGMENT_SIZE = MSG_QUEUE_MAX_SIZE - MSG_HEAD_SIZE;

// Default limits of a unit (each can be changed per unit).
const unsigned int MSG_DEFAULT_MAX_PACKET_LEN = 16u * 1024u * 1024u;
const unsigned int MSG_DEFAULT_REASSEMBLY_AGE_MS = 30000;
const unsigned int MSG_DEFAULT_SYNC_TIMEOUT_MS = 10000;
const unsigned int MSG_REGISTER_SYNC_TIMEOUT_MS = 5000;
const unsigned int MSG_COMPILE_SYNC_TIMEOUT_MS = 120000;
// Packets one sender may have partly received at once, and their bytes.
const unsigned int MSG_MAX_PARTIAL_PER_SOURCE = 8;
const unsigned int MSG_MAX_PARTIAL_BYTES_PER_SOURCE = 32u * 1024u * 1024u;

// One partly received packet.
class CRecvCache
{
public:
    CRecvCache()
        : m_nRecvLen(0)
        , m_nTotalLen(0)
    {
    }

    // A new buffer of nCapacity bytes starting with the first nLen bytes.
    void InitData(const char* pData, unsigned int nCapacity, unsigned int nLen);
    // Appends; the caller has checked that the bytes fit.
    void AddData(const char* pData, unsigned int nLen);

    unsigned int m_nRecvLen;
    boost::shared_ptr<char> m_pData;
    unsigned int m_nTotalLen;
    boost::chrono::steady_clock::time_point m_tLast;
};

// The waiter of one synchronous call.
class CNoticeRecv
{
public:
    CNoticeRecv(boost::shared_ptr<CMsgPack> pReply, uint32_t nReplySrcID, uint32_t nConID)
        : m_pReply(pReply)
        , m_nReplySrcID(nReplySrcID)
        , m_nConID(nConID)
        , m_bAnswered(false)
        , m_bClosed(false)
        , m_bCancelled(false)
    {
    }

    boost::shared_ptr<CMsgPack> m_pReply;
    boost::condition_variable m_cond;
    boost::mutex m_mtx;
    uint32_t m_nReplySrcID;  // the source id the reply must carry
    uint32_t m_nConID;       // the connection the call went to
    bool m_bAnswered;        // the reply has been copied into m_pReply
    bool m_bClosed;          // the caller has given up; nothing more is copied
    bool m_bCancelled;       // the connection went away: no reply will come
};

class CMessageUnit
{
public:
    typedef boost::function<void(boost::shared_ptr<CMsgPack>)> MsgProcFun;
    typedef boost::function<void(int)> ErrorNoticeFun;

    // Creates (or opens) the receive queue, a random 12-character name when
    // null, and starts the three receive threads. Throws the inter-process
    // library's exception when the queue cannot be made.
    explicit CMessageUnit(const char* pszName);
    // Stops and joins the receive threads before anything else goes; then
    // the receive queue is removed.
    virtual ~CMessageUnit();

    CMessageUnit(const CMessageUnit&) = delete;
    CMessageUnit& operator=(const CMessageUnit&) = delete;

    // Sets the ack bit of the packet's header, then sends it.
    virtual int SendAck(unsigned int nConID, boost::shared_ptr<CMsgPack> pPack);
    // Sends the packet in queue messages of at most 4,096 bytes: 0, 12 or 15.
    virtual int SendAsyn(unsigned int nConID, boost::shared_ptr<CMsgPack> pPack);
    // Sends the request and waits for its reply, at most the bound of the
    // request's message type: 0, 12, 15, or ERROR_CODE_SYNC_TIMEOUT. A
    // non-zero result byte of the reply is kept as the last error. A call
    // whose connection is removed while it waits ends at once with 12.
    virtual int SendSync(unsigned int nConID, boost::shared_ptr<CMsgPack> pRequest,
                         boost::shared_ptr<CMsgPack> pReply);
    // The receive path of one queue message (called by the receive threads).
    virtual void OnMsgRecv(boost::shared_ptr<char> pMsg, unsigned int nSize);

    std::string GetMsgName() const { return m_recvQueue.GetMsgName(); }
    int GetLastError() const { return m_nLastError.load(); }
    bool GetPrivateKey(unsigned int nConID, std::string& strKey);
    unsigned int GetConCnt();
    // Removes the connection; calls waiting for its reply end at once.
    void DelConSrc(unsigned int nConID);
    // Ids of the connections with the queue name of each.
    std::vector<std::pair<unsigned int, std::string>> GetConnections();
    // Opens the peer's queue and adds it under a new non-zero id; 0 on failure.
    unsigned int AddConSrc(const char* pszName, const char* pszKey);
    void SetSelfSrcID(unsigned int nSrcID) { m_nSelfSrcID.store(nSrcID); }
    unsigned int GetSelfSrcID() const { return m_nSelfSrcID.load(); }
    void RegErrorNotice(ErrorNoticeFun fnNotice);
    void RegFunMsgProc(unsigned char nMsgType, MsgProcFun fnProc);

    // Poisoned queues: a queue whose lock a dead process took with it, or
    // one a call is stuck inside. The unit's own queue poisoned, it receives
    // nothing more: calls waiting for a reply end at once with 12 and the
    // notice is called once, on a receive thread or on the queue calls'
    // watch. The owner replaces the unit.
    void RegPoisonNotice(boost::function<void()> fnNotice);
    bool IsPoisoned() const { return m_recvQueue.IsPoisoned(); }
    // Whether the peer's queue is poisoned: a send found it so, or another
    // process waits in a receive on it now.
    bool IsConPoisoned(unsigned int nConID);

    // Limits of this unit.
    void SetSyncTimeout(unsigned char nMsgType, unsigned int nMs);
    void SetSyncTimeoutAll(unsigned int nMs);
    unsigned int GetSyncTimeout(unsigned char nMsgType) const;
    void SetMaxPacketLen(unsigned int nLen) { m_nMaxPacketLen.store(nLen); }
    void SetReassemblyAgeLimit(unsigned int nMs) { m_nReassemblyAgeMs.store(nMs); }
    // Drops partly received packets older than the age limit now, without
    // waiting for the next fragment to arrive.
    void SweepRecvCache();

    // Diagnostics: packets being reassembled, calls waiting for a reply.
    unsigned int GetRecvCacheCount();
    unsigned int GetWaiterCount();

protected:
    struct DeferStart
    {
    };
    // For derived units, which start receiving in their own constructor.
    CMessageUnit(const char* pszName, DeferStart);

    void StartRecv();
    void StopRecv();

    // The source id that replies from this connection carry.
    virtual uint32_t ReplySourceOf(unsigned int nConID) const { return nConID; }

    // Reassembly of one queue message; true with the complete packet in out.
    bool IfWholePack(const boost::shared_ptr<char>& pMsg, unsigned int nSize,
                     boost::shared_ptr<CMsgPack>& pOut);
    void DeliverReply(const boost::shared_ptr<CMsgPack>& pPack);
    void CallHandler(const boost::shared_ptr<CMsgPack>& pPack);
    void SetLastError(int nError);
    // Under the connections lock (shared): whether the id is a connection.
    bool HasConnection(unsigned int nConID);

private:
    typedef boost::unordered_map<uint64_t, CRecvCache> RecvCacheMap;

    void DropAged(boost::chrono::steady_clock::time_point tNow);
    void OnQueuePoisoned();

    std::atomic<int> m_nLastError;
    std::atomic<unsigned int> m_nSelfSrcID;
    CMessageQueueRecv m_recvQueue;
    ErrorNoticeFun m_fnErrorNotice;
    boost::unordered_map<unsigned char, MsgProcFun> m_mapMsgProc;
    RecvCacheMap m_mapRecvCache;  // keyed by (source id, session id)
    boost::unordered_map<uint32_t, boost::shared_ptr<CMessageQueueSend>> m_mapCon;
    boost::unordered_map<uint32_t, boost::shared_ptr<CNoticeRecv>> m_mapNotice;
    boost::mutex m_mtxRecvCache;
    boost::shared_mutex m_mtxCon;
    boost::shared_mutex m_mtxNotice;
    boost::shared_mutex m_mtxMsgProc;
    boost::mutex m_mtxPoison;
    boost::function<void()> m_fnPoisonNotice;

    std::atomic<unsigned int> m_nSyncTimeoutMs[256];
    std::atomic<unsigned int> m_nMaxPacketLen;
    std::atomic<unsigned int> m_nReassemblyAgeMs;
    boost::chrono::steady_clock::time_point m_tLastSweep;
};

}  // namespace Common

#endif
