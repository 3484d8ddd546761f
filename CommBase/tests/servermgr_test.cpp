// The engine record: name, writing, reading, liveness and the reader's rules.
#include "IpcOwner.h"
#include "MessageQueue.h"
#include "QueueBell.h"
#include "ServerMgr.h"
#include "msg_test_util.h"

#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using Common::CServerMgr;
namespace bip = boost::interprocess;

namespace {

CServerMgr::SServerData MakeRecord(int64_t nPid, const std::string& strQueue, uint16_t nBits = 512)
{
    CServerMgr::SServerData d;
    std::memset(&d, 0, sizeof(d));
    d.process_id = nPid;
    std::strncpy(d.msg_name, strQueue.c_str(), sizeof(d.msg_name) - 1);
    std::memcpy(d.public_key, &nBits, sizeof(nBits));
    for (int i = 2; i < 258; ++i)
        d.public_key[i] = static_cast<char>(i);
    return d;
}

// Writes raw bytes as the segment's whole content.
void WriteRaw(const std::string& strName, const void* p, std::size_t n)
{
    bip::shared_memory_object shm(bip::open_or_create, strName.c_str(), bip::read_write);
    shm.truncate(static_cast<bip::offset_t>(n));
    if (n > 0) {
        bip::mapped_region region(shm, bip::read_write, 0, n);
        std::memcpy(region.get_address(), p, n);
    }
}

pid_t DeadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int st = 0;
    waitpid(pid, &st, 0);
    return pid;
}

}  // namespace

TEST(ServerMgr, SegmentNameFollowsLoginAndHexHostId)
{
    const std::string prefix = Common::IpcNamePrefix() + "RVSrvNameAddr_" + CServerMgr::GetLoginName() + "_";
    EXPECT_FALSE(CServerMgr::GetLoginName().empty());
    // The effective user, whatever the login (su, sudo).
    const struct passwd* pw = getpwuid(geteuid());
    ASSERT_NE(nullptr, pw);
    EXPECT_EQ(std::string(pw->pw_name), CServerMgr::GetLoginName());
    EXPECT_EQ(prefix + "1", CServerMgr::GetSegmentName(1));
    EXPECT_EQ(prefix + "1A", CServerMgr::GetSegmentName(26));
    EXPECT_EQ(prefix + "7", CServerMgr::GetSegmentName(7));
    EXPECT_EQ(prefix + "FFFFFFFF", CServerMgr::GetSegmentName(0xFFFFFFFFu));
}

TEST(ServerMgr, AbsentRecordReadsAsNoServer)
{
    unsigned int nHost = msgtest::UniqueHostID();
    CServerMgr::SServerData d;
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_FALSE(CServerMgr::GetSrvData(nHost, d));
}

TEST(ServerMgr, WrittenRecordOfLiveEngineIsFoundWhole)
{
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    msgtest::CShmCleaner clean(seg);
    Common::CMessageQueueRecv queue(nullptr);
    clean.Add(queue.GetMsgName());

    CServerMgr::SServerData in = MakeRecord(getpid(), queue.GetMsgName());
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, in));
    // Its queue's unit lives: the record is live also without a lock object
    // (one removed by hand under a running engine).
    EXPECT_TRUE(CServerMgr::CheckServer(nHost));
    Common::CEngineLock lock;
    std::string strError;
    ASSERT_TRUE(lock.Acquire(nHost, strError)) << strError;
    EXPECT_EQ(0600, msgtest::ShmMode(seg));

    CServerMgr::SServerData out;
    std::memset(&out, 0xEE, sizeof(out));
    ASSERT_TRUE(CServerMgr::GetSrvData(nHost, out));
    EXPECT_EQ(0, std::memcmp(&in, &out, sizeof(in)));
    EXPECT_TRUE(CServerMgr::CheckServer(nHost));

    // A later engine overwrites the record in place.
    std::unique_ptr<Common::CMessageQueueRecv> pQueue2(new Common::CMessageQueueRecv(nullptr));
    clean.Add(pQueue2->GetMsgName());
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), pQueue2->GetMsgName(), 1024)));
    ASSERT_TRUE(CServerMgr::GetSrvData(nHost, out));
    EXPECT_EQ(pQueue2->GetMsgName(), std::string(out.msg_name));

    // The recorded queue gone: the record reads stale at once. Released at
    // the end, the lock's object goes.
    pQueue2.reset();
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    lock.Release();
    EXPECT_FALSE(msgtest::ShmExists(CServerMgr::GetLockName(nHost)));
}

TEST(ServerMgr, StaleRecords)
{
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    msgtest::CShmCleaner clean(seg);
    CServerMgr::SServerData out;

    // Its process has ended (its lock is free): not alive, still readable.
    Common::CMessageQueueRecv queue(nullptr);
    clean.Add(queue.GetMsgName());
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(DeadPid(), queue.GetMsgName())));
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_TRUE(CServerMgr::GetSrvData(nHost, out));

    // Its process lives but its queue is gone (a reused process id).
    const std::string gone = msgtest::UniqueName("gone");
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), gone)));
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_TRUE(CServerMgr::GetSrvData(nHost, out));
}

TEST(ServerMgr, DamagedRecordsAreRefused)
{
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    msgtest::CShmCleaner clean(seg);
    Common::CMessageQueueRecv queue(nullptr);
    clean.Add(queue.GetMsgName());
    const std::string q = queue.GetMsgName();

    struct SCase
    {
        const char* pszWhat;
        std::function<void(CServerMgr::SServerData&)> fnDamage;
    };
    const SCase cases[] = {
        {"process id 0 (being written)", [](CServerMgr::SServerData& d) { d.process_id = 0; }},
        {"negative process id", [](CServerMgr::SServerData& d) { d.process_id = -5; }},
        {"process id beyond 32 bits", [](CServerMgr::SServerData& d) { d.process_id = 1ll << 33; }},
        {"empty queue name", [](CServerMgr::SServerData& d) { d.msg_name[0] = '\0'; }},
        {"queue name without terminator",
         [](CServerMgr::SServerData& d) { std::memset(d.msg_name, 'a', sizeof(d.msg_name)); }},
        {"key of 507 bits",
         [](CServerMgr::SServerData& d) { uint16_t b = 507; std::memcpy(d.public_key, &b, 2); }},
        {"key of 1025 bits",
         [](CServerMgr::SServerData& d) { uint16_t b = 1025; std::memcpy(d.public_key, &b, 2); }},
    };
    for (const SCase& c : cases) {
        CServerMgr::SServerData d = MakeRecord(getpid(), q);
        c.fnDamage(d);
        WriteRaw(seg, &d, sizeof(d));
        CServerMgr::SServerData out;
        EXPECT_FALSE(CServerMgr::GetSrvData(nHost, out)) << c.pszWhat;
        EXPECT_FALSE(CServerMgr::CheckServer(nHost)) << c.pszWhat;
    }

    // Limits that are still valid.
    for (uint16_t nBits : {uint16_t(508), uint16_t(1024)}) {
        CServerMgr::SServerData d = MakeRecord(getpid(), q, nBits);
        WriteRaw(seg, &d, sizeof(d));
        CServerMgr::SServerData out;
        EXPECT_TRUE(CServerMgr::GetSrvData(nHost, out)) << nBits;
    }

    // Wrong sizes.
    std::string big(553, '\0');
    CServerMgr::SServerData d = MakeRecord(getpid(), q);
    std::memcpy(&big[0], &d, sizeof(d));
    for (std::size_t n : {std::size_t(553), std::size_t(0), std::size_t(551)}) {
        WriteRaw(seg, big.data(), n);
        CServerMgr::SServerData out;
        EXPECT_FALSE(CServerMgr::GetSrvData(nHost, out)) << n;
        EXPECT_FALSE(CServerMgr::CheckServer(nHost)) << n;
    }
}

TEST(ServerMgr, RecordOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving an object to another user needs root";
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    msgtest::CShmCleaner clean(seg);
    Common::CMessageQueueRecv queue(nullptr);
    clean.Add(queue.GetMsgName());
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), queue.GetMsgName())));
    ASSERT_TRUE(msgtest::ShmGiveAway(seg));
    CServerMgr::SServerData out;
    EXPECT_FALSE(CServerMgr::GetSrvData(nHost, out));
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_FALSE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), queue.GetMsgName())));
    // The holder is named.
    EXPECT_EQ("nobody", CServerMgr::ForeignOwner(nHost));

    // A lock object of another user: no engine starts on it, and says whose it is.
    const std::string lockName = CServerMgr::GetLockName(nHost);
    clean.Add(lockName);
    {
        Common::CEngineLock lock;
        std::string strError;
        ASSERT_TRUE(lock.Acquire(nHost, strError)) << strError;
    }
    ASSERT_TRUE(msgtest::ShmGiveAway(lockName));
    Common::CEngineLock lock;
    std::string strError;
    EXPECT_FALSE(lock.Acquire(nHost, strError));
    EXPECT_NE(std::string::npos, strError.find("another user: nobody")) << strError;
}

// The engine lock: one holder at a time; a holder that dies leaves a record
// that reads stale at once, and the next holder removes what it left.
TEST(ServerMgr, EngineLockDecidesLivenessAndStaleness)
{
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    const std::string lockName = CServerMgr::GetLockName(nHost);
    EXPECT_EQ(seg + ".lock", lockName);
    msgtest::CShmCleaner clean(seg);
    clean.Add(lockName);

    {
        Common::CEngineLock first;
        Common::CEngineLock second;
        std::string strError;
        ASSERT_TRUE(first.Acquire(nHost, strError)) << strError;
        EXPECT_TRUE(CServerMgr::IsEngineLocked(nHost));
        EXPECT_FALSE(second.Acquire(nHost, strError));
        EXPECT_NE(std::string::npos, strError.find("held")) << strError;
        first.Release();
        EXPECT_FALSE(CServerMgr::IsEngineLocked(nHost));
        EXPECT_TRUE(second.Acquire(nHost, strError)) << strError;
        second.Release();
    }

    // An engine killed while it holds the lock, its record and its queue.
    const std::string queueName = msgtest::UniqueName("deadeng");
    clean.Add(queueName);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Common::CEngineLock lock;
        std::string strError;
        Common::CMessageQueueRecv queue(queueName.c_str());
        if (!lock.Acquire(nHost, strError) ||
            !CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), queueName)))
            _exit(1);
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
    EXPECT_TRUE(CServerMgr::CheckServer(nHost));
    kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);

    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_TRUE(msgtest::ShmExists(seg));
    EXPECT_TRUE(msgtest::ShmExists(Common::CQueueBell::NameOf(queueName)));
    Common::CEngineLock next;
    std::string strError;
    ASSERT_TRUE(next.Acquire(nHost, strError)) << strError;
    CServerMgr::RemoveStale(nHost);
    EXPECT_FALSE(msgtest::ShmExists(seg));
    EXPECT_FALSE(msgtest::ShmExists(queueName));
    EXPECT_FALSE(msgtest::ShmExists(Common::CQueueBell::NameOf(queueName)));
    next.Release();
    EXPECT_FALSE(msgtest::ShmExists(lockName));
}

// Liveness probes take no lock: four threads probing without a pause never
// make a taking of the engine lock fail, nor a unit's taking of its queue.
TEST(ServerMgr, ProbesNeverStandInTheWayOfTheLocks)
{
    unsigned int nHost = msgtest::UniqueHostID();
    msgtest::CShmCleaner clean(CServerMgr::GetSegmentName(nHost));
    clean.Add(CServerMgr::GetLockName(nHost));
    const std::string queueName = msgtest::UniqueName("probed");
    clean.Add(queueName);
    {
        Common::CMessageQueueRecv queue(queueName.c_str());
        ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), queueName)));
    }
    std::atomic<bool> bStop{false};
    std::vector<std::thread> probes;
    for (int i = 0; i < 4; ++i)
        probes.emplace_back([&] {
            for (int n = 0; !bStop.load(); ++n) {
                CServerMgr::IsEngineLocked(nHost);
                Common::CMessageQueue::IsHeld(queueName);
                if (n % 16 == 0)
                    CServerMgr::CheckServer(nHost);
            }
        });
    int nLockFailures = 0;
    int nQueueNotHeld = 0;
    for (int i = 0; i < 2000; ++i) {
        Common::CEngineLock lock;
        std::string strError;
        if (!lock.Acquire(nHost, strError))
            ++nLockFailures;
        Common::CMessageQueueRecv queue(queueName.c_str());
        // A unit that did not get its queue's lock logs so and is taken for dead.
        if (!Common::CMessageQueue::IsHeld(queueName))
            ++nQueueNotHeld;
        lock.Release();
    }
    bStop = true;
    for (auto& t : probes)
        t.join();
    EXPECT_EQ(0, nLockFailures);
    EXPECT_EQ(0, nQueueNotHeld);
}

// A lock object removed by hand under a running engine: the next engine gets
// a lock of its own but finds the live engine's record and leaves it, and
// neither lets go of the other's lock object.
TEST(ServerMgr, LockObjectRemovedUnderALiveEngine)
{
    unsigned int nHost = msgtest::UniqueHostID();
    const std::string seg = CServerMgr::GetSegmentName(nHost);
    const std::string lockName = CServerMgr::GetLockName(nHost);
    msgtest::CShmCleaner clean(seg);
    clean.Add(lockName);
    const std::string queueName = msgtest::UniqueName("lockless");
    clean.Add(queueName);

    Common::CMessageQueueRecv queue(queueName.c_str());
    Common::CEngineLock first;
    std::string strError;
    ASSERT_TRUE(first.Acquire(nHost, strError)) << strError;
    ASSERT_TRUE(CServerMgr::SetSrvData(nHost, MakeRecord(getpid(), queueName)));
    ASSERT_EQ(0, unlink(("/dev/shm/" + lockName).c_str()));
    EXPECT_TRUE(CServerMgr::CheckServer(nHost));

    Common::CEngineLock second;
    ASSERT_TRUE(second.Acquire(nHost, strError)) << strError;
    EXPECT_FALSE(CServerMgr::RemoveStale(nHost));
    EXPECT_TRUE(msgtest::ShmExists(seg));
    EXPECT_TRUE(msgtest::ShmExists(queueName));
    EXPECT_TRUE(msgtest::ShmExists(Common::CQueueBell::NameOf(queueName)));
    // The first lets go: the object under the name is not its own.
    first.Release();
    EXPECT_TRUE(msgtest::ShmExists(lockName));
    EXPECT_TRUE(CServerMgr::IsEngineLocked(nHost));
    // A record is removed only by its own engine.
    CServerMgr::RemoveOwnRecord(nHost, "other");
    EXPECT_TRUE(msgtest::ShmExists(seg));
    CServerMgr::RemoveOwnRecord(nHost, queueName);
    EXPECT_FALSE(msgtest::ShmExists(seg));
    second.Release();
    EXPECT_FALSE(msgtest::ShmExists(lockName));
}
