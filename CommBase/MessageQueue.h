// Named inter-process message queues: one receive queue per message unit,
// send handles on the receive queues of its peers.
#ifndef COMMON_MESSAGEQUEUE_H
#define COMMON_MESSAGEQUEUE_H

#include <boost/function.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The queue's lock must give up rather than wait for a dead holder; the build
// defines this (with its duration) for every unit that includes these headers.
#ifndef BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING
#error "BOOST_INTERPROCESS_ENABLE_TIMEOUT_WHEN_LOCKING must be defined"
#endif

namespace Common {

class CQueueBell;

// Queue geometry, fixed by the creator.
const unsigned int MSG_QUEUE_MAX_COUNT = 64;
const unsigned int MSG_QUEUE_MAX_SIZE = 4096;
// How long a send waits while the peer's queue stays full.
const unsigned int MSG_QUEUE_SEND_TIMEOUT_MS = 3000;
// Longest pause of an idle receive thread between two looks into a queue
// without a bell.
const unsigned int MSG_QUEUE_RECV_WAIT_MS = 10;
// The same with a bell, whose ring ends the pause at once: the pause only
// bounds how late a message from a sender without the bell, or a lock left
// by a dead sender, is found.
const unsigned int MSG_QUEUE_RECV_BELL_WAIT_MS = 1000;
// A queue's lock held longer than this was taken along by a process that died
// holding it: the queue is poisoned and never used again.
const unsigned int MSG_QUEUE_LOCK_TIMEOUT_MS = BOOST_INTERPROCESS_TIMEOUT_WHEN_LOCKING_DURATION_MS;
// How long stopping the receive threads waits before it leaves them behind.
const unsigned int MSG_QUEUE_STOP_WAIT_MS = 2 * MSG_QUEUE_LOCK_TIMEOUT_MS + 1000;

class CMessageQueue
{
public:
    // A null name draws a random 12-character name.
    explicit CMessageQueue(const char* pszName);

    std::string GetMsgName() const { return m_strName; }

    // Whether the named queue exists and its receiving unit still lives (it
    // holds a lock on its queue for its life).
    static bool IsHeld(const std::string& strName);

    // Removes the named queue and its bell; true when the queue is gone.
    static bool Remove(const std::string& strName);

protected:
    boost::shared_ptr<boost::interprocess::message_queue> m_pQueue;
    std::string m_strName;
};

// A handle on a peer's existing queue.
class CMessageQueueSend : public CMessageQueue
{
public:
    // Opens the queue (never creates it) and its bell, when there is one.
    // Throws boost::interprocess::interprocess_exception when there is no
    // such queue or when it does not belong to the effective user.
    CMessageQueueSend(const char* pszName, const char* pszKey);

    const char* GetPrivateKey() const { return m_strKey.c_str(); }

    // One message, priority 0, then a ring of the queue's bell; waits up to
    // 3 s while the queue is full. False on time-out, on a message over 4,096
    // bytes, on any error, and at once on a poisoned queue.
    bool Send(const char* pData, unsigned int nLen);

    // Whether a send found the queue's lock held by a dead process.
    bool IsPoisoned() const { return m_bPoisoned.load(); }

private:
    std::string m_strKey;
    std::shared_ptr<CQueueBell> m_pBell;
    std::atomic<bool> m_bPoisoned{false};
};

// The unit's own queue with the threads that take messages out of it.
class CMessageQueueRecv : public CMessageQueue
{
public:
    typedef boost::function<void(boost::shared_ptr<char>, unsigned int)> RecvFun;

    // Opens or creates the queue and its bell, readable and writable by the
    // owner only, and holds the queue's lock. Throws
    // boost::interprocess::interprocess_exception on failure or when an
    // existing queue of that name belongs to another user. Without a bell
    // (it could not be made) the unit works as well, only polling.
    explicit CMessageQueueRecv(const char* pszName);
    // Stops the receive threads (leaving behind, after a bounded wait, any
    // that did not end), then removes the queue and its bell. Never throws.
    ~CMessageQueueRecv();

    CMessageQueueRecv(const CMessageQueueRecv&) = delete;
    CMessageQueueRecv& operator=(const CMessageQueueRecv&) = delete;

    // A non-empty callback starts three receive threads; an empty one
    // interrupts every running thread and joins it, waiting at most
    // MSG_QUEUE_STOP_WAIT_MS in all; a thread still running then is detached.
    void RegFunMsgRecv(RecvFun fnRecv);

    // Called once, on a receive thread, when the queue's lock is found held
    // by a dead process; the receive threads then end. Set before the
    // threads start.
    void SetPoisonNotice(std::function<void()> fnNotice) { m_pState->fnPoisoned = std::move(fnNotice); }
    bool IsPoisoned() const { return m_pState->bPoisoned.load(); }

    // Body of one receive thread.
    void ThreadMsgRecv();

    // Called by the receive callback once it has stored the message's part
    // that must keep queue order (a packet fragment). Until then the taking
    // of the next message waits, so fragments are stored in the order in
    // which they left the queue. Does nothing outside a receive thread.
    static void EndTake();

    unsigned int GetThreadCount() const { return static_cast<unsigned int>(m_threads.size()); }

private:
    // What the receive threads use: shared with them, so a thread left
    // behind never touches a destroyed queue object.
    struct SRecvState
    {
        boost::shared_ptr<boost::interprocess::message_queue> pQueue;
        std::shared_ptr<CQueueBell> pBell;
        std::string strName;
        boost::mutex mtxTake;
        std::atomic<bool> bPoisoned{false};
        std::function<void()> fnPoisoned;
    };

    void StopThreads();
    static void RunRecv(const std::shared_ptr<SRecvState>& pState, const RecvFun& fnRecv);

    RecvFun m_fnRecv;
    std::shared_ptr<SRecvState> m_pState;
    std::vector<std::unique_ptr<boost::thread>> m_threads;
    int m_nLockFd = -1;
};

}  // namespace Common

#endif
