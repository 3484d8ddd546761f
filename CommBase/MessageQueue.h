// Named inter-process message queues: one receive queue per message unit,
// send handles on the receive queues of its peers.
#ifndef COMMON_MESSAGEQUEUE_H
#define COMMON_MESSAGEQUEUE_H

#include <boost/function.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Common {

// Queue geometry, fixed by the creator.
const unsigned int MSG_QUEUE_MAX_COUNT = 64;
const unsigned int MSG_QUEUE_MAX_SIZE = 4096;
// How long a send waits while the peer's queue stays full.
const unsigned int MSG_QUEUE_SEND_TIMEOUT_MS = 3000;
// Longest wait of a receive thread in its queue before it looks for a stop.
const unsigned int MSG_QUEUE_RECV_WAIT_MS = 10;

class CMessageQueue
{
public:
    // A null name draws a random 12-character name.
    explicit CMessageQueue(const char* pszName);

    std::string GetMsgName() const { return m_strName; }

    // Whether the named queue exists and its receiving unit still lives (it
    // holds a lock on its queue for its life).
    static bool IsHeld(const std::string& strName);

protected:
    boost::shared_ptr<boost::interprocess::message_queue> m_pQueue;
    std::string m_strName;
};

// A handle on a peer's existing queue.
class CMessageQueueSend : public CMessageQueue
{
public:
    // Opens the queue (never creates it). Throws
    // boost::interprocess::interprocess_exception when there is no such queue
    // or when it does not belong to the effective user.
    CMessageQueueSend(const char* pszName, const char* pszKey);

    const char* GetPrivateKey() const { return m_strKey.c_str(); }

    // One message, priority 0; waits up to 3 s while the queue is full.
    // False on time-out, on a message over 4,096 bytes or on any error.
    bool Send(const char* pData, unsigned int nLen);

private:
    std::string m_strKey;
};

// The unit's own queue with the threads that take messages out of it.
class CMessageQueueRecv : public CMessageQueue
{
public:
    typedef boost::function<void(boost::shared_ptr<char>, unsigned int)> RecvFun;

    // Opens or creates the queue, readable and writable by the owner only,
    // and holds its lock. Throws boost::interprocess::interprocess_exception
    // on failure or when an existing queue of that name belongs to another
    // user.
    explicit CMessageQueueRecv(const char* pszName);
    // Stops and joins the receive threads, then removes the queue.
    ~CMessageQueueRecv();

    CMessageQueueRecv(const CMessageQueueRecv&) = delete;
    CMessageQueueRecv& operator=(const CMessageQueueRecv&) = delete;

    // A non-empty callback starts three receive threads; an empty one
    // interrupts and joins every running thread.
    void RegFunMsgRecv(RecvFun fnRecv);

    // Body of one receive thread.
    void ThreadMsgRecv();

    // Called by the receive callback once it has stored the message's part
    // that must keep queue order (a packet fragment). Until then the taking
    // of the next message waits, so fragments are stored in the order in
    // which they left the queue. Does nothing outside a receive thread.
    static void EndTake();

    unsigned int GetThreadCount() const { return static_cast<unsigned int>(m_threads.size()); }

private:
    void StopThreads();
    void RunRecv(RecvFun fnRecv);

    RecvFun m_fnRecv;
    std::vector<std::unique_ptr<boost::thread>> m_threads;
    int m_nLockFd = -1;
    boost::mutex m_mtxTake;
};

}  // namespace Common

#endif
