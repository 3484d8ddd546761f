#include "MessageQueue.h"

#include "General.h"
#include "IpcOwner.h"
#include "Logger.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/interprocess/permissions.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace Common {

namespace bip = boost::interprocess;

namespace {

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
}

bool CMessageQueueSend::Send(const char* pData, unsigned int nLen)
{
    if (!m_pQueue || nLen > MSG_QUEUE_MAX_SIZE)
        return false;
    try {
        boost::posix_time::ptime tEnd = boost::posix_time::microsec_clock::universal_time() +
                                        boost::posix_time::milliseconds(MSG_QUEUE_SEND_TIMEOUT_MS);
        return m_pQueue->timed_send(pData, nLen, 0, tEnd);
    } catch (...) {
        return false;
    }
}

CMessageQueueRecv::CMessageQueueRecv(const char* pszName)
    : CMessageQueue(pszName)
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
    StopThreads();
    m_pQueue.reset();
    bip::message_queue::remove(m_strName.c_str());
    if (m_nLockFd >= 0)
        close(m_nLockFd);
}

void CMessageQueueRecv::StopThreads()
{
    for (auto& pThread : m_threads)
        pThread->interrupt();
    for (auto& pThread : m_threads)
        if (pThread->joinable())
            pThread->join();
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
        m_threads.emplace_back(new boost::thread(boost::bind(&CMessageQueueRecv::RunRecv, this, fnRecv)));
}

void CMessageQueueRecv::EndTake()
{
    if (t_pTakeLock != nullptr && t_pTakeLock->owns_lock())
        t_pTakeLock->unlock();
}

void CMessageQueueRecv::ThreadMsgRecv()
{
    RunRecv(m_fnRecv);
}

void CMessageQueueRecv::RunRecv(RecvFun fnRecv)
{
    boost::shared_ptr<char> pBuf(new char[MSG_QUEUE_MAX_SIZE], boost::checked_array_deleter<char>());
    bool bQueueErrorLogged = false;
    try {
        for (;;) {
            boost::unique_lock<boost::mutex> lkTake(m_mtxTake);
            bip::message_queue::size_type nSize = 0;
            unsigned int nPriority = 0;
            // One thread at a time waits in the queue, the others for the
            // take lock; the wait is bounded so that an interruption takes
            // effect within the same bound. An idle unit wakes one thread
            // per bound.
            for (;;) {
                // Also a stop that came while this thread waited for the lock.
                boost::this_thread::interruption_point();
                bool bGot = false;
                try {
                    const boost::posix_time::ptime tEnd =
                        boost::posix_time::microsec_clock::universal_time() +
                        boost::posix_time::milliseconds(MSG_QUEUE_RECV_WAIT_MS);
                    bGot = m_pQueue->timed_receive(pBuf.get(), MSG_QUEUE_MAX_SIZE, nSize, nPriority, tEnd);
                } catch (const bip::interprocess_exception& e) {
                    if (!bQueueErrorLogged)
                        RVLOG_ERROR("interprocess_exception: %s", e.what());
                    bQueueErrorLogged = true;
                    // A failing receive does not wait: keep the bounded pace.
                    boost::this_thread::sleep_for(boost::chrono::milliseconds(MSG_QUEUE_RECV_WAIT_MS));
                }
                if (bGot)
                    break;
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
