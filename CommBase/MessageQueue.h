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
struct SQueueHealth;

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
// A lock wait that gave up counts only when it lasted the bound on the
// steady clock (the library's timed lock reads the wall clock, which may step
// or jump at a resume); the queue is condemned once two such tries have spent
// this long together.
const unsigned int MSG_QUEUE_CONDEMN_MS = 2 * MSG_QUEUE_LOCK_TIMEOUT_MS;
// A queue call (send or receive) that has not returned after this long is
// stuck inside the queue (on a waiter that died in it, say): its queue is
// poisoned. Longer than one lock wait, so a lock left by a dead process is
// found by the tries above first.
const unsigned int MSG_QUEUE_CALL_BOUND_MS = 2 * MSG_QUEUE_LOCK_TIMEOUT_MS;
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

    // Whether a send found the queue's lock held by a dead process, a send
    // stuck inside the queue, or another process waiting in a receive on it.
    bool IsPoisoned() const;
    // The same, looking now for another process waiting in a receive.
    bool CheckPoisoned();

private:
    std::string m_strKey;
    std::shared_ptr<CQueueBell> m_pBell;
    std::shared_ptr<SQueueHealth> m_pHealth;
};

// The unit's own queue with the threads that take messages out of it.
class CMessageQueueRecv : public CMessageQueue
{
public:
    typedef boost::function<void(boost::shared_ptr<char>, unsigned int)> RecvFun;

    // Opens or creates the queue and its bell, readable and writable by the
    // owner only, and holds the queue's lock. Throws
    // boost::interprocess::interprocess_exception on failure, when an
    // existing queue of that name belongs to another user, and when the
    // queue's liveness lock cannot be opened or is held by another unit
    // (logged with the reason). Without a bell (it could not be made) the
    // unit works as well, only polling.
    explicit CMessageQueueRecv(const char* pszName);
    // Stops the receive threads (leaving behind, after a bounded wait, any
    // that did not end), then removes the queue and its bell. Never throws.
    ~CMessageQueueRecv();

    CMessageQueueRecv(const CMessageQueueRecv&) = delete;
    CMessageQueueRecv& operator=(const CMessageQueueRecv&) = delete;

    // A non-empty callback starts three receive threads; an empty one
    // interrupts every running thread and joins it, waiting at most
    // MSG_QUEUE_STOP_WAIT_MS in all; a thread still running then is detached.
    // No thread calls the callback once the stop has begun: one left behind
    // uses only what it shares with the queue, or is inside a callback it
    // entered before (the callback's owner keeps what that uses).
    void RegFunMsgRecv(RecvFun fnRecv);

    // Called once when the queue is found poisoned: on a receive thread when
    // its lock is held by a dead process (the receive threads then end), or
    // on the call watch's thread when a receive is stuck inside the queue.
    // Set before the threads start; an empty one clears it (no call after
    // that returns).
    void SetPoisonNotice(std::function<void()> fnNotice);
    bool IsPoisoned() const;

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
        std::shared_ptr<SQueueHealth> pHealth;
        boost::mutex mtxTake;
    };
    // Whether the receive threads of one start may still call the callback,
    // and how many are inside it.
    struct SGate
    {
        boost::mutex mtx;
        bool bClosed = false;
        unsigned int nInside = 0;
    };

    void StopThreads();
    static void RunRecv(const std::shared_ptr<SRecvState>& pState, const std::shared_ptr<SGate>& pGate,
                        const RecvFun& fnRecv);

    RecvFun m_fnRecv;
    std::shared_ptr<SRecvState> m_pState;
    std::shared_ptr<SGate> m_pGate;
    std::vector<std::unique_ptr<boost::thread>> m_threads;
    int m_nLockFd = -1;
};

}  // namespace Common

#endif
