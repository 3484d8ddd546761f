#include "MessageQueue.h"

#include "General.h"
#include "IpcOwner.h"
#include "Logger.h"
#include "QueueBell.h"

#include <boost/chrono.hpp>
#include <boost/interprocess/errors.hpp>
#include <boost/interprocess/permissions.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace Common {

namespace bip = boost::interprocess;

namespace {

typedef boost::chrono::steady_clock Clock;

// Pauses between looks into a queue: a sender into a full queue, and an idle
// receive thread (up to MSG_QUEUE_RECV_WAIT_MS, or MSG_QUEUE_RECV_BELL_WAIT_MS
// with a bell).
const unsigned int SEND_PAUSE_MIN_US = 50;
const unsigned int SEND_PAUSE_MAX_US = 1000;
const unsigned int RECV_PAUSE_MIN_US = 50;
// How long a receive thread only yields between looks before it pauses.
const unsigned int RECV_SPIN_US = 200;
// Timer slack of a receive thread: its short pauses stay short.
const unsigned long RECV_TIMER_SLACK_NS = 10000;

// The take lock held by the current receive thread, if any.
thread_local boost::unique_lock<boost::mutex>* t_pTakeLock = nullptr;

// How often the call watch looks at the calls in progress.
const unsigned int CALL_WATCH_PERIOD_MS = MSG_QUEUE_LOCK_TIMEOUT_MS / 4;

}  // namespace

// A second look at one queue's header: whether a process waits in a
// blocking receive on it. No unit of ours ever waits there (they only try),
// so such a waiter is an outside program; one that was killed there stays
// counted for good, and the next send would signal it and never return (the
// signal waits for the dead waiter to leave). Read under the queue's own
// lock, tried only, as the count goes up and down within each receive.
class CQueueProbe
{
public:
    typedef bip::ipcdetail::mq_hdr_t<bip::offset_ptr<void>> Header;
    typedef bip::ipcdetail::managed_open_or_create_impl<bip::shared_memory_object, 0, true, false> Layout;

    // Null when the object is not the one identified, or is too small.
    static std::shared_ptr<CQueueProbe> Open(const std::string& strName, const SIpcObjectId& id)
    {
        const std::string strShm = (!strName.empty() && strName[0] == '/') ? strName : "/" + strName;
        const int fd = shm_open(strShm.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0)
            return nullptr;
        struct stat st;
        const std::size_t nLen = Layout::ManagedOpenOrCreateUserOffset + sizeof(Header);
        void* p = MAP_FAILED;
        if (fstat(fd, &st) == 0 && st.st_dev == id.nDev && st.st_ino == id.nIno &&
            st.st_size >= static_cast<off_t>(nLen))
            p = mmap(nullptr, nLen, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED)
            return nullptr;
        return std::shared_ptr<CQueueProbe>(new CQueueProbe(p, nLen));
    }

    ~CQueueProbe() { munmap(m_pMap, m_nLen); }
    CQueueProbe(const CQueueProbe&) = delete;
    CQueueProbe& operator=(const CQueueProbe&) = delete;

    bool OutsideReceiver() const
    {
        Header* pHdr = reinterpret_cast<Header*>(static_cast<char*>(m_pMap) + Layout::ManagedOpenOrCreateUserOffset);
        try {
            if (!pHdr->m_mutex.try_lock())
                return false;
        } catch (const bip::interprocess_exception&) {
            return false;
        }
        const bool bWaiting = *static_cast<volatile const bip::message_queue::size_type*>(&pHdr->m_blocked_receivers) != 0;
        pHdr->m_mutex.unlock();
        return bWaiting;
    }

private:
    CQueueProbe(void* pMap, std::size_t nLen)
        : m_pMap(pMap)
        , m_nLen(nLen)
    {
    }

    void* m_pMap;
    std::size_t m_nLen;
};

// What the users of one queue share about its health.
struct SQueueHealth
{
    explicit SQueueHealth(std::string strQueue)
        : strName(std::move(strQueue))
    {
    }

    // Condemns the queue when an outside process waits in a receive on it.
    bool CondemnIfOutsideReceiver()
    {
        if (!pProbe || !pProbe->OutsideReceiver())
            return false;
        if (bPoisoned.exchange(true))
            return true;
        RVLOG_ERROR("message queue %s is poisoned: another process waits in a receive on it", strName.c_str());
        std::lock_guard<std::mutex> lk(mtxNotice);
        if (fnPoisoned)
            fnPoisoned();
        return true;
    }

    // Marks the queue poisoned; the first time it logs why and calls the
    // notice (under its lock, so that clearing it waits for a call).
    void Condemn(const char* pszWhy, unsigned int nMs)
    {
        if (bPoisoned.exchange(true))
            return;
        RVLOG_ERROR("message queue %s is poisoned: %s %u ms", strName.c_str(), pszWhy, nMs);
        std::lock_guard<std::mutex> lk(mtxNotice);
        if (fnPoisoned)
            fnPoisoned();
    }

    const std::string strName;
    std::shared_ptr<CQueueProbe> pProbe;
    std::atomic<bool> bPoisoned{false};
    std::mutex mtxNotice;
    std::function<void()> fnPoisoned;
};

namespace {

// Watches the queue calls in progress in this process: one that has not
// returned within MSG_QUEUE_CALL_BOUND_MS is stuck inside the queue, which
// no lock time-out can end (a waiter that died inside the queue's condition
// holds up whoever signals it), so its queue is condemned. The watch thread
// and this object live to the process end; they touch nothing else.
class CCallWatch
{
public:
    static CCallWatch& Get()
    {
        static CCallWatch* s_pWatch = [] {
            CCallWatch* pWatch = new CCallWatch();
            // A child forked while a call was entered or left gets the lock
            // free, no calls of the parent's threads, and a watch of its own.
            if (pthread_atfork([] { Get().m_mtx.lock(); }, [] { Get().m_mtx.unlock(); },
                               [] {
                                   CCallWatch& watch = Get();
                                   watch.m_calls.clear();
                                   watch.m_bStarted = false;
                                   watch.m_mtx.unlock();
                               }) != 0)
                RVLOG_WARN("the queue call watch is not kept across a fork");
            return pWatch;
        }();
        return *s_pWatch;
    }

    uint64_t Enter(const std::shared_ptr<SQueueHealth>& pHealth)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        if (!m_bStarted) {
            m_bStarted = true;
            std::thread([this] { Run(); }).detach();
        }
        const uint64_t nID = ++m_nLast;
        m_calls.emplace(nID, SCall{pHealth, Clock::now()});
        return nID;
    }

    void Leave(uint64_t nID)
    {
        std::lock_guard<std::mutex> lk(m_mtx);
        m_calls.erase(nID);
    }

private:
    struct SCall
    {
        std::shared_ptr<SQueueHealth> pHealth;
        Clock::time_point tStart;
    };

    CCallWatch() = default;

    void Run()
    {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(CALL_WATCH_PERIOD_MS));
            std::vector<std::shared_ptr<SQueueHealth>> stuck;
            {
                std::lock_guard<std::mutex> lk(m_mtx);
                const Clock::time_point tNow = Clock::now();
                for (const auto& entry : m_calls) {
                    if (tNow - entry.second.tStart >= boost::chrono::milliseconds(MSG_QUEUE_CALL_BOUND_MS) &&
                        !entry.second.pHealth->bPoisoned.load())
                        stuck.push_back(entry.second.pHealth);
                }
            }
            for (const auto& pHealth : stuck)
                pHealth->Condemn("a call on it has not returned within", MSG_QUEUE_CALL_BOUND_MS);
        }
    }

    std::mutex m_mtx;
    bool m_bStarted = false;
    uint64_t m_nLast = 0;
    std::map<uint64_t, SCall> m_calls;
};

class CWatchedCall
{
public:
    explicit CWatchedCall(const std::shared_ptr<SQueueHealth>& pHealth)
        : m_nID(CCallWatch::Get().Enter(pHealth))
    {
    }
    ~CWatchedCall() { CCallWatch::Get().Leave(m_nID); }
    CWatchedCall(const CWatchedCall&) = delete;
    CWatchedCall& operator=(const CWatchedCall&) = delete;

private:
    const uint64_t m_nID;
};

// One queue operation, watched, with its lock bound measured on the steady
// clock: a lock wait that gave up is tried again until two tries have spent
// MSG_QUEUE_CONDEMN_MS together, and only then is the queue condemned (the
// result is false then). Other errors are thrown as they come.
template <class Op>
bool QueueCall(const std::shared_ptr<SQueueHealth>& pHealth, Op op)
{
    const Clock::time_point tFirst = Clock::now();
    unsigned int nTimedOut = 0;
    for (;;) {
        if (pHealth->bPoisoned.load())
            return false;
        try {
            CWatchedCall watched(pHealth);
            return op();
        } catch (const bip::interprocess_exception& e) {
            if (e.get_error_code() != bip::timeout_when_locking_error)
                throw;
            if (++nTimedOut >= 2 &&
                Clock::now() - tFirst >= boost::chrono::milliseconds(MSG_QUEUE_CONDEMN_MS)) {
                pHealth->Condemn("its lock was held over", MSG_QUEUE_CONDEMN_MS);
                return false;
            }
        }
    }
}

}  // namespace

CMessageQueue::CMessageQueue(const char* pszName)
    : m_strName(pszName ? std::string(pszName) : IpcNamePrefix() + VoveDer::CGeneral::GetStrRand(12))
{
}

bool CMessageQueue::IsHeld(const std::string& strName)
{
    const std::string strShm = (!strName.empty() && strName[0] == '/') ? strName : "/" + strName;
    int fd = shm_open(strShm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bHeld = IsLockedByOther(fd);
    close(fd);
    return bHeld;
}

bool CMessageQueue::Remove(const std::string& strName)
{
    CQueueBell::Remove(strName);
    return bip::message_queue::remove(strName.c_str());
}

CMessageQueueSend::CMessageQueueSend(const char* pszName, const char* pszKey)
    : CMessageQueue(pszName ? pszName : "")
    , m_strKey(pszKey ? pszKey : "")
{
    // The object is checked by its identity before and after the open, so a
    // queue planted by another user under this name is never used.
    SIpcObjectId before = StatIpcObject(m_strName);
    if (!before.bFound)
        throw bip::interprocess_exception("no such message queue");
    if (before.nUid != geteuid())
        throw bip::interprocess_exception("message queue belongs to another user");
    m_pQueue.reset(new bip::message_queue(bip::open_only, m_strName.c_str()));
    SIpcObjectId after = StatIpcObject(m_strName);
    if (!after.bFound || after.nDev != before.nDev || after.nIno != before.nIno ||
        after.nUid != geteuid()) {
        m_pQueue.reset();
        throw bip::interprocess_exception("message queue changed while opening");
    }
    m_pBell = CQueueBell::Open(m_strName);
    m_pHealth = std::make_shared<SQueueHealth>(m_strName);
    m_pHealth->pProbe = CQueueProbe::Open(m_strName, after);
}

bool CMessageQueueSend::IsPoisoned() const
{
    return m_pHealth && m_pHealth->bPoisoned.load();
}

bool CMessageQueueSend::CheckPoisoned()
{
    return m_pHealth && (m_pHealth->bPoisoned.load() || m_pHealth->CondemnIfOutsideReceiver());
}

bool CMessageQueueSend::Send(const char* pData, unsigned int nLen)
{
    if (!m_pQueue || nLen > MSG_QUEUE_MAX_SIZE || IsPoisoned())
        return false;
    // Only non-waiting operations: a process killed inside a wait on the
    // queue's condition could leave it unusable, and the re-lock at the end
    // of such a wait would not give up.
    const Clock::time_point tEnd = Clock::now() + boost::chrono::milliseconds(MSG_QUEUE_SEND_TIMEOUT_MS);
    unsigned int nPauseUs = SEND_PAUSE_MIN_US;
    try {
        for (;;) {
            if (m_pHealth->CondemnIfOutsideReceiver())
                return false;
            if (QueueCall(m_pHealth, [&] { return m_pQueue->try_send(pData, nLen, 0); })) {
                if (m_pBell)
                    m_pBell->Ring();
                return true;
            }
            const Clock::time_point tNow = Clock::now();
            if (tNow >= tEnd || IsPoisoned())
                return false;
            boost::this_thread::no_interruption_point::sleep_for(
                std::min<Clock::duration>(boost::chrono::microseconds(nPauseUs), tEnd - tNow));
            nPauseUs = std::min(nPauseUs * 2, SEND_PAUSE_MAX_US);
        }
    } catch (...) {
        return false;
    }
}

CMessageQueueRecv::CMessageQueueRecv(const char* pszName)
    : CMessageQueue(pszName)
    , m_pState(std::make_shared<SRecvState>())
{
    bip::permissions perm(0600);
    // Whether this unit made the queue: then it removes it again when it
    // cannot start, unless another unit holds it by then.
    bool bCreated = false;
    for (int nTry = 0; !m_pQueue; ++nTry) {
        try {
            m_pQueue.reset(new bip::message_queue(bip::create_only, m_strName.c_str(), MSG_QUEUE_MAX_COUNT,
                                                  MSG_QUEUE_MAX_SIZE, perm));
            bCreated = true;
        } catch (const bip::interprocess_exception& e) {
            if (e.get_error_code() != bip::already_exists_error || nTry >= 2)
                throw;
            try {
                m_pQueue.reset(new bip::message_queue(bip::open_only, m_strName.c_str()));
            } catch (const bip::interprocess_exception& eOpen) {
                // Removed between the two: made again.
                if (eOpen.get_error_code() != bip::not_found_error)
                    throw;
            }
        }
    }
    if (!IsOwnIpcObject(m_strName)) {
        m_pQueue.reset();
        throw bip::interprocess_exception("message queue belongs to another user");
    }
    if (m_pQueue->get_max_msg_size() < MSG_QUEUE_MAX_SIZE) {
        m_pQueue.reset();
        throw bip::interprocess_exception("message queue too small");
    }
    // Peers learn that this unit is gone when the lock is free: it goes with
    // the process however that ends. A unit without it would be taken for
    // dead by every peer, so it does not start.
    m_nLockFd = shm_open(("/" + m_strName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (m_nLockFd < 0) {
        const int nError = errno;
        m_pQueue.reset();
        if (bCreated)
            Remove(m_strName);
        RVLOG_ERROR("message queue %s: its liveness lock cannot be opened: %s", m_strName.c_str(),
                    std::strerror(nError));
        throw bip::interprocess_exception("the queue's liveness lock cannot be opened");
    }
    if (!LockExclusive(m_nLockFd)) {
        const int nError = errno;
        close(m_nLockFd);
        m_nLockFd = -1;
        m_pQueue.reset();
        if (nError == EAGAIN || nError == EACCES) {
            RVLOG_ERROR("message queue %s is already held by another unit", m_strName.c_str());
        } else {
            RVLOG_ERROR("message queue %s: its liveness lock cannot be taken: %s", m_strName.c_str(),
                        std::strerror(nError));
            if (bCreated)
                Remove(m_strName);
        }
        throw bip::interprocess_exception("the queue's liveness lock cannot be taken");
    }
    m_pState->pQueue = m_pQueue;
    m_pState->pHealth = std::make_shared<SQueueHealth>(m_strName);
    m_pState->pHealth->pProbe = CQueueProbe::Open(m_strName, StatIpcObject(m_strName));
    // Taken over only under the lock: no live unit waits on this bell.
    m_pState->pBell = CQueueBell::Create(m_strName);
    if (!m_pState->pBell)
        RVLOG_WARN("message queue %s has no bell: its receive threads only poll", m_strName.c_str());
}

CMessageQueueRecv::~CMessageQueueRecv()
{
    try {
        SetPoisonNotice(nullptr);
        StopThreads();
    } catch (...) {
        RVLOG_ERROR("receive threads of %s could not be stopped", m_strName.c_str());
    }
    m_pQueue.reset();
    m_pState.reset();
    try {
        Remove(m_strName);
    } catch (...) {
        RVLOG_ERROR("message queue %s could not be removed", m_strName.c_str());
    }
    if (m_nLockFd >= 0)
        close(m_nLockFd);
}

void CMessageQueueRecv::SetPoisonNotice(std::function<void()> fnNotice)
{
    std::lock_guard<std::mutex> lk(m_pState->pHealth->mtxNotice);
    m_pState->pHealth->fnPoisoned = std::move(fnNotice);
}

bool CMessageQueueRecv::IsPoisoned() const
{
    return m_pState->pHealth->bPoisoned.load();
}

void CMessageQueueRecv::StopThreads()
{
    // From here on no thread enters the callback, whenever it gets a message.
    if (m_pGate) {
        boost::lock_guard<boost::mutex> lk(m_pGate->mtx);
        m_pGate->bClosed = true;
    }
    for (auto& pThread : m_threads)
        pThread->interrupt();
    // A thread waiting for the bell sees its interruption now, not after
    // its pause.
    if (m_pState->pBell && !m_threads.empty())
        m_pState->pBell->Ring();
    const boost::chrono::steady_clock::time_point tEnd =
        boost::chrono::steady_clock::now() + boost::chrono::milliseconds(MSG_QUEUE_STOP_WAIT_MS);
    for (auto& pThread : m_threads) {
        // A callback that ends its own unit stops the threads from one of them.
        if (pThread->get_id() == boost::this_thread::get_id()) {
            pThread->detach();
            continue;
        }
        if (!pThread->joinable() || pThread->try_join_until(tEnd))
            continue;
        RVLOG_ERROR("a receive thread of %s did not end within %u ms: left behind", m_strName.c_str(),
                    MSG_QUEUE_STOP_WAIT_MS);
        pThread->detach();
    }
    m_threads.clear();
    if (m_pGate) {
        boost::lock_guard<boost::mutex> lk(m_pGate->mtx);
        if (m_pGate->nInside != 0)
            RVLOG_WARN("%u receive threads of %s left inside their handlers", m_pGate->nInside, m_strName.c_str());
    }
    m_pGate.reset();
}

void CMessageQueueRecv::RegFunMsgRecv(RecvFun fnRecv)
{
    if (fnRecv.empty()) {
        StopThreads();
        m_fnRecv.clear();
        return;
    }
    m_fnRecv = fnRecv;
    if (!m_pGate)
        m_pGate = std::make_shared<SGate>();
    for (int i = 0; i < 3; ++i)
        m_threads.emplace_back(
            new boost::thread(boost::bind(&CMessageQueueRecv::RunRecv, m_pState, m_pGate, fnRecv)));
}

void CMessageQueueRecv::EndTake()
{
    if (t_pTakeLock != nullptr && t_pTakeLock->owns_lock())
        t_pTakeLock->unlock();
}

void CMessageQueueRecv::ThreadMsgRecv()
{
    RunRecv(m_pState, std::make_shared<SGate>(), m_fnRecv);
}

void CMessageQueueRecv::RunRecv(const std::shared_ptr<SRecvState>& pState, const std::shared_ptr<SGate>& pGate,
                                const RecvFun& fnRecv)
{
    boost::shared_ptr<char> pBuf(new char[MSG_QUEUE_MAX_SIZE], boost::checked_array_deleter<char>());
    bool bQueueErrorLogged = false;
    prctl(PR_SET_TIMERSLACK, RECV_TIMER_SLACK_NS, 0, 0, 0);
    try {
        for (;;) {
            boost::unique_lock<boost::mutex> lkTake(pState->mtxTake);
            bip::message_queue::size_type nSize = 0;
            unsigned int nPriority = 0;
            // One thread at a time looks into the queue, the others wait for
            // the take lock. The look never waits in the queue (see Send):
            // for a short while it only yields between looks, as a reply or
            // the next fragment usually follows at once; then an idle thread
            // pauses longer each time, up to the bound. The pause is a wait
            // for the bell, which a sender rings after each message (and a
            // stop, so the interruption takes effect at once): the sequence
            // is read before the look, so a message that comes after the
            // look ends the wait. A sender without the bell is found at the
            // latest when the pause ends; a queue without one is polled at
            // the short bound.
            const Clock::time_point tSpinEnd = Clock::now() + boost::chrono::microseconds(RECV_SPIN_US);
            const unsigned int nPauseMaxUs = (pState->pBell ? MSG_QUEUE_RECV_BELL_WAIT_MS : MSG_QUEUE_RECV_WAIT_MS) * 1000;
            unsigned int nPauseUs = RECV_PAUSE_MIN_US;
            for (;;) {
                // Also a stop that came while this thread waited for the lock.
                boost::this_thread::interruption_point();
                if (pState->pHealth->bPoisoned.load())
                    return;
                const uint32_t nRung = pState->pBell ? pState->pBell->Sequence() : 0;
                bool bGot = false;
                try {
                    bGot = QueueCall(pState->pHealth, [&] {
                        return pState->pQueue->try_receive(pBuf.get(), MSG_QUEUE_MAX_SIZE, nSize, nPriority);
                    });
                    if (pState->pHealth->bPoisoned.load())
                        return;
                } catch (const bip::interprocess_exception& e) {
                    if (!bQueueErrorLogged)
                        RVLOG_ERROR("interprocess_exception: %s", e.what());
                    bQueueErrorLogged = true;
                    nPauseUs = nPauseMaxUs;
                }
                if (bGot)
                    break;
                if (Clock::now() < tSpinEnd) {
                    boost::this_thread::yield();
                    continue;
                }
                // Nobody can send into the queue safely while another
                // process waits in a receive on it.
                if (pState->pHealth->CondemnIfOutsideReceiver())
                    return;
                if (pState->pBell)
                    pState->pBell->Wait(nRung, nPauseUs);
                else
                    boost::this_thread::sleep_for(boost::chrono::microseconds(nPauseUs));
                nPauseUs = std::min(nPauseUs * 2, nPauseMaxUs);
            }
            {
                boost::lock_guard<boost::mutex> lkGate(pGate->mtx);
                if (pGate->bClosed)
                    return;
                ++pGate->nInside;
            }
            struct SLeave
            {
                SGate& gate;
                ~SLeave()
                {
                    boost::lock_guard<boost::mutex> lkGate(gate.mtx);
                    --gate.nInside;
                }
            } leave{*pGate};
            t_pTakeLock = &lkTake;
            try {
                fnRecv(pBuf, static_cast<unsigned int>(nSize));
            } catch (const boost::thread_interrupted&) {
                t_pTakeLock = nullptr;
                throw;
            } catch (const std::exception& e) {
                RVLOG_ERROR("message handler failed: %s", e.what());
            } catch (...) {
                RVLOG_ERROR("message handler failed with an unknown exception");
            }
            t_pTakeLock = nullptr;
            lkTake = boost::unique_lock<boost::mutex>();
            boost::this_thread::interruption_point();
        }
    } catch (const boost::thread_interrupted&) {
        // Normal end of the thread.
    }
}

}  // namespace Common
