// Message queues: sizes, full queue, missing and foreign peers, threads,
// the bell beside a queue.
#include "MessageQueue.h"
#include "QueueBell.h"
#include "msg_test_util.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Common::CMessageQueueRecv;
using Common::CMessageQueueSend;

// Fault seam (the test program is linked with --wrap=shm_open): the liveness
// lock's open of the object named here fails with EMFILE.
namespace {
std::mutex g_mtxFailLockOpen;
std::string g_strFailLockOpen;
}  // namespace

extern "C" int __real_shm_open(const char* pszName, int nFlags, mode_t nMode);
extern "C" int __wrap_shm_open(const char* pszName, int nFlags, mode_t nMode)
{
    {
        std::lock_guard<std::mutex> lk(g_mtxFailLockOpen);
        const bool bLockOpen =
            (nFlags & O_ACCMODE) == O_RDWR && (nFlags & O_NOFOLLOW) != 0 && (nFlags & O_CREAT) == 0;
        if (bLockOpen && !g_strFailLockOpen.empty() && g_strFailLockOpen == pszName) {
            errno = EMFILE;
            return -1;
        }
    }
    return __real_shm_open(pszName, nFlags, nMode);
}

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

namespace {

// Whether the process's (only) thread waits in a futex call.
bool InFutexWait(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nCall = -1;
    return static_cast<bool>(in >> nCall) && nCall == SYS_futex;
}

// A child that fills the queue (up to its last free place) and then waits
// in a blocking send, killed there; false when it never came to wait.
bool KillSenderWaitingOnTheFullQueue(const std::string& strName)
{
    bool bFull = false;
    const pid_t pid = msgtest::StartQueueChild(
        strName,
        [](boost::interprocess::message_queue& q) {
            alarm(120);
            while (q.try_send("f", 1, 0)) {
            }
        },
        [](boost::interprocess::message_queue& q) { q.send("f", 1, 0); }, bFull);
    if (pid < 0)
        return false;
    const bool bWaiting = bFull && WaitFor([&] { return InFutexWait(pid); });
    msgtest::KillChild(pid);
    return bWaiting;
}

}  // namespace

// Two senders killed waiting on the full queue, the first signalled between
// them, leave its condition in a state where the next signal never returns:
// it waits for the first dead waiter to leave. The receive threads take
// messages and signal; they stay stuck inside the queue, with its lock free,
// so only the watch of queue calls can find it: it condemns the queue, the
// notice comes once, and the unit's end leaves the stuck threads behind.
TEST(MessageQueue, CallStuckInsideTheQueueIsFoundByTheWatch)
{
    const std::string name = msgtest::UniqueName("stuck");
    msgtest::CShmCleaner clean(name);
    testing::internal::CaptureStdout();
    std::atomic<int> nNotices{0};
    {
        CMessageQueueRecv recv(name.c_str());
        ASSERT_TRUE(KillSenderWaitingOnTheFullQueue(name));
        {
            // One message out: the first dead sender is signalled.
            boost::interprocess::message_queue q(boost::interprocess::open_only, name.c_str());
            std::vector<char> buf(q.get_max_msg_size());
            boost::interprocess::message_queue::size_type nSize = 0;
            unsigned int nPriority = 0;
            ASSERT_TRUE(q.try_receive(buf.data(), buf.size(), nSize, nPriority));
        }
        ASSERT_TRUE(KillSenderWaitingOnTheFullQueue(name));
        recv.SetPoisonNotice([&] { ++nNotices; });
        recv.RegFunMsgRecv([](boost::shared_ptr<char>, unsigned int) {});
        EXPECT_TRUE(WaitFor([&] { return recv.IsPoisoned(); }, 120000));
        EXPECT_TRUE(WaitFor([&] { return nNotices.load() > 0; }));
    }
    const std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, nNotices.load());
    EXPECT_NE(std::string::npos, strLog.find("a call on it has not returned within")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("its lock was held over")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("left behind")) << strLog;
    EXPECT_FALSE(msgtest::ShmExists(name));
}

namespace {

// Stat of a shared-memory object by its name; false when it is absent.
bool ShmStat(const std::string& strName, struct stat& st)
{
    return lstat(("/dev/shm/" + strName).c_str(), &st) == 0;
}

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends one message to an idle receiving unit (its threads past their look
// and into their pauses) and waits for it to be taken.
bool IdleMessageIsTaken(CMessageQueueSend& send, SCollector& col)
{
    const unsigned int nBefore = col.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return send.Send("idle", 4) && WaitFor([&] { return col.Count() == nBefore + 1; });
}

}  // namespace

// A sender rings the unit's bell after each message. When the bell is
// missing for the sender, or the unit could make none, the message is still
// taken: by the receive thread's next look.
TEST(MessageQueue, IdleUnitTakesAMessageWithOrWithoutItsBell)
{
    enum EBell
    {
        BELL_IN_PLACE,
        BELL_REMOVED,
        NO_BELL_MADE
    };
    const struct
    {
        const char* pszCase;
        EBell eBell;
    } cases[] = {
        {"bell in place", BELL_IN_PLACE},
        {"bell removed before the sender opened the queue", BELL_REMOVED},
        {"no bell could be made: a folder holds its name", NO_BELL_MADE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const std::string name = msgtest::UniqueName("bell");
        const std::string bell = Common::CQueueBell::NameOf(name);
        msgtest::CShmCleaner clean(name);
        if (c.eBell == NO_BELL_MADE) {
            ASSERT_EQ(0, mkdir(("/dev/shm/" + bell).c_str(), 0700));
        }
        SCollector col;
        {
            CMessageQueueRecv recv(name.c_str());
            EXPECT_EQ(c.eBell != NO_BELL_MADE, msgtest::ShmExists(bell) && msgtest::ShmMode(bell) == 0600);
            recv.RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
            if (c.eBell == BELL_REMOVED) {
                ASSERT_TRUE(Common::CQueueBell::Remove(name));
            }
            CMessageQueueSend send(name.c_str(), "");
            std::shared_ptr<Common::CQueueBell> pBell = Common::CQueueBell::Open(name);
            EXPECT_EQ(c.eBell == BELL_IN_PLACE, pBell != nullptr);
            const uint32_t nRung = pBell ? pBell->Sequence() : 0;
            EXPECT_TRUE(IdleMessageIsTaken(send, col));
            EXPECT_TRUE(IdleMessageIsTaken(send, col));
            if (pBell) {
                EXPECT_EQ(nRung + 2, pBell->Sequence());
            }
        }
        if (c.eBell == NO_BELL_MADE) {
            EXPECT_EQ(0, rmdir(("/dev/shm/" + bell).c_str()));
        }
        EXPECT_FALSE(msgtest::ShmExists(name));
        EXPECT_FALSE(msgtest::ShmExists(bell));
    }
}

// Whatever lies under the bell's name when a unit starts: a usable bell of
// its user (one a killed unit left, whatever its words hold) is taken over,
// anything else replaced by a private bell of the right size. Either way
// the unit's messages ring it, and it goes with the unit.
TEST(MessageQueue, BellLeftOrPlantedUnderItsNameIsTakenOverOrReplaced)
{
    enum EPlant
    {
        LEFT_BY_KILLED_UNIT,
        OWN_WITH_JUNK_WORDS,
        WRONG_SIZE,
        READABLE_BY_ALL,
        SYMLINK,
        ANOTHER_USERS
    };
    const struct
    {
        const char* pszCase;
        EPlant ePlant;
        bool bKept;
    } cases[] = {
        {"left by a unit killed while its threads waited", LEFT_BY_KILLED_UNIT, true},
        {"own, private, right size, junk in its words", OWN_WITH_JUNK_WORDS, true},
        {"a page of junk", WRONG_SIZE, false},
        {"mode 0666", READABLE_BY_ALL, false},
        {"a symbolic link to a file", SYMLINK, false},
        {"another user's", ANOTHER_USERS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        if (c.ePlant == ANOTHER_USERS && geteuid() != 0)
            continue;  // giving an object away needs root
        const std::string name = msgtest::UniqueName("bellp");
        const std::string bell = Common::CQueueBell::NameOf(name);
        const std::string target = "/tmp/" + msgtest::UniqueName("belltarget");
        msgtest::CShmCleaner clean(name);
        const std::string strPath = "/dev/shm/" + bell;
        if (c.ePlant == LEFT_BY_KILLED_UNIT) {
            int fds[2];
            ASSERT_EQ(0, pipe(fds));
            const pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                CMessageQueueRecv recv(name.c_str());
                recv.RegFunMsgRecv([](boost::shared_ptr<char>, unsigned int) {});
                const char ch = 'r';
                if (write(fds[1], &ch, 1) != 1)
                    _exit(1);
                pause();
                _exit(0);
            }
            close(fds[1]);
            char ch = 0;
            ASSERT_EQ(1, read(fds[0], &ch, 1));
            close(fds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            kill(pid, SIGKILL);
            int st = 0;
            waitpid(pid, &st, 0);
            ASSERT_TRUE(msgtest::ShmExists(bell));
        } else if (c.ePlant == SYMLINK) {
            FILE* f = std::fopen(target.c_str(), "wb");
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(5u, std::fwrite("kept\n", 1, 5, f));
            EXPECT_EQ(0, std::fclose(f));
            ASSERT_EQ(0, symlink(target.c_str(), strPath.c_str()));
        } else {
            const off_t nSize = c.ePlant == WRONG_SIZE ? 4096 : 8;
            const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            ASSERT_LE(0, fd);
            const std::string junk(static_cast<size_t>(nSize), '\xff');
            EXPECT_EQ(static_cast<ssize_t>(nSize), write(fd, junk.data(), junk.size()));
            EXPECT_EQ(0, fchmod(fd, c.ePlant == READABLE_BY_ALL ? 0666 : 0600));
            close(fd);
            if (c.ePlant == ANOTHER_USERS) {
                ASSERT_TRUE(msgtest::ShmGiveAway(bell));
            }
        }
        struct stat before = {};
        ASSERT_TRUE(ShmStat(bell, before));

        SCollector col;
        {
            CMessageQueueRecv recv(name.c_str());
            struct stat now = {};
            ASSERT_TRUE(ShmStat(bell, now));
            EXPECT_EQ(c.bKept, now.st_ino == before.st_ino);
            EXPECT_TRUE(S_ISREG(now.st_mode));
            EXPECT_EQ(0600u, now.st_mode & 0777);
            EXPECT_EQ(geteuid(), now.st_uid);
            EXPECT_EQ(8, now.st_size);
            recv.RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
            CMessageQueueSend send(name.c_str(), "");
            std::shared_ptr<Common::CQueueBell> pBell = Common::CQueueBell::Open(name);
            ASSERT_NE(nullptr, pBell);
            const uint32_t nRung = pBell->Sequence();
            EXPECT_TRUE(IdleMessageIsTaken(send, col));
            EXPECT_EQ(nRung + 1, pBell->Sequence());
        }
        EXPECT_FALSE(msgtest::ShmExists(bell));
        if (c.ePlant == SYMLINK) {
            EXPECT_EQ("kept\n", ReadFile(target));
            EXPECT_EQ(0, unlink(target.c_str()));
        }
    }
}

// The bell is shared memory: a ring wakes a waiter in another process, and a
// waiter killed inside its wait stops no one.
TEST(QueueBell, RingWakesAWaiterInAnotherProcess)
{
    const std::string name = msgtest::UniqueName("bellx");
    msgtest::CShmCleaner clean(name);
    std::shared_ptr<Common::CQueueBell> pBell = Common::CQueueBell::Create(name);
    ASSERT_NE(nullptr, pBell);

    // A waiter killed inside the wait, then one woken by a ring. A wait that
    // no ring reached runs out after a minute and fails the child.
    for (bool bKill : {true, false}) {
        SCOPED_TRACE(bKill ? "waiter killed" : "waiter rung");
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::shared_ptr<Common::CQueueBell> pOwn = Common::CQueueBell::Open(name);
            if (!pOwn)
                _exit(2);
            const uint32_t nSeen = pOwn->Sequence();
            const char ch = 'w';
            if (write(fds[1], &ch, 1) != 1)
                _exit(1);
            _exit(pOwn->Wait(nSeen, 60u * 1000 * 1000) ? 0 : 3);
        }
        close(fds[1]);
        char ch = 0;
        ASSERT_EQ(1, read(fds[0], &ch, 1));
        close(fds[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (bKill)
            kill(pid, SIGKILL);
        else
            pBell->Ring();
        int st = 0;
        ASSERT_EQ(pid, waitpid(pid, &st, 0));
        if (bKill) {
            EXPECT_TRUE(WIFSIGNALED(st));
        } else {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(0, WEXITSTATUS(st));
        }
    }
}

// A unit that cannot take its queue's liveness lock would be taken for dead
// by every peer: it does not start, and the log says why. A unit that holds
// the queue keeps it.
TEST(MessageQueue, UnitWithoutItsLivenessLockDoesNotStart)
{
    const struct
    {
        const char* pszCase;
        bool bHeldByAnother;
        bool bThereBefore;  // a queue of that name existed before
        const char* pszLine;
    } cases[] = {
        {"the lock's object cannot be opened", false, false, "its liveness lock cannot be opened: Too many open files"},
        {"the same, on a queue that was there", false, true, "its liveness lock cannot be opened: Too many open files"},
        {"another unit holds the queue", true, true, "is already held by another unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const std::string name = msgtest::UniqueName("lockless");
        msgtest::CShmCleaner clean(name);
        std::unique_ptr<CMessageQueueRecv> pHolder;
        if (c.bHeldByAnother) {
            pHolder.reset(new CMessageQueueRecv(name.c_str()));
        } else {
            if (c.bThereBefore)
                boost::interprocess::message_queue(boost::interprocess::create_only, name.c_str(),
                                                   Common::MSG_QUEUE_MAX_COUNT, Common::MSG_QUEUE_MAX_SIZE);
            std::lock_guard<std::mutex> lk(g_mtxFailLockOpen);
            g_strFailLockOpen = "/" + name;
        }
        testing::internal::CaptureStdout();
        bool bThrown = false;
        try {
            CMessageQueueRecv recv(name.c_str());
        } catch (const boost::interprocess::interprocess_exception&) {
            bThrown = true;
        }
        const std::string strLog = testing::internal::GetCapturedStdout();
        {
            std::lock_guard<std::mutex> lk(g_mtxFailLockOpen);
            g_strFailLockOpen.clear();
        }
        EXPECT_TRUE(bThrown);
        EXPECT_NE(std::string::npos, strLog.find("message queue " + name)) << strLog;
        EXPECT_NE(std::string::npos, strLog.find(c.pszLine)) << strLog;
        EXPECT_NE(std::string::npos, strLog.find("[ERROR]")) << strLog;
        // What the unit made it removed; a queue that was there stays.
        EXPECT_EQ(c.bThereBefore, msgtest::ShmExists(name));
        EXPECT_EQ(c.bHeldByAnother, msgtest::ShmExists(Common::CQueueBell::NameOf(name)));
        if (pHolder) {
            EXPECT_TRUE(Common::CMessageQueue::IsHeld(name));
            SCollector col;
            pHolder->RegFunMsgRecv([&col](boost::shared_ptr<char> p, unsigned int n) { col.OnRecv(p, n); });
            CMessageQueueSend send(name.c_str(), "");
            EXPECT_TRUE(send.Send("kept", 4));
            EXPECT_TRUE(WaitFor([&] { return col.Count() == 1; }));
        }
    }
}

// A bell taken over from a unit that went starts counting its waiters
// again: junk left in the count (all ones, so the first waiter's count wraps
// to 0) would make every ring skip the wake. A waiter on the taken-over bell
// is woken by the next ring; without the wake it would sleep its minute out.
TEST(QueueBell, TakenOverBellWithJunkWaiterCountWakesItsWaiter)
{
    const std::string name = msgtest::UniqueName("bellj");
    const std::string bell = Common::CQueueBell::NameOf(name);
    msgtest::CShmCleaner clean(name);
    const std::string strPath = "/dev/shm/" + bell;
    const int fd = open(strPath.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_LE(0, fd);
    const uint32_t words[2] = {7u, 0xffffffffu};
    ASSERT_EQ(static_cast<ssize_t>(sizeof(words)), write(fd, words, sizeof(words)));
    void* pMap = mmap(nullptr, sizeof(words), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(MAP_FAILED, pMap);
    const volatile uint32_t* pWaiters = static_cast<const volatile uint32_t*>(pMap) + 1;

    std::shared_ptr<Common::CQueueBell> pBell = Common::CQueueBell::Create(name);
    ASSERT_NE(nullptr, pBell);
    EXPECT_EQ(0u, *pWaiters);
    std::atomic<int> nWoken{-1};
    const uint32_t nSeen = pBell->Sequence();
    std::thread waiter([&] { nWoken = pBell->Wait(nSeen, 60u * 1000 * 1000) ? 1 : 0; });
    EXPECT_TRUE(WaitFor([&] { return *pWaiters == 1u; }));
    pBell->Ring();
    waiter.join();
    EXPECT_EQ(1, nWoken.load());
    EXPECT_EQ(0u, *pWaiters);
    munmap(pMap, sizeof(words));
}
