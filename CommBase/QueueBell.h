// The bell beside a receive queue: senders ring it after each message, so an
// idle receive thread wakes at once rather than at its next look. It is a
// shared-memory object of its own holding a sequence word that each ring
// bumps, woken through a shared futex. It holds no lock: a process killed at
// any point leaves it usable, and a missed ring only costs the receiver its
// bounded wait.
#ifndef COMMON_QUEUEBELL_H
#define COMMON_QUEUEBELL_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Common {

class CQueueBell
{
public:
    // The bell's object name beside the queue's (the queue's name plus a
    // fixed suffix, so whatever removes names under a prefix takes both).
    static std::string NameOf(const std::string& strQueue);

    // The receiving unit's bell: created readable and writable by the
    // effective user only, or a usable one of that user's taken over (one a
    // unit left; its waiter count starts again at 0). Any other object under
    // the name is replaced. Null when neither works: the unit then only
    // polls. Only for the unit that holds the queue's liveness lock.
    static std::shared_ptr<CQueueBell> Create(const std::string& strQueue);
    // A sender's handle on an existing bell of the effective user; null when
    // there is none or it is not usable: the sender then does not ring.
    static std::shared_ptr<CQueueBell> Open(const std::string& strQueue);
    // Removes the queue's bell by name; true when it is gone.
    static bool Remove(const std::string& strQueue);

    ~CQueueBell();
    CQueueBell(const CQueueBell&) = delete;
    CQueueBell& operator=(const CQueueBell&) = delete;

    uint32_t Sequence() const { return m_pWord->nSeq.load(); }
    // Bumps the sequence and wakes whoever waits.
    void Ring();
    // Waits while the sequence is still nSeen, at most nTimeoutUs. True when
    // it was rung since nSeen was read (before or during the wait), false
    // when the time ran out.
    bool Wait(uint32_t nSeen, unsigned int nTimeoutUs);

private:
    struct SWord
    {
        std::atomic<uint32_t> nSeq;
        // Threads inside Wait; rings skip the wake while it is 0. A waiter
        // killed inside leaves it one too high, which only costs wakes until
        // the next unit of the queue takes the bell over.
        std::atomic<uint32_t> nWaiters;
    };

    explicit CQueueBell(SWord* pWord)
        : m_pWord(pWord)
    {
    }
    static std::shared_ptr<CQueueBell> Map(int fd);

    SWord* m_pWord;
};

}  // namespace Common

#endif
