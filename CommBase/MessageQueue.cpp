#include "MessageQueue.h"

#include "General.h"
#include "IpcOwner.h"
#include "Logger.h"
#include "QueueBell.h"

#include <boost/chrono.hpp>
#include <boost/interprocess/errors.hpp>
#include <boost/interprocess/permissions.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
}

bool CMessageQueueSend::Send(const char* pData, unsigned int nLen)
{
    if (!m_pQueue || nLen > MSG_QUEUE_MAX_SIZE || m_bPoisoned.load())
        return false;
    // Only non-waiting operations: a process killed inside a wait on the
    // queue's condition could leave it unusable, and the re-lock at the end
    // of such a wait would not give up.
    const Clock::time_point tEnd = Clock::now() + boost::chrono::milliseconds(MSG_QUEUE_SEND_TIMEOUT_MS);
    unsigned int nPauseUs = SEND_PAUSE_MIN_US;
    try {
        for (;;) {
            if (m_pQueue->try_send(pData, nLen, 0)) {
                if (m_pBell)
                    m_pBell->Ring();
                return true;
            }
            const Clock::time_point tNow = Clock::now();
            if (tNow >= tEnd)
                return false;
            boost::this_thread::no_interruption_point::sleep_for(
                std::min<Clock::duration>(boost::chrono::microseconds(nPauseUs), tEnd - tNow));
            nPauseUs = std::min(nPauseUs * 2, SEND_PAUSE_MAX_US);
        }
    } catch (const bip::interprocess_exception& e) {
        if (e.get_error_code() == bip::timeout_when_locking_error && !m_bPoisoned.exchange(true))
            RVLOG_ERROR("message queue %s is poisoned: its lock was held over %u ms", m_strName.c_str(),
                        MSG_QUEUE_LOCK_TIMEOUT_MS);
        return false;
    } catch (...) {
        return false;
    }
}

CMessageQueueRecv::CMessageQueueRecv(const char* pszName)
    : CMessageQueue(pszName)
    , m_pState(std::make_shared<SRecvState>())
{
    bip::permissions perm(0600);
    m_pQueue.reset(new bip::message_queue(bip::open_or_create, m_strName.c_str(),
                                          MSG_QUEUE_MAX_COUNT, MSG_QUEUE_MAX_SIZE, perm));
    if (!IsOwnIpcObject(m_strName)) {
        m_pQueue.reset();
        throw bip::interprocess_exception("message queue belongs to another user");
    }
    if (m_pQueue->get_max_msg_size() < MSG_QUEUE_MAX_SIZE) {
        m_pQueue.reset();
        throw bip::interprocess_exception("message queue too small");
    }
    m_pState->pQueue = m_pQueue;
    m_pState->strName = m_strName;
    m_pState->pBell = CQueueBell::Create(m_strName);
    if (!m_pState->pBell)
        RVLOG_WARN("message queue %s has no bell: its receive threads only poll", m_strName.c_str());
    // Peers learn that this unit is gone when the lock is free: it goes with
    // the process however that ends.
    m_nLockFd = shm_open(("/" + m_strName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (m_nLockFd >= 0 && !LockExclusive(m_nLockFd)) {
        RVLOG_WARN("message queue %s is already held by another unit", m_strName.c_str());
        close(m_nLockFd);
        m_nLockFd = -1;
    }
}

CMessageQueueRecv::~CMessageQueueRecv()
{
    try {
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

void CMessageQueueRecv::StopThreads()
{
    for (auto& pThread : m_threads)
        pThread->interrupt();
    // A thread waiting for the bell sees its interruption now, not after
    // its pause.
    if (m_pState->pBell && !m_threads.empty())
        m_pState->pBell->Ring();
    const boost::chrono::steady_clock::time_point tEnd =
        boost::chrono::steady_clock::now() + boost::chrono::milliseconds(MSG_QUEUE_STOP_WAIT_MS);
    for (auto& pThread : m_threads) {
        if (!pThread->joinable() || pThread->try_join_until(tEnd))
            continue;
        RVLOG_ERROR("a receive thread of %s did not end within %u ms: left behind", m_strName.c_str(),
                    MSG_QUEUE_STOP_WAIT_MS);
        pThread->detach();
    }
    m_threads.clear();
}

void CMessageQueueRecv::RegFunMsgRecv(RecvFun fnRecv)
{
    if (fnRecv.empty()) {
        StopThreads();
        m_fnRecv.clear();
        return;
    }
    m_fnRecv = fnRecv;
    for (int i = 0; i < 3; ++i)
        m_threads.emplace_back(new boost::thread(boost::bind(&CMessageQueueRecv::RunRecv, m_pState, fnRecv)));
}

void CMessageQueueRecv::EndTake()
{
    if (t_pTakeLock != nullptr && t_pTakeLock->owns_lock())
        t_pTakeLock->unlock();
}

void CMessageQueueRecv::ThreadMsgRecv()
{
    RunRecv(m_pState, m_fnRecv);
}

void CMessageQueueRecv::RunRecv(const std::shared_ptr<SRecvState>& pState, const RecvFun& fnRecv)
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
                if (pState->bPoisoned.load())
                    return;
                const uint32_t nRung = pState->pBell ? pState->pBell->Sequence() : 0;
                bool bGot = false;
                try {
                    bGot = pState->pQueue->try_receive(pBuf.get(), MSG_QUEUE_MAX_SIZE, nSize, nPriority);
                } catch (const bip::interprocess_exception& e) {
                    if (e.get_error_code() == bip::timeout_when_locking_error) {
                        if (!pState->bPoisoned.exchange(true)) {
                            RVLOG_ERROR("message queue %s is poisoned: its lock was held over %u ms",
                                        pState->strName.c_str(), MSG_QUEUE_LOCK_TIMEOUT_MS);
                            if (pState->fnPoisoned)
                                pState->fnPoisoned();
                        }
                        return;
                    }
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
                if (pState->pBell)
                    pState->pBell->Wait(nRung, nPauseUs);
                else
                    boost::this_thread::sleep_for(boost::chrono::microseconds(nPauseUs));
                nPauseUs = std::min(nPauseUs * 2, nPauseMaxUs);
            }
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
