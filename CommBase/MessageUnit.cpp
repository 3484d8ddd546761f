/*
 * Moves packets between processes over message queues: a unit owns one receive queue and a table
 * of send queues to peers, keyed by derived connection ids. SendAsyn cuts a packet into queue
 * messages. OnMsgRecv, run by the receive queue's callback, reassembles them per source and
 * session in IfWholePack. It then either hands a synchronous reply to its waiting caller through
 * DeliverReply or runs the handler registered for the message type. SendSync registers a
 * CNoticeRecv waiter under a fresh session id before sending and blocks on it; removing the
 * connection or poisoning of the receive queue cancels waiters, and connections, waiters, handlers
 * and partial packets each have their own lock.
 */
#include "MessageUnit.h"

#include "Encrypt.h"
#include "Logger.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <cstring>
#include <ctime>

namespace Common {

namespace {

typedef boost::chrono::steady_clock Clock;

// Room for the DES form of a queue name and the time behind it, and for their
// Base64 text: names up to 175 bytes fit both 256-byte buffers.
const unsigned int CON_ID_BUFFER = 256;
const unsigned int CON_NAME_MAX = 175;

// Puts the source id in the high 32 bits and the session id in the low ones, so source 3, session
// 5 gives 0x0000000300000005. DropAged splits the key back the same way, and IfWholePack counts a
// sender's partial packets by the high half.
uint64_t CacheKey(uint32_t nSrcID, uint32_t nSessionID)
{
    return (static_cast<uint64_t>(nSrcID) << 32) | nSessionID;
}

// Removes the waiter of a synchronous call on every way out of the call.
class CWaiterGuard
{
public:
    CWaiterGuard(boost::shared_mutex& mtx,
                 boost::unordered_map<uint32_t, boost::shared_ptr<CNoticeRecv>>& map,
                 uint32_t nSessionID, const boost::shared_ptr<CNoticeRecv>& pWaiter)
        : m_mtx(mtx)
        , m_map(map)
        , m_nSessionID(nSessionID)
        , m_pWaiter(pWaiter)
    {
    }
    // The waiter is marked closed first, under its own mutex, so DeliverReply copies nothing more
    // into the caller's reply once the call is over. The entry is erased only if it is still this
    // waiter.
    ~CWaiterGuard()
    {
        // A lock that cannot be taken (a system error) leaves the waiter in
        // the table; it is closed or unreachable either way.
        try {
            {
                boost::lock_guard<boost::mutex> lk(m_pWaiter->m_mtx);
                m_pWaiter->m_bClosed = true;
            }
            boost::unique_lock<boost::shared_mutex> lk(m_mtx);
            auto it = m_map.find(m_nSessionID);
            if (it != m_map.end() && it->second == m_pWaiter)
                m_map.erase(it);
        } catch (...) {
            RVLOG_ERROR("waiter of session %u not removed", m_nSessionID);
        }
    }

private:
    boost::shared_mutex& m_mtx;
    boost::unordered_map<uint32_t, boost::shared_ptr<CNoticeRecv>>& m_map;
    uint32_t m_nSessionID;
    boost::shared_ptr<CNoticeRecv> m_pWaiter;
};

}  // namespace

// Allocates at least one byte, so a zero capacity still leaves a buffer. Copies the first nLen
// bytes to its start and records both lengths; any earlier buffer goes with the replaced shared
// pointer.
void CRecvCache::InitData(const char* pData, unsigned int nCapacity, unsigned int nLen)
{
    m_pData.reset(new char[nCapacity > 0 ? nCapacity : 1], boost::checked_array_deleter<char>());
    m_nTotalLen = nCapacity;
    if (nLen > 0)
        std::memcpy(m_pData.get(), pData, nLen);
    m_nRecvLen = nLen;
}

// Appends at m_nRecvLen: fragments carry no offset, so the bytes land in the order the queue
// delivers them.
void CRecvCache::AddData(const char* pData, unsigned int nLen)
{
    if (nLen > 0)
        std::memcpy(m_pData.get() + m_nRecvLen, pData, nLen);
    m_nRecvLen += nLen;
}

// Delegates to the deferred form and only then binds the receive callback, so no message is
// handled before construction has finished.
CMessageUnit::CMessageUnit(const char* pszName)
    : CMessageUnit(pszName, DeferStart())
{
    StartRecv();
}

// Every message type starts with the default sync timeout; register calls and the two compile
// types get their own bounds, each changeable later.
CMessageUnit::CMessageUnit(const char* pszName, DeferStart)
    : m_nLastError(0)
    , m_nSelfSrcID(0)
    , m_recvQueue(pszName)
    , m_nMaxPacketLen(MSG_DEFAULT_MAX_PACKET_LEN)
    , m_nReassemblyAgeMs(MSG_DEFAULT_REASSEMBLY_AGE_MS)
    , m_tLastSweep(Clock::now())
{
    // Poisoning found by the queue reaches OnQueuePoisoned, which cancels the waiting calls and
    // calls the owner's notice.
    m_recvQueue.SetPoisonNotice([this] { OnQueuePoisoned(); });
    for (auto& n : m_nSyncTimeoutMs)
        n.store(MSG_DEFAULT_SYNC_TIMEOUT_MS);
    m_nSyncTimeoutMs[MSG_TYPE_REGISTER].store(MSG_REGISTER_SYNC_TIMEOUT_MS);
    m_nSyncTimeoutMs[MSG_TYPE_COMPILE_MACRO].store(MSG_COMPILE_SYNC_TIMEOUT_MS);
    m_nSyncTimeoutMs[MSG_TYPE_MAKE_ENCRYPT_MACRO].store(MSG_COMPILE_SYNC_TIMEOUT_MS);
}

CMessageUnit::~CMessageUnit()
{
    // The queue's watch may find it poisoned after this unit has gone.
    m_recvQueue.SetPoisonNotice(nullptr);
    // Unbinds the receive callback, so no message reaches OnMsgRecv while the unit is torn down.
    StopRecv();
}

void CMessageUnit::StartRecv()
{
    // Bound through the virtual slot: a derived unit calls this only once it
    // is complete, so its own receive path is the one that runs.
    m_recvQueue.RegFunMsgRecv(
        [this](boost::shared_ptr<char> pMsg, unsigned int nSize) { this->OnMsgRecv(pMsg, nSize); });
}

void CMessageUnit::StopRecv()
{
    // An empty function unbinds the callback; StartRecv binds it again.
    m_recvQueue.RegFunMsgRecv(CMessageQueueRecv::RecvFun());
}

void CMessageUnit::SetLastError(int nError)
{
    // Zero is never stored, so a later successful call leaves the last failure readable through
    // GetLastError.
    if (nError != 0)
        m_nLastError.store(nError);
}

int CMessageUnit::SendAck(unsigned int nConID, boost::shared_ptr<CMsgPack> pPack)
{
    // A null packet goes on to SendAsyn, which records and returns the send failure.
    if (!pPack)
        return SendAsyn(nConID, pPack);
    pPack->GetHead().SetAck();
    return SendAsyn(nConID, pPack);
}

int CMessageUnit::SendAsyn(unsigned int nConID, boost::shared_ptr<CMsgPack> pPack)
{
    if (!pPack) {
        SetLastError(ERROR_CODE_SEND_FAILED);
        return ERROR_CODE_SEND_FAILED;
    }
    // data_len is set per fragment below. The source id stamped here is what the receiver keys
    // reassembly on and what DeliverReply checks.
    CMsgHead& head = pPack->GetHead();
    head.data_len = 0;
    head.source_id = m_nSelfSrcID.load();

    int nResult = 0;
    // The connection is held, not the table: a send that never returns (stuck
    // inside the peer's queue) keeps nobody from removing the connection.
    boost::shared_ptr<CMessageQueueSend> pQueue;
    {
        boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
        auto it = m_mapCon.find(nConID);
        if (it != m_mapCon.end())
            pQueue = it->second;
    }
    {
        // A payload is required whenever total_len is non-zero; total_len 0 goes out as one
        // header-only message.
        if (!pQueue) {
            nResult = ERROR_CODE_NO_CONNECTION;
        } else if (head.total_len > 0 && !pPack->GetData()) {
            RVLOG_ERROR("packet of %u bytes has no payload", head.total_len);
            nResult = ERROR_CODE_SEND_FAILED;
        } else {
            char szBuf[MSG_QUEUE_MAX_SIZE];
            std::memset(szBuf, 0, sizeof(szBuf));
            unsigned int nOffset = 0;
            // Every fragment carries the same header apart from data_len. Example: total_len of
            // 2×MSG_FRAGMENT_SIZE+10 gives two messages of MSG_QUEUE_MAX_SIZE bytes and a last one
            // of MSG_HEAD_SIZE+10 bytes. Exactly MSG_FRAGMENT_SIZE gives one full message.
            for (;;) {
                unsigned int nRemain = head.total_len - nOffset;
                if (nRemain <= MSG_FRAGMENT_SIZE) {
                    head.data_len = nRemain;
                    pPack->Pack(szBuf, nOffset);
                    if (!pQueue->Send(szBuf, nRemain + MSG_HEAD_SIZE))
                        nResult = ERROR_CODE_SEND_FAILED;
                    break;
                }
                head.data_len = MSG_FRAGMENT_SIZE;
                pPack->Pack(szBuf, nOffset);
                nOffset += MSG_FRAGMENT_SIZE;
                // A failed fragment ends the send; the part already sent stays in the receiver's
                // cache until its age limit drops it.
                if (!pQueue->Send(szBuf, MSG_QUEUE_MAX_SIZE)) {
                    nResult = ERROR_CODE_SEND_FAILED;
                    break;
                }
            }
        }
    }
    SetLastError(nResult);
    return nResult;
}

int CMessageUnit::SendSync(unsigned int nConID, boost::shared_ptr<CMsgPack> pRequest,
                           boost::shared_ptr<CMsgPack> pReply)
{
    if (!pRequest || !pReply) {
        SetLastError(ERROR_CODE_SEND_FAILED);
        return ERROR_CODE_SEND_FAILED;
    }
    CMsgHead& head = pRequest->GetHead();
    // OnMsgRecv routes a packet with both sync and ack set to DeliverReply, so the reply is
    // expected to carry both bits.
    head.SetSync();
    // The waiter keeps the source the reply must carry (from the overridable ReplySourceOf) and
    // the connection, so DelConSrc can cancel it.
    boost::shared_ptr<CNoticeRecv> pWaiter(new CNoticeRecv(pReply, ReplySourceOf(nConID), nConID));

    uint32_t nSessionID = 0;
    {
        boost::unique_lock<boost::shared_mutex> lk(m_mtxNotice);
        // Mixes the caller's session id with the low 32 bits of the reply object's address,
        // wrapping on overflow. E.g. session 7 and an address ending in 0x1000 give 0x1007, then
        // 0x1008 if that is taken.
        nSessionID = head.session_id +
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pReply.get()));
        // Calls in flight never share a session id, so no waiter replaces another.
        while (m_mapNotice.count(nSessionID) != 0)
            ++nSessionID;
        head.session_id = nSessionID;
        // Registered before the send, so a reply that arrives before the wait begins still finds
        // its waiter.
        m_mapNotice[nSessionID] = pWaiter;
    }
    // From here every return, exception or interruption removes the waiter.
    CWaiterGuard guard(m_mtxNotice, m_mapNotice, nSessionID, pWaiter);
    // No reply can come into a poisoned queue (a waiter added before it was
    // found poisoned has been released).
    if (IsPoisoned()) {
        SetLastError(ERROR_CODE_NO_CONNECTION);
        return ERROR_CODE_NO_CONNECTION;
    }

    int nResult = SendAsyn(nConID, pRequest);
    if (nResult != 0) {
        SetLastError(nResult);
        return nResult;
    }

    // The bound runs from after the send and is looked up by the request's message type.
    const Clock::time_point tEnd =
        Clock::now() + boost::chrono::milliseconds(GetSyncTimeout(head.msg_type));
    // The waiter's flags are read and written only under its mutex. The loop re-checks them after
    // every wake, spurious ones included, and checks cancellation before each wait.
    boost::unique_lock<boost::mutex> lk(pWaiter->m_mtx);
    while (!pWaiter->m_bAnswered) {
        if (pWaiter->m_bCancelled) {
            pWaiter->m_bClosed = true;
            SetLastError(ERROR_CODE_NO_CONNECTION);
            return ERROR_CODE_NO_CONNECTION;
        }
        // An interruption point: the guard removes the waiter on the way out.
        if (pWaiter->m_cond.wait_until(lk, tEnd) == boost::cv_status::timeout &&
            !pWaiter->m_bAnswered) {
            // Closed under the mutex, so a reply delivered from now on is never copied.
            pWaiter->m_bClosed = true;
            SetLastError(ERROR_CODE_SYNC_TIMEOUT);
            return ERROR_CODE_SYNC_TIMEOUT;
        }
    }
    // The reply object already holds the header and data. A non-zero result byte becomes the last
    // error, yet the call still returns 0.
    pWaiter->m_bClosed = true;
    lk.unlock();
    SetLastError(pReply->GetHead().result);
    return 0;
}

void CMessageUnit::OnMsgRecv(boost::shared_ptr<char> pMsg, unsigned int nSize)
{
    boost::shared_ptr<CMsgPack> pPack;
    bool bWhole = IfWholePack(pMsg, nSize, pPack);
    // The fragment is stored: the next queue message may be taken.
    CMessageQueueRecv::EndTake();
    if (!bWhole)
        return;
    const CMsgHead& head = pPack->GetHead();
    // Replies to this unit's own synchronous calls carry both bits; everything else, incoming
    // requests included, goes to the type's handler.
    if (head.GetSync() && head.GetAck())
        DeliverReply(pPack);
    else
        CallHandler(pPack);
}

bool CMessageUnit::IfWholePack(const boost::shared_ptr<char>& pMsg, unsigned int nSize,
                               boost::shared_ptr<CMsgPack>& pOut)
{
    // A message must hold a whole header and fit in one queue message.
    if (!pMsg || nSize < MSG_HEAD_SIZE || nSize > MSG_QUEUE_MAX_SIZE) {
        RVLOG_WARN("malformed queue message of %u bytes dropped", nSize);
        return false;
    }
    CMsgHead head;
    std::memcpy(&head, pMsg.get(), MSG_HEAD_SIZE);
    const char* pPayload = pMsg.get() + MSG_HEAD_SIZE;
    // data_len must fit the bytes actually received and not exceed the packet, so the copies below
    // stay inside the message and the buffer.
    if (head.data_len > nSize - MSG_HEAD_SIZE || head.data_len > head.total_len) {
        RVLOG_WARN("malformed fragment dropped: %u of %u bytes in a message of %u bytes",
                   head.data_len, head.total_len, nSize);
        return false;
    }
    // Checked on every fragment, so a packet over the limit is refused before any buffer is set
    // aside.
    if (head.total_len > m_nMaxPacketLen.load()) {
        RVLOG_WARN("packet of %u bytes from source %u refused: over the limit of %u",
                   head.total_len, head.source_id, m_nMaxPacketLen.load());
        return false;
    }
    // A packet that fits one message skips the cache, total_len 0 included.
    if (head.data_len == head.total_len) {
        pOut.reset(new CMsgPack);
        pOut->SetHead(&head);
        pOut->SetData(pPayload, head.data_len);
        return true;
    }
    // A zero-byte fragment of a longer packet would add or extend an entry without progress.
    if (head.data_len == 0) {
        RVLOG_WARN("empty fragment of a packet of %u bytes dropped", head.total_len);
        return false;
    }

    const Clock::time_point tNow = Clock::now();
    const uint64_t nKey = CacheKey(head.source_id, head.session_id);
    boost::lock_guard<boost::mutex> lk(m_mtxRecvCache);
    // Aged entries go first, so they do not count against the sender's limits below.
    DropAged(tNow);
    auto it = m_mapRecvCache.find(nKey);
    if (it == m_mapRecvCache.end()) {
        // Bounded per sender, in count and in bytes set aside.
        unsigned int nCount = 0;
        uint64_t nBytes = 0;
        // Example: with 8 partial packets from the source, a ninth is refused. With 20 MiB set
        // aside, a new 16 MiB packet is refused, as 36 MiB passes 32 MiB. The sum is 64-bit, so it
        // cannot wrap.
        for (const auto& entry : m_mapRecvCache) {
            if (static_cast<uint32_t>(entry.first >> 32) != head.source_id)
                continue;
            ++nCount;
            nBytes += entry.second.m_nTotalLen;
        }
        if (nCount >= MSG_MAX_PARTIAL_PER_SOURCE ||
            nBytes + head.total_len > MSG_MAX_PARTIAL_BYTES_PER_SOURCE) {
            RVLOG_WARN("packet of %u bytes of session %u from source %u refused: %u partial packets "
                       "of %llu bytes from that source",
                       head.total_len, head.session_id, head.source_id, nCount,
                       static_cast<unsigned long long>(nBytes));
            return false;
        }
        // The whole capacity is reserved now from total_len; only the first fragment is copied.
        CRecvCache& cache = m_mapRecvCache[nKey];
        cache.InitData(pPayload, head.total_len, head.data_len);
        cache.m_tLast = tNow;
        return false;
    }
    CRecvCache& cache = it->second;
    // A fragment whose total disagrees, or that would overrun the buffer, discards the whole
    // partial packet.
    if (cache.m_nTotalLen != head.total_len ||
        head.data_len > cache.m_nTotalLen - cache.m_nRecvLen) {
        RVLOG_WARN("inconsistent fragment of session %u from source %u: packet dropped",
                   head.session_id, head.source_id);
        m_mapRecvCache.erase(it);
        return false;
    }
    cache.AddData(pPayload, head.data_len);
    cache.m_tLast = tNow;
    if (cache.m_nRecvLen < cache.m_nTotalLen)
        return false;
    // The completed packet takes the last fragment's header with the reassembled buffer.
    pOut.reset(new CMsgPack);
    pOut->SetHead(&head);
    pOut->SetData(cache.m_pData);
    m_mapRecvCache.erase(it);
    return true;
}

void CMessageUnit::SweepRecvCache()
{
    boost::lock_guard<boost::mutex> lk(m_mtxRecvCache);
    // Resetting the last sweep to the clock's epoch lets DropAged's once-per-second gate pass.
    m_tLastSweep = Clock::time_point();
    DropAged(Clock::now());
}

void CMessageUnit::DropAged(Clock::time_point tNow)
{
    // Example: with the default 30000 ms limit, fragments every 100 ms sweep about once a second.
    // With a 500 ms limit every call sweeps, since a one-second gap would outlast the limit.
    const Clock::duration age = boost::chrono::milliseconds(m_nReassemblyAgeMs.load());
    // One sweep per second at most, or at every fragment under a shorter limit.
    if (tNow - m_tLastSweep < boost::chrono::seconds(1) && age >= boost::chrono::seconds(1))
        return;
    m_tLastSweep = tNow;
    for (auto it = m_mapRecvCache.begin(); it != m_mapRecvCache.end();) {
        // Strictly older than the limit: an entry exactly at the age survives this sweep.
        if (tNow - it->second.m_tLast > age) {
            RVLOG_WARN("incomplete packet of session %u from source %u dropped after %u of %u bytes",
                       static_cast<uint32_t>(it->first), static_cast<uint32_t>(it->first >> 32),
                       it->second.m_nRecvLen, it->second.m_nTotalLen);
            it = m_mapRecvCache.erase(it);
        } else {
            ++it;
        }
    }
}

void CMessageUnit::DeliverReply(const boost::shared_ptr<CMsgPack>& pPack)
{
    const CMsgHead& head = pPack->GetHead();
    // A shared lock is enough: the table is only read, and each waiter's state is guarded by its
    // own mutex.
    boost::shared_lock<boost::shared_mutex> lk(m_mtxNotice);
    auto it = m_mapNotice.find(head.session_id);
    if (it == m_mapNotice.end())
        return;  // its caller has gone
    CNoticeRecv& waiter = *it->second;
    // The reply must come from the source the call expects, so a packet from another sender with
    // the same session id is ignored.
    if (head.source_id != waiter.m_nReplySrcID) {
        RVLOG_WARN("reply of session %u from source %u ignored: the call went to source %u",
                   head.session_id, head.source_id, waiter.m_nReplySrcID);
        return;
    }
    boost::lock_guard<boost::mutex> lkWaiter(waiter.m_mtx);
    // A second reply, or one after the caller gave up, is dropped.
    if (waiter.m_bAnswered || waiter.m_bClosed)
        return;
    // Header and data go into the caller's own reply object, which SendSync reads after waking.
    waiter.m_pReply->SetHead(&head);
    waiter.m_pReply->SetData(pPack->GetData());
    waiter.m_bAnswered = true;
    waiter.m_cond.notify_all();
}

void CMessageUnit::CallHandler(const boost::shared_ptr<CMsgPack>& pPack)
{
    const unsigned char nType = pPack->GetHead().msg_type;
    MsgProcFun fnProc;
    {
        // The handler is copied out and run after the lock is released. A handler may therefore
        // register handlers itself, and a slow one does not hold up RegFunMsgProc.
        boost::shared_lock<boost::shared_mutex> lk(m_mtxMsgProc);
        auto it = m_mapMsgProc.find(nType);
        if (it != m_mapMsgProc.end())
            fnProc = it->second;
    }
    if (fnProc.empty()) {
        RVLOG_WARN("nnregistered process the message: %d", static_cast<int>(nType));
        return;
    }
    try {
        fnProc(pPack);
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const std::exception& e) {
        RVLOG_ERROR("handler of message %d failed: %s", static_cast<int>(nType), e.what());
    } catch (...) {
        RVLOG_ERROR("handler of message %d failed", static_cast<int>(nType));
    }
}

bool CMessageUnit::GetPrivateKey(unsigned int nConID, std::string& strKey)
{
    boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
    auto it = m_mapCon.find(nConID);
    if (it == m_mapCon.end())
        return false;
    // An unknown id returns false and leaves strKey untouched.
    strKey = it->second->GetPrivateKey();
    return true;
}

unsigned int CMessageUnit::GetConCnt()
{
    boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
    return static_cast<unsigned int>(m_mapCon.size());
}

bool CMessageUnit::HasConnection(unsigned int nConID)
{
    boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
    return m_mapCon.find(nConID) != m_mapCon.end();
}

void CMessageUnit::DelConSrc(unsigned int nConID)
{
    {
        boost::unique_lock<boost::shared_mutex> lk(m_mtxCon);
        // The connection lock is released before the waiter table is locked. Only waiters whose
        // call went to this connection are cancelled, and SendSync sees m_bCancelled when it
        // wakes.
        m_mapCon.erase(nConID);
    }
    // No reply can come over a removed connection: release its callers.
    boost::shared_lock<boost::shared_mutex> lk(m_mtxNotice);
    for (auto& entry : m_mapNotice) {
        CNoticeRecv& waiter = *entry.second;
        if (waiter.m_nConID != nConID)
            continue;
        boost::lock_guard<boost::mutex> lkWaiter(waiter.m_mtx);
        waiter.m_bCancelled = true;
        waiter.m_cond.notify_all();
    }
}

std::vector<std::pair<unsigned int, std::string>> CMessageUnit::GetConnections()
{
    std::vector<std::pair<unsigned int, std::string>> out;
    boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
    for (const auto& entry : m_mapCon)
        out.emplace_back(entry.first, entry.second->GetMsgName());
    return out;
}

unsigned int CMessageUnit::AddConSrc(const char* pszName, const char* pszKey)
{
    const std::size_t nNameLen = pszName ? std::strlen(pszName) : 0;
    // Names of 1 to CON_NAME_MAX bytes are accepted; a null key counts as the empty key.
    if (nNameLen == 0 || nNameLen > CON_NAME_MAX) {
        RVLOG_ERROR("queue name of %u bytes refused", static_cast<unsigned int>(nNameLen));
        return 0;
    }
    const char* pszUseKey = pszKey ? pszKey : "";

    // The exclusive lock spans derivation and insertion, so two registrations cannot settle on the
    // same free id.
    boost::unique_lock<boost::shared_mutex> lk(m_mtxCon);
    int64_t nTime = static_cast<int64_t>(std::time(nullptr));
    uint32_t nID = 0;
    // The DES form of the name under the key, with the 8 time bytes appended, is Base64-encoded
    // and folded character by character (sign-extended) into 64 bits, of which the low 32 are
    // kept. The same name, key and second always give the same id.
    for (;;) {
        char szEnc[CON_ID_BUFFER];
        unsigned int nEncLen = 0;
        if (!VoveDer::CEncrypt::DESPrivateEncrypt(pszName, static_cast<unsigned int>(nNameLen),
                                                  szEnc, nEncLen, pszUseKey)) {
            RVLOG_ERROR("connection id of %s cannot be derived", pszName);
            return 0;
        }
        std::memcpy(szEnc + nEncLen, &nTime, sizeof(nTime));
        char szText[CON_ID_BUFFER];
        VoveDer::CEncrypt::Base64Encrypt(szEnc, nEncLen + sizeof(nTime), szText);
        uint64_t h = 0;
        for (const char* p = szText; *p != '\0'; ++p) {
            uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
            h ^= x + 0x9E3779B9ull + (h << 6) + (h >> 2);
        }
        nID = static_cast<uint32_t>(h);
        if (nID == 0) {
            // 0 means failure to the caller: derive again from the next second
            // value, without waiting.
            ++nTime;
            continue;
        }
        if (m_mapCon.find(nID) == m_mapCon.end())
            break;
        // Taken (the same name and key within one second, as a replayed
        // registration gives): derive again from the next second value, so
        // that no registration waits, and nothing waits behind the lock.
        ++nTime;
    }

    // The peer's queue is opened only once the id is settled; if opening throws, nothing is added
    // and 0 is returned.
    try {
        boost::shared_ptr<CMessageQueueSend> pQueue(new CMessageQueueSend(pszName, pszUseKey));
        m_mapCon[nID] = pQueue;
    } catch (const boost::interprocess::interprocess_exception& e) {
        RVLOG_ERROR("interprocess_exception: %s", e.what());
        return 0;
    }
    return nID;
}

void CMessageUnit::RegErrorNotice(ErrorNoticeFun fnNotice)
{
    m_fnErrorNotice = fnNotice;
}

void CMessageUnit::RegPoisonNotice(boost::function<void()> fnNotice)
{
    // Under m_mtxPoison because OnQueuePoisoned reads it from another thread.
    boost::lock_guard<boost::mutex> lk(m_mtxPoison);
    m_fnPoisonNotice = fnNotice;
}

bool CMessageUnit::IsConPoisoned(unsigned int nConID)
{
    boost::shared_lock<boost::shared_mutex> lk(m_mtxCon);
    auto it = m_mapCon.find(nConID);
    // An unknown id reads as not poisoned.
    return it != m_mapCon.end() && it->second->CheckPoisoned();
}

void CMessageUnit::OnQueuePoisoned()
{
    // No reply can be received any more: release every caller.
    {
        boost::shared_lock<boost::shared_mutex> lk(m_mtxNotice);
        // Waiters of every connection are cancelled, not only one, as all replies come in through
        // this unit's own queue.
        for (auto& entry : m_mapNotice) {
            CNoticeRecv& waiter = *entry.second;
            boost::lock_guard<boost::mutex> lkWaiter(waiter.m_mtx);
            waiter.m_bCancelled = true;
            waiter.m_cond.notify_all();
        }
    }
    boost::function<void()> fnNotice;
    {
        boost::lock_guard<boost::mutex> lk(m_mtxPoison);
        // Copied under its mutex and called outside it, so the notice may itself call
        // RegPoisonNotice.
        fnNotice = m_fnPoisonNotice;
    }
    if (fnNotice)
        fnNotice();
}

void CMessageUnit::RegFunMsgProc(unsigned char nMsgType, MsgProcFun fnProc)
{
    boost::unique_lock<boost::shared_mutex> lk(m_mtxMsgProc);
    m_mapMsgProc[nMsgType] = fnProc;
}

void CMessageUnit::SetSyncTimeout(unsigned char nMsgType, unsigned int nMs)
{
    // An unsigned char index always falls inside the 256 entries; calls already waiting keep the
    // bound they started with.
    m_nSyncTimeoutMs[nMsgType].store(nMs);
}

void CMessageUnit::SetSyncTimeoutAll(unsigned int nMs)
{
    // Overrides the register and compile bounds too.
    for (auto& n : m_nSyncTimeoutMs)
        n.store(nMs);
}

unsigned int CMessageUnit::GetSyncTimeout(unsigned char nMsgType) const
{
    return m_nSyncTimeoutMs[nMsgType].load();
}

unsigned int CMessageUnit::GetRecvCacheCount()
{
    boost::lock_guard<boost::mutex> lk(m_mtxRecvCache);
    // A snapshot: the count may change as soon as the lock is released.
    return static_cast<unsigned int>(m_mapRecvCache.size());
}

unsigned int CMessageUnit::GetWaiterCount()
{
    boost::shared_lock<boost::shared_mutex> lk(m_mtxNotice);
    return static_cast<unsigned int>(m_mapNotice.size());
}

}  // namespace Common
