// Message queues: sizes, full queue, missing and foreign peers, threads.
#include "MessageQueue.h"
#include "msg_test_util.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Common::CMessageQueueRecv;
using Common::CMessageQueueSend;

namespace {

std::string Pattern(unsigned int nLen)
{
    std::string s(nLen, '\0');
    for (unsigned int i = 0; i < nLen; ++i)
        s[i] = static_cast<char>((i * 31 + nLen) & 0xFF);
    return s;
}

struct SCollector
{
    std::mutex mtx;
    std::map<unsigned int, std::string> bySize;
    unsigned int nCount = 0;

    void OnRecv(boost::shared_ptr<char> p, unsigned int n)
    {
        std::lock_guard<std::mutex> lk(mtx);
        bySize[n] = std::string(p.get(), n);
        ++nCount;
    }
    unsigned int Count()
    {
        std::lock_guard<std::mutex> lk(mtx);
        return nCount;
    }
};

bool WaitFor(const std::function<bool()>& pred, int nMs = 20000)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

TEST(MessageQueue, EverySizeUpTo4096CrossesWhole)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    SCollector col;
    CMessageQueueRecv recv(name.c_str());
    recv.RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
    CMessageQueueSend send(name.c_str(), "k");

    for (unsigned int n = 0; n <= Common::MSG_QUEUE_MAX_SIZE; ++n) {
        std::string s = Pattern(n);
        ASSERT_TRUE(send.Send(s.data(), n)) << "size " << n;
    }
    ASSERT_TRUE(WaitFor([&] { return col.Count() == Common::MSG_QUEUE_MAX_SIZE + 1; }));
    for (unsigned int n = 0; n <= Common::MSG_QUEUE_MAX_SIZE; ++n)
        ASSERT_EQ(Pattern(n), col.bySize[n]) << "size " << n;
}

TEST(MessageQueue, OversizedMessageIsRefused)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    CMessageQueueRecv recv(name.c_str());
    CMessageQueueSend send(name.c_str(), "");
    std::string big(Common::MSG_QUEUE_MAX_SIZE + 1, 'x');
    EXPECT_FALSE(send.Send(big.data(), static_cast<unsigned int>(big.size())));
    EXPECT_TRUE(send.Send(big.data(), Common::MSG_QUEUE_MAX_SIZE));
}

TEST(MessageQueue, FullQueueGivesUpAfterThreeSeconds)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    CMessageQueueRecv recv(name.c_str());  // no receive threads: nobody takes
    CMessageQueueSend send(name.c_str(), "");
    for (unsigned int i = 0; i < Common::MSG_QUEUE_MAX_COUNT; ++i)
        ASSERT_TRUE(send.Send("abc", 3));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send.Send("abc", 3));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
}

TEST(MessageQueue, PeerAbsentOrGoneCannotBeOpened)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    EXPECT_THROW(CMessageQueueSend(name.c_str(), ""), boost::interprocess::interprocess_exception);
    {
        CMessageQueueRecv recv(name.c_str());
        EXPECT_NO_THROW(CMessageQueueSend(name.c_str(), ""));
    }
    EXPECT_FALSE(msgtest::ShmExists(name));
    EXPECT_THROW(CMessageQueueSend(name.c_str(), ""), boost::interprocess::interprocess_exception);
}

TEST(MessageQueue, OwnQueueIsPrivateAndKeyIsKept)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    CMessageQueueRecv recv(name.c_str());
    EXPECT_EQ(0600, msgtest::ShmMode(name));
    CMessageQueueSend send(name.c_str(), "sessKey1");
    EXPECT_STREQ("sessKey1", send.GetPrivateKey());
    EXPECT_EQ(name, send.GetMsgName());
}

TEST(MessageQueue, UnnamedQueueGetsTwelveRandomCharacters)
{
    CMessageQueueRecv recv(nullptr);
    msgtest::CShmCleaner clean(recv.GetMsgName());
    const std::string name = recv.GetMsgName();
    ASSERT_EQ(12u, name.size());
    for (char c : name)
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '_') << name;
}

TEST(MessageQueue, ForeignQueueIsTreatedAsAbsent)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving an object to another user needs root";
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    {
        boost::interprocess::message_queue mq(boost::interprocess::create_only, name.c_str(), 4, 64);
    }
    ASSERT_TRUE(msgtest::ShmGiveAway(name));
    EXPECT_THROW(CMessageQueueSend(name.c_str(), ""), boost::interprocess::interprocess_exception);
    // Nor is a planted queue taken as one's own receive queue.
    EXPECT_THROW(CMessageQueueRecv(name.c_str()), boost::interprocess::interprocess_exception);
}

TEST(MessageQueue, ReceiveThreadsStartAndStop)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    SCollector col;
    CMessageQueueRecv recv(name.c_str());
    recv.RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
    EXPECT_EQ(3u, recv.GetThreadCount());
    recv.RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
    EXPECT_EQ(6u, recv.GetThreadCount());
    // Threads waiting in the queue stop within their wait bound, not later.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto t0 = std::chrono::steady_clock::now();
    recv.RegFunMsgRecv(CMessageQueueRecv::RecvFun());
    EXPECT_EQ(0u, recv.GetThreadCount());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));

    CMessageQueueSend send(name.c_str(), "");
    ASSERT_TRUE(send.Send("late", 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(0u, col.Count());
}

TEST(MessageQueue, ThrowingCallbackDoesNotEndTheThreads)
{
    const std::string name = msgtest::UniqueName("q");
    msgtest::CShmCleaner clean(name);
    std::atomic<int> nCalls{0};
    CMessageQueueRecv recv(name.c_str());
    recv.RegFunMsgRecv([&](boost::shared_ptr<char>, unsigned int) {
        ++nCalls;
        throw std::runtime_error("handler failed");
    });
    CMessageQueueSend send(name.c_str(), "");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(send.Send("x", 1));
    EXPECT_TRUE(WaitFor([&] { return nCalls == 10; }));
}

// A receiving unit holds its queue for its life: peers see it gone as soon as
// its process is, however that ends, while the queue object itself remains.
TEST(MessageQueue, HolderOfAQueueIsSeenAliveOrGone)
{
    const std::string name = msgtest::UniqueName("held");
    msgtest::CShmCleaner clean(name);
    EXPECT_FALSE(Common::CMessageQueue::IsHeld(name));  // no such queue

    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        CMessageQueueRecv recv(name.c_str());
        char c = 'r';
        if (write(fds[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(1, read(fds[0], &c, 1));
    close(fds[0]);
    EXPECT_TRUE(Common::CMessageQueue::IsHeld(name));
    // Opening it to send does not hold it.
    {
        CMessageQueueSend send(name.c_str(), "");
        EXPECT_TRUE(Common::CMessageQueue::IsHeld(name));
    }
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(msgtest::ShmExists(name));
    EXPECT_FALSE(Common::CMessageQueue::IsHeld(name));

    // A unit in this process holds it until it is destroyed, which removes it.
    {
        CMessageQueueRecv recv(name.c_str());
        EXPECT_TRUE(Common::CMessageQueue::IsHeld(name));
    }
    EXPECT_FALSE(msgtest::ShmExists(name));
    EXPECT_FALSE(Common::CMessageQueue::IsHeld(name));
}

// Senders spinning on a full queue are killed until one dies holding the
// queue's lock. Then nothing waits for that lock without bound: a send gives
// up and marks the queue poisoned (later sends fail at once), the receive
// threads find it, say so once and end, and the queue still goes.
TEST(MessageQueue, LockLeftByAKilledSenderPoisonsTheQueue)
{
    const std::string name = msgtest::UniqueName("poison");
    msgtest::CShmCleaner clean(name);
    CMessageQueueRecv recv(name.c_str());
    {
        CMessageQueueSend fill(name.c_str(), "");
        for (unsigned int i = 0; i < Common::MSG_QUEUE_MAX_COUNT; ++i)
            ASSERT_TRUE(fill.Send("x", 1));
    }
    ASSERT_TRUE(msgtest::PoisonQueue(name)) << "no sender died holding the lock";

    CMessageQueueSend send(name.c_str(), "");
    EXPECT_FALSE(send.IsPoisoned());
    EXPECT_FALSE(send.Send("y", 1));
    EXPECT_TRUE(send.IsPoisoned());
    EXPECT_FALSE(send.Send("y", 1));

    std::atomic<int> nNotices{0};
    recv.SetPoisonNotice([&] { ++nNotices; });
    recv.RegFunMsgRecv([](boost::shared_ptr<char>, unsigned int) {});
    ASSERT_TRUE(WaitFor([&] { return recv.IsPoisoned(); }));
    // The threads have ended or end within the stop bound; none is left.
    recv.RegFunMsgRecv(CMessageQueueRecv::RecvFun());
    EXPECT_EQ(0u, recv.GetThreadCount());
    EXPECT_EQ(1, nNotices.load());
}
