// Peers that die at the worst moment: a sender killed inside a burst of sends
// into the engine's queue, an engine killed while it sends notices to the
// editor's client, and an engine whose standard output loses its reader. The
// survivor serves again and every process ends within its bound. The number
// of kills per side comes from RV_DEADPEER_KILLS (default 6).
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "EngineProcess.h"
#include "IpcOwner.h"
#include "MessageQueue.h"
#include "MsgDefine.h"
#include "QueueBell.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"
#include "TestScripts.h"

#include <boost/interprocess/ipc/message_queue.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using rvclient::CEngineClient;
typedef std::chrono::steady_clock Clock;

namespace {

const unsigned int WAIT_MS = 10000;
// The longest a poisoned engine may take to notice and end: the queue's lock
// time-out, the bounded stop of runs and threads, and slack for a loaded
// machine.
const unsigned int END_BOUND_MS = 30000;
// The longest one request of the editor's client may take, a fresh engine
// included.
const unsigned int CALL_BOUND_MS = 45000;
const char* const ID_LOOP = "0d6c5b4a-3f2e-4d1c-8b0a-9f8e7d6c5b4a";
const char* const TEXT_TRACE_LOOP = "While True\nTracePrint \"A\"\nWend";
const char* const TEXT_QUICK = "TracePrint \"hello\"";

unsigned int KillCount()
{
    const char* psz = std::getenv("RV_DEADPEER_KILLS");
    const long n = psz ? std::strtol(psz, nullptr, 10) : 0;
    return n > 0 ? static_cast<unsigned int>(n) : 6u;
}

bool WaitFor(const std::function<bool()>& pred, unsigned int nMs)
{
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    while (!pred()) {
        if (Clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A child process with its standard output on a pipe.
struct SChild
{
    pid_t pid = -1;
    int fdOut = -1;
};

SChild Spawn(const std::vector<std::string>& vecArgs)
{
    SChild child;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return child;
    std::vector<char*> argv;
    for (const std::string& s : vecArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return child;
    }
    child.pid = pid;
    child.fdOut = fds[0];
    return child;
}

// Waits for the first line of the child's output.
bool WaitLine(const SChild& child, unsigned int nMs)
{
    pollfd pfd = {child.fdOut, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(nMs)) != 1)
        return false;
    char c = 0;
    return read(child.fdOut, &c, 1) == 1;
}

// Exit code (128 + signal when killed) or -1 on time-out.
int WaitChild(pid_t pid, unsigned int nMs)
{
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    for (;;) {
        int nStatus = 0;
        if (waitpid(pid, &nStatus, WNOHANG) == pid)
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
        if (Clock::now() >= tEnd)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class DeadPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = tktest::MakeTempDir("deadpeer");
        ASSERT_FALSE(m_strDir.empty());
        m_strLog = m_strDir + "engine.log";
        tktest::RemoveRecord(m_nHost);
    }

    void TearDown() override
    {
        int nCode = 0;
        if (m_engine.Running() && !m_engine.WaitExit(5000, nCode)) {
            m_engine.Kill(SIGKILL);
            m_engine.WaitExit(5000, nCode);
        }
        for (const std::string& strQueue : m_queues)
            tktest::RemoveQueue(strQueue);
        tktest::RemoveRecord(m_nHost);
        tktest::ReportOrRemove(m_strDir, HasFailure());
    }

    std::string StartEngine()
    {
        m_strLog = m_strDir + "engine" + std::to_string(++m_nEngines) + ".log";
        if (!m_engine.Start(TAMBERK_PATH, {"--host_id", std::to_string(m_nHost), "-p", "deadpeer"}, m_strLog))
            return std::string();
        if (!tktest::CEngineProcess::WaitForRecord(m_nHost, WAIT_MS))
            return std::string();
        Common::CServerMgr::SServerData rec;
        if (!Common::CServerMgr::GetSrvData(m_nHost, rec))
            return std::string();
        m_queues.push_back(rec.msg_name);
        return rec.msg_name;
    }

    std::string Script(const std::string& strName, const std::string& strText, const std::string& strID)
    {
        tktest::SScriptSpec spec;
        spec.strMacroID = strID;
        spec.strText = strText;
        const std::string strPath = m_strDir + strName;
        EXPECT_TRUE(tktest::WriteScript(strPath, spec));
        return strPath;
    }

    void ExpectNothingLeft(const std::string& strQueue)
    {
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetSegmentName(m_nHost)));
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)));
        EXPECT_FALSE(tktest::ShmObjectExists(strQueue)) << strQueue;
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(strQueue))) << strQueue;
    }

    // The editor's client starts an engine on host 4 with the recording input
    // and starts it again the same way whenever it is gone.
    bool StartClientsEngine();
    // A next engine starts, takes a script from a client and ends the normal
    // way when the client leaves, with nothing left.
    void ExpectNextEngineServes(const std::string& strScript);
    // The client leaves, with no restart: its last engine ends with it and
    // leaves nothing behind.
    void StopClientsEngine(const Common::CServerMgr::SServerData& last);

    unsigned int m_nHost = 5;
    unsigned int m_nEngines = 0;
    std::string m_strDir;
    std::string m_strLog;
    tktest::CEngineProcess m_engine;
    std::vector<std::string> m_queues;
};

}  // namespace

// Raw senders flood the engine's queue from four threads and are killed in
// the middle. Each time either the engine goes on serving, or it finds its
// queue poisoned and ends the normal way (exit code 1, record, lock and
// queue gone), and the next engine starts and serves.
TEST_F(DeadPeer, SenderKilledInsideASendNeverWedgesTheEngine)
{
    const std::string strQuick = Script("quick.RVS", TEXT_QUICK, ID_LOOP);
    std::mt19937 rng(12345);
    unsigned int nPoisoned = 0;
    long long nLongestEndMs = 0;
    const unsigned int nKills = KillCount();
    for (unsigned int i = 0; i < nKills; ++i) {
        const std::string strQueue = StartEngine();
        ASSERT_FALSE(strQueue.empty()) << "kill " << i << "\n"
                                       << tktest::ReadAll(m_strLog);
        CEngineClient client;
        std::string strError;
        ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;

        SChild flood = Spawn({QUEUE_FLOOD_PATH, strQueue, "4"});
        ASSERT_GT(flood.pid, 0);
        ASSERT_TRUE(WaitLine(flood, WAIT_MS));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 20)(rng)));
        kill(flood.pid, SIGKILL);
        const auto tKill = Clock::now();
        EXPECT_EQ(128 + SIGKILL, WaitChild(flood.pid, WAIT_MS));
        close(flood.fdOut);

        // Served again, or ended.
        const auto t0 = Clock::now();
        std::string strID;
        const bool bServed = client.AddMacro(strQuick, RVProto::MDT_FILE_TEXT, &strID).nResult == 0;
        EXPECT_LT(MsSince(t0), END_BOUND_MS);
        if (bServed) {
            client.Leave();
        } else {
            ++nPoisoned;
            client.Abandon();
        }
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << "kill " << i << "\n"
                                                            << tktest::ReadAll(m_strLog);
        EXPECT_EQ(1, nCode) << tktest::ReadAll(m_strLog);
        nLongestEndMs = std::max(nLongestEndMs, MsSince(tKill));
        ExpectNothingLeft(strQueue);
        if (!bServed) {
            EXPECT_NE(std::string::npos, tktest::ReadAll(m_strLog).find("poisoned"));
        }
    }
    std::printf("%u kills, %u poisoned the engine's queue; longest time from a kill to the engine's end %lld ms\n", nKills, nPoisoned,
                nLongestEndMs);
}

namespace {

class CTraceCount : public RVClient::CMacroObserver
{
public:
    void OnStatusUpdate(std::string, unsigned long, RVClient::RUNNING_STATUS) override {}
    void OnTracePrint(std::string, std::string, unsigned int, std::string) override { ++m_nTraces; }
    std::atomic<unsigned long> m_nTraces{0};
};

// Engines started by the editor's client inherit the standard output; their
// logs of a trace loop go to a file of the test instead.
class CStdoutToFile
{
public:
    explicit CStdoutToFile(const std::string& strPath)
    {
        if (std::fflush(stdout) != 0)
            ADD_FAILURE() << "standard output could not be flushed";
        m_fdSaved = dup(1);
        const int fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            close(fd);
        }
    }
    ~CStdoutToFile()
    {
        if (std::fflush(stdout) != 0)
            ADD_FAILURE() << "standard output could not be flushed";
        if (m_fdSaved >= 0) {
            dup2(m_fdSaved, 1);
            close(m_fdSaved);
        }
    }

private:
    int m_fdSaved = -1;
};

bool DeadPeer::StartClientsEngine()
{
    m_nHost = 4;
    tktest::RemoveRecord(m_nHost);
    setenv("RV_INPUT_BACKEND", "recorder", 1);
    unsetenv("DISPLAY");
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    client.SetStartWait(WAIT_MS);
    auto start = [this] {
        CStdoutToFile redirect(m_strDir + "engines.log");
        return RVClient::CRVRunHelper::GetInstance().StartServer(TAMBERK_PATH, "deadpeer",
                                                                 static_cast<RVClient::PRODUCT_ID>(m_nHost));
    };
    if (!start())
        return false;
    client.SetRestartHook(start);
    return true;
}

void DeadPeer::ExpectNextEngineServes(const std::string& strScript)
{
    const std::string strQueue = StartEngine();
    ASSERT_FALSE(strQueue.empty()) << tktest::ReadAll(m_strLog);
    CEngineClient client;
    std::string strError;
    ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
    EXPECT_EQ(0, client.AddMacro(strScript, RVProto::MDT_FILE_TEXT).nResult);
    client.Leave();
    int nCode = -1;
    ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
    ExpectNothingLeft(strQueue);
}

void DeadPeer::StopClientsEngine(const Common::CServerMgr::SServerData& last)
{
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    client.SetRestartHook(nullptr);
    client.StopServer();
    EXPECT_TRUE(WaitFor([&] { return kill(static_cast<pid_t>(last.process_id), 0) != 0; }, END_BOUND_MS));
    EXPECT_TRUE(WaitFor([&] { return !tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)); },
                        END_BOUND_MS));
    ExpectNothingLeft(last.msg_name);
}

}  // namespace

// The engine under the editor's client is killed while it sends trace
// notices of a tight loop. Every next run call returns within its bound and
// runs the script on a fresh engine, which the client starts by itself.
TEST_F(DeadPeer, EngineKilledInsideANoticeNeverHangsTheEditorsClient)
{
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    ASSERT_TRUE(StartClientsEngine());
    CTraceCount traces;
    client.Attach(&traces);
    RVClient::CRVRunHelper::SMacroSimple info;
    ASSERT_TRUE(client.AddMacro(Script("loop.RVS", TEXT_TRACE_LOOP, ID_LOOP), 0, info));

    std::mt19937 rng(54321);
    long long nLongestCallMs = 0;
    const unsigned int nKills = KillCount();
    for (unsigned int i = 0; i < nKills; ++i) {
        const auto t0 = Clock::now();
        ASSERT_TRUE(client.RunMacro(ID_LOOP)) << "kill " << i;
        EXPECT_LT(MsSince(t0), CALL_BOUND_MS);
        if (i > 0)
            nLongestCallMs = std::max(nLongestCallMs, MsSince(t0));
        Common::CServerMgr::SServerData rec;
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
        m_queues.push_back(rec.msg_name);
        const unsigned long nBefore = traces.m_nTraces.load();
        ASSERT_TRUE(WaitFor([&] { return traces.m_nTraces.load() > nBefore + 20; }, WAIT_MS)) << "kill " << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 30)(rng)));
        ASSERT_EQ(0, kill(static_cast<pid_t>(rec.process_id), SIGKILL));
        ASSERT_TRUE(WaitFor([&] { return kill(static_cast<pid_t>(rec.process_id), 0) != 0; }, WAIT_MS));
    }
    // A last run on the engine the last call started, then the client leaves.
    const auto t0 = Clock::now();
    ASSERT_TRUE(client.RunMacro(ID_LOOP));
    EXPECT_LT(MsSince(t0), CALL_BOUND_MS);
    nLongestCallMs = std::max(nLongestCallMs, MsSince(t0));
    std::printf("%u kills; longest run call after a kill (a fresh engine included) %lld ms\n", nKills,
                nLongestCallMs);
    Common::CServerMgr::SServerData last;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, last));
    m_queues.push_back(last.msg_name);
    const unsigned long nBefore = traces.m_nTraces.load();
    EXPECT_TRUE(WaitFor([&] { return traces.m_nTraces.load() > nBefore + 20; }, WAIT_MS));
    client.Detach(&traces);
    StopClientsEngine(last);
}

// The engine's standard output is a pipe whose reader goes away: the engine
// goes on serving (its log writes fail quietly) and ends the normal way.
TEST_F(DeadPeer, EngineOutlivesTheReaderOfItsOutput)
{
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    const std::string strErr = m_strDir + "stderr.log";
    const int fdErr = open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fdErr, 0);
    const std::string strHost = std::to_string(m_nHost);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fdErr, 2);
        setenv("RV_INPUT_BACKEND", "recorder", 1);
        unsetenv("DISPLAY");
        execl(TAMBERK_PATH, TAMBERK_PATH, "--host_id", strHost.c_str(), "-p", "deadpeer", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(fds[1]);
    close(fdErr);
    ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(m_nHost, WAIT_MS));
    Common::CServerMgr::SServerData rec;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
    m_queues.push_back(rec.msg_name);
    // The reader goes.
    close(fds[0]);

    CEngineClient client;
    std::string strError;
    ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("quick.RVS", TEXT_QUICK, ID_LOOP), RVProto::MDT_FILE_TEXT, &strID).nResult);
    // Every run logs; each is answered and reports its trace.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
        EXPECT_TRUE(client.WaitNotice([](const rvclient::SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; },
                                      WAIT_MS));
    }
    client.Leave();
    EXPECT_EQ(1, WaitChild(pid, END_BOUND_MS)) << tktest::ReadAll(strErr);
    ExpectNothingLeft(rec.msg_name);
}

namespace {

// The shared-memory objects under the test's name prefix; empty when the
// test runs without one.
std::set<std::string> ObjectsUnderPrefix()
{
    std::set<std::string> names;
    const std::string& strPrefix = Common::IpcNamePrefix();
    if (strPrefix.empty())
        return names;
    DIR* pDir = opendir("/dev/shm");
    if (pDir == nullptr)
        return names;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        if (strName.compare(0, strPrefix.size(), strPrefix) == 0)
            names.insert(strName);
    }
    closedir(pDir);
    return names;
}

}  // namespace

// A second terminating signal while the first one's shutdown runs ends the
// engine at once. Both come while the engine is stopped, so the second one
// is there before any shutdown step can finish; between them the engine may
// have withdrawn its record, and then no later engine finds its queue. Once
// the next engine of the host id is up, nothing of the first is left.
TEST_F(DeadPeer, SecondTerminatingSignalEndsTheEngineAtOnce)
{
    const struct
    {
        const char* pszCase;
        bool bRecordFirst;  // the record withdrawn before the second signal
    } cases[] = {
        {"both signals at once", false},
        {"the second after the record is gone", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const std::string strQueue = StartEngine();
        ASSERT_FALSE(strQueue.empty()) << tktest::ReadAll(m_strLog);
        CEngineClient client;
        std::string strError;
        ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
        if (c.bRecordFirst) {
            // A run that ignores its stop keeps the shutdown waiting for it
            // after the record went.
            std::string strID;
            ASSERT_EQ(0, client.AddMacro(Script("busy.RVS", "While True\nWend", ID_LOOP), RVProto::MDT_FILE_TEXT,
                                         &strID)
                             .nResult);
            ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
            ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
            m_engine.Kill(SIGTERM);
            ASSERT_TRUE(WaitFor([&] { return !tktest::ShmObjectExists(Common::CServerMgr::GetSegmentName(m_nHost)); },
                                WAIT_MS));
            m_engine.Kill(SIGTERM);
        } else {
            m_engine.Kill(SIGSTOP);
            m_engine.Kill(SIGINT);
            m_engine.Kill(SIGTERM);
            m_engine.Kill(SIGCONT);
        }
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
        // The engine may have ended by itself between the two signals.
        EXPECT_TRUE(nCode == 128 + SIGTERM || nCode == 128 + SIGINT || (c.bRecordFirst && nCode == 1))
            << nCode << "\n"
            << tktest::ReadAll(m_strLog);
        client.Abandon();

        const std::string strNext = StartEngine();
        ASSERT_FALSE(strNext.empty()) << tktest::ReadAll(m_strLog);
        EXPECT_FALSE(tktest::ShmObjectExists(strQueue));
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(strQueue)));
        if (!Common::IpcNamePrefix().empty()) {
            const std::set<std::string> expected = {
                Common::CServerMgr::GetSegmentName(m_nHost), Common::CServerMgr::GetLockName(m_nHost), strNext,
                Common::CQueueBell::NameOf(strNext)};
            EXPECT_EQ(expected, ObjectsUnderPrefix());
        }
        CEngineClient next;
        ASSERT_TRUE(next.Connect(m_nHost, WAIT_MS, strError)) << strError;
        next.Leave();
        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
        EXPECT_EQ(1, nCode);
        ExpectNothingLeft(strNext);
    }
}

namespace {

// Whether the process waits in a futex call (a thread blocked on a lock or
// condition) as its main thread.
bool InFutexWait(pid_t pid)
{
    const std::string strSyscall = tktest::ReadAll("/proc/" + std::to_string(pid) + "/syscall");
    return strSyscall.compare(0, std::to_string(SYS_futex).size() + 1, std::to_string(SYS_futex) + " ") == 0;
}

// Whether the process is stopped (or traced).
bool IsStopped(pid_t pid)
{
    const std::string strStat = tktest::ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nEnd = strStat.rfind(')');
    return nEnd != std::string::npos && nEnd + 2 < strStat.size() &&
           (strStat[nEnd + 2] == 'T' || strStat[nEnd + 2] == 't');
}

// Stops the engine at a moment when it does not hold its queue's lock: one
// stopped inside a queue call would keep every other process out of the
// queue. Until then it goes on for a moment and is stopped again.
bool StopWithQueueFree(tktest::CEngineProcess& engine, const std::string& strQueue)
{
    for (int nTry = 0; nTry < 10; ++nTry) {
        engine.Kill(SIGSTOP);
        if (!WaitFor([&] { return IsStopped(engine.Pid()); }, WAIT_MS))
            return false;
        try {
            // Takes the lock, giving up after its time-out.
            boost::interprocess::message_queue queue(boost::interprocess::open_only, strQueue.c_str());
            queue.get_num_msg();
            return true;
        } catch (const boost::interprocess::interprocess_exception&) {
        }
        engine.Kill(SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts the queue flood program in its mode on the queue and kills it once
// it waits inside the queue; nExit is its exit code. False when it never came
// to wait there.
bool KillWhenWaitingInQueue(const std::string& strQueue, const char* pszMode, int& nExit)
{
    nExit = -1;
    SChild child = Spawn({QUEUE_FLOOD_PATH, strQueue, pszMode});
    if (child.pid <= 0)
        return false;
    const bool bWaiting = WaitLine(child, WAIT_MS) && WaitFor([&] { return InFutexWait(child.pid); }, WAIT_MS);
    kill(child.pid, SIGKILL);
    nExit = WaitChild(child.pid, WAIT_MS);
    close(child.fdOut);
    return bWaiting;
}

}  // namespace

// Outside programs wait in a send on the engine's full queue and are killed
// there, one after another, until the engine does not serve. Its next
// receive signals the dead waiters inside the queue's condition; should that
// call never return, the engine finds its queue poisoned and ends the normal
// way. Either way each series ends with the engine's end, nothing of it left,
// and the next engine starts and serves.
TEST_F(DeadPeer, SenderKilledWaitingOnAFullQueueNeverWedgesTheEngine)
{
    const unsigned int KILLS_PER_SERIES = 10;
    const std::string strQuick = Script("quick.RVS", TEXT_QUICK, ID_LOOP);
    unsigned int nPoisoned = 0;
    unsigned int nKilled = 0;
    const unsigned int nSeries = KillCount();
    for (unsigned int i = 0; i < nSeries; ++i) {
        const std::string strQueue = StartEngine();
        ASSERT_FALSE(strQueue.empty()) << "series " << i << "\n"
                                       << tktest::ReadAll(m_strLog);
        CEngineClient client;
        std::string strError;
        ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
        bool bServed = true;
        for (unsigned int k = 0; k < KILLS_PER_SERIES && bServed; ++k) {
            // The engine takes nothing out while the queue fills and the sender waits.
            ASSERT_TRUE(StopWithQueueFree(m_engine, strQueue)) << "series " << i;
            int nExit = -1;
            const bool bFull = KillWhenWaitingInQueue(strQueue, "block", nExit);
            EXPECT_EQ(128 + SIGKILL, nExit);
            m_engine.Kill(SIGCONT);
            ASSERT_TRUE(bFull) << "series " << i << ": the sender never waited on the full queue";
            ++nKilled;
            bServed = client.AddMacro(strQuick, RVProto::MDT_FILE_TEXT).nResult == 0;
        }
        if (bServed) {
            client.Leave();
        } else {
            ++nPoisoned;
            client.Abandon();
        }
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << "series " << i << "\n"
                                                            << tktest::ReadAll(m_strLog);
        EXPECT_EQ(1, nCode) << tktest::ReadAll(m_strLog);
        ExpectNothingLeft(strQueue);
        if (!bServed) {
            EXPECT_NE(std::string::npos, tktest::ReadAll(m_strLog).find("poisoned")) << tktest::ReadAll(m_strLog);
        }
    }
    // The next engine starts and serves.
    ExpectNextEngineServes(strQuick);
    std::printf("%u senders killed waiting on the full queue in %u series, %u poisoned the engine's queue\n", nKilled,
                nSeries, nPoisoned);
}

// An outside program of the same user waits in a receive on one of the
// queues and is killed there; a send into that queue would signal the dead
// waiter and never return. On the engine's queue the engine ends the normal
// way and the client's call returns; on the client's queue the client's call
// returns with an error and the engine, its only client out of reach, ends.
// Either way within the bounds, nothing of the engine is left, and the next
// engine starts and serves.
TEST_F(DeadPeer, ReceiverKilledInsideAReceiveNeverWedgesAnything)
{
    const std::string strQuick = Script("quick.RVS", TEXT_QUICK, ID_LOOP);
    for (const bool bEngineQueue : {true, false}) {
        SCOPED_TRACE(bEngineQueue ? "on the engine's queue" : "on the client's queue");
        const std::string strQueue = StartEngine();
        ASSERT_FALSE(strQueue.empty()) << tktest::ReadAll(m_strLog);
        CEngineClient client;
        std::string strError;
        ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
        std::string strID;
        ASSERT_EQ(0, client.AddMacro(strQuick, RVProto::MDT_FILE_TEXT, &strID).nResult);

        int nExit = -1;
        const bool bWaiting = KillWhenWaitingInQueue(bEngineQueue ? strQueue : client.QueueName(), "receive", nExit);
        EXPECT_EQ(128 + SIGKILL, nExit);
        ASSERT_TRUE(bWaiting) << "the receiver never waited in the queue";

        // Calls return, served or not, and at the latest the engine ends.
        const auto t0 = Clock::now();
        for (int i = 0; i < 3; ++i)
            client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID);
        EXPECT_LT(MsSince(t0), CALL_BOUND_MS);
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
        EXPECT_EQ(1, nCode) << tktest::ReadAll(m_strLog);
        EXPECT_NE(std::string::npos, tktest::ReadAll(m_strLog).find("poisoned")) << tktest::ReadAll(m_strLog);
        ExpectNothingLeft(strQueue);
        client.Abandon();
    }
    ExpectNextEngineServes(strQuick);
}

// rvclient whose own queue an outside receiver poisons while it sleeps or
// waits for a status: it fails at once, naming its queue, as the engine drops
// its session, stops its run and, without a client, ends.
TEST_F(DeadPeer, RvclientWhoseQueueIsPoisonedNamesItAndFails)
{
    const std::string strLoop = Script("loop.RVS", "Do\nDelay 20\nLoop", ID_LOOP);
    const struct
    {
        const char* pszCase;
        const char* pszStep;
        const char* pszArg;
    } cases[] = {
        {"sleeping", "sleep", "60000"},
        {"waiting for a status", "wait", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszCase);
        const std::string strQueue = StartEngine();
        ASSERT_FALSE(strQueue.empty()) << tktest::ReadAll(m_strLog);
        const std::string strOut = m_strDir + "rvclient.out";
        tktest::CEngineProcess rvclient;
        ASSERT_TRUE(rvclient.Start(RVCLIENT_PATH,
                                   {"--host", std::to_string(m_nHost), "--timeout", "60000", "add", strLoop, "run",
                                    "@", "wait", "0", c.pszStep, c.pszArg, "running", "@"},
                                   strOut));
        ASSERT_TRUE(WaitFor([&] { return tktest::ReadAll(strOut).find("status ") != std::string::npos; }, WAIT_MS))
            << tktest::ReadAll(strOut);
        const std::vector<std::string> vecQueues = tktest::RegisteredQueues(tktest::ReadAll(m_strLog));
        ASSERT_EQ(1u, vecQueues.size()) << tktest::ReadAll(m_strLog);
        m_queues.push_back(vecQueues[0]);

        int nExit = -1;
        const bool bWaiting = KillWhenWaitingInQueue(vecQueues[0], "receive", nExit);
        EXPECT_EQ(128 + SIGKILL, nExit);
        ASSERT_TRUE(bWaiting) << "the receiver never waited in the queue";
        int nCode = -1;
        ASSERT_TRUE(rvclient.WaitExit(WAIT_MS, nCode)) << tktest::ReadAll(strOut);
        EXPECT_EQ(6, nCode);
        const std::string strText = tktest::ReadAll(strOut);
        EXPECT_NE(std::string::npos, strText.find("rvclient: the client's queue " + vecQueues[0] + " is poisoned"))
            << strText;
        EXPECT_EQ(std::string::npos, strText.find("no reply")) << strText;
        EXPECT_EQ(std::string::npos, strText.find("no status")) << strText;
        EXPECT_EQ(std::string::npos, strText.find("reply 8 ")) << strText;

        ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
        EXPECT_EQ(1, nCode);
        EXPECT_NE(std::string::npos, tktest::ReadAll(m_strLog).find(": its runs are stopped and its session dropped"))
            << tktest::ReadAll(m_strLog);
        ExpectNothingLeft(strQueue);
    }
}

// The same on the engine's queue under the editor's client: its run call
// returns within its bound, the engine ends, and the next run goes to a
// fresh engine, which the client starts by itself.
TEST_F(DeadPeer, ReceiverKilledOnTheEnginesQueueNeverHoldsTheEditorsClient)
{
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    ASSERT_TRUE(StartClientsEngine());
    RVClient::CRVRunHelper::SMacroSimple info;
    ASSERT_TRUE(client.AddMacro(Script("quick.RVS", TEXT_QUICK, ID_LOOP), 0, info));
    Common::CServerMgr::SServerData rec;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
    m_queues.push_back(rec.msg_name);

    int nExit = -1;
    const bool bWaiting = KillWhenWaitingInQueue(rec.msg_name, "receive", nExit);
    EXPECT_EQ(128 + SIGKILL, nExit);
    ASSERT_TRUE(bWaiting) << "the receiver never waited in the queue";

    const auto t0 = Clock::now();
    client.RunMacro(ID_LOOP);
    EXPECT_LT(MsSince(t0), CALL_BOUND_MS);
    EXPECT_TRUE(WaitFor([&] { return kill(static_cast<pid_t>(rec.process_id), 0) != 0; }, END_BOUND_MS));
    EXPECT_FALSE(tktest::ShmObjectExists(rec.msg_name));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(rec.msg_name)));
    // The next run reaches a fresh engine.
    const auto t1 = Clock::now();
    EXPECT_TRUE(client.RunMacro(ID_LOOP));
    EXPECT_LT(MsSince(t1), CALL_BOUND_MS);
    Common::CServerMgr::SServerData last;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, last));
    EXPECT_NE(rec.process_id, last.process_id);
    m_queues.push_back(last.msg_name);
    StopClientsEngine(last);
}

// Two senders killed waiting on the engine's full queue, the first one
// signalled before the second waits: the engine's next receive signals the
// queue's condition and never returns, nor do the receive threads after it,
// while the queue's lock stays free. Only the watch of queue calls finds
// that; the engine ends the normal way, leaving its stuck threads behind
// after their own bound and nothing of itself, and the next engine serves.
TEST_F(DeadPeer, CallStuckInsideTheEnginesQueueEndsTheEngine)
{
    const std::string strQueue = StartEngine();
    ASSERT_FALSE(strQueue.empty()) << tktest::ReadAll(m_strLog);
    ASSERT_TRUE(StopWithQueueFree(m_engine, strQueue));
    auto killWaitingSender = [&] {
        int nExit = -1;
        return KillWhenWaitingInQueue(strQueue, "block", nExit);
    };
    const bool bFirst = killWaitingSender();
    bool bTaken = false;
    try {
        // One message out: the first dead sender is signalled.
        boost::interprocess::message_queue q(boost::interprocess::open_only, strQueue.c_str());
        std::vector<char> buf(q.get_max_msg_size());
        boost::interprocess::message_queue::size_type nSize = 0;
        unsigned int nPriority = 0;
        bTaken = q.try_receive(buf.data(), buf.size(), nSize, nPriority);
    } catch (const boost::interprocess::interprocess_exception&) {
    }
    const bool bSecond = killWaitingSender();
    m_engine.Kill(SIGCONT);
    const auto tGo = Clock::now();
    ASSERT_TRUE(bFirst && bTaken && bSecond) << "the senders never waited on the full queue";

    int nCode = -1;
    ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
    std::printf("the engine ended %lld ms after its queue's condition broke\n", MsSince(tGo));
    EXPECT_EQ(1, nCode) << tktest::ReadAll(m_strLog);
    const std::string strLog = tktest::ReadAll(m_strLog);
    // Its end waited for the stuck receive threads within their own bound,
    // which its guard leaves it.
    EXPECT_NE(std::string::npos, strLog.find("did not end within 5000 ms: left behind")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("it ends at once")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("a call on it has not returned within")) << strLog;
    EXPECT_EQ(std::string::npos, strLog.find("its lock was held over")) << strLog;
    ExpectNothingLeft(strQueue);

    const std::string strNext = StartEngine();
    ASSERT_FALSE(strNext.empty()) << tktest::ReadAll(m_strLog);
    CEngineClient client;
    std::string strError;
    ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
    client.Leave();
    ASSERT_TRUE(m_engine.WaitExit(END_BOUND_MS, nCode)) << tktest::ReadAll(m_strLog);
    ExpectNothingLeft(strNext);
}
