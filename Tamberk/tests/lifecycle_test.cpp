// The engine's life around dying and leaving processes: clients killed or
// leaving at bad moments, the engine killed or ended by a signal, engines
// started together, replayed registrations. The built engine and real client
// processes; nothing of either may stay in shared memory.
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "EngineProcess.h"
#include "MessageUnitClient.h"
#include "MsgDefine.h"
#include "MsgPack.h"
#include "QueueBell.h"
#include "RVRunHelper.h"
#include "ServerMgr.h"
#include "TestScripts.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using rvclient::CEngineClient;
using rvclient::SNotice;
typedef std::chrono::steady_clock Clock;

namespace {

const unsigned int WAIT_MS = 10000;
// Tells "at once" from "after a time-out" (acknowledgements and handshakes
// wait 5 s, requests 10 s), also for a sanitized build on a loaded machine;
// how fast it really is belongs to the bench.
const std::chrono::seconds AT_ONCE(3);
// The engine's default acknowledgement time-out.
const std::chrono::seconds ACK_TIMEOUT(5);
const char* const ID_A = "6b1f0c2e-3d4a-4b5c-8d6e-7f8091a2b3c4";
const char* const ID_B = "7c2a1d3f-4e5b-4c6d-9e7f-8091a2b3c4d5";
const char* const TEXT_QUICK = "TracePrint \"hello\"";
const char* const TEXT_TICK = "Do\nTracePrint \"tick\"\nDelay 20\nLoop";

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool WaitFor(const std::function<bool()>& pred, unsigned int nMs = WAIT_MS)
{
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    while (!pred()) {
        if (Clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Growth of the engine's resident size that a bounded engine stays under in
// a few seconds of a flood; a sanitized engine also keeps freed memory in
// quarantine, held to QUARANTINE_MB for the engines these tests measure.
#if defined(__SANITIZE_ADDRESS__)
const char* const QUARANTINE_MB = "16";
const long RSS_GROWTH_BOUND_KB = 128L * 1024;
#else
const long RSS_GROWTH_BOUND_KB = 64L * 1024;
#endif

// The environment of an engine whose memory is measured.
std::vector<std::string> MeasuredEngineEnv()
{
#if defined(__SANITIZE_ADDRESS__)
    const char* pszOptions = std::getenv("ASAN_OPTIONS");
    std::string strOptions = pszOptions != nullptr ? pszOptions : "";
    if (!strOptions.empty())
        strOptions += ':';
    return {"ASAN_OPTIONS=" + strOptions + "quarantine_size_mb=" + QUARANTINE_MB};
#else
    return {};
#endif
}

// Rounds of a stress loop: a few in the suite, more by hand with
// RV_STRESS_ROUNDS set.
int Rounds(int nDefault)
{
    const char* psz = std::getenv("RV_STRESS_ROUNDS");
    const int n = psz != nullptr ? std::atoi(psz) : 0;
    return n > 0 ? n : nDefault;
}

// Threads joined however the case ends: a joinable thread destroyed would
// end the program in std::terminate. Threads that loop watch Stopping().
class CCaseThreads
{
public:
    CCaseThreads() {}
    ~CCaseThreads() { StopAndJoin(); }
    CCaseThreads(const CCaseThreads&) = delete;
    CCaseThreads& operator=(const CCaseThreads&) = delete;

    void Add(std::function<void()> fn) { m_threads.emplace_back(std::move(fn)); }
    bool Stopping() const { return m_bStop.load(); }
    void StopAndJoin()
    {
        m_bStop = true;
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::atomic<bool> m_bStop{false};
    std::vector<std::thread> m_threads;
};

size_t Count(const std::string& strText, const std::string& strWhat)
{
    size_t n = 0;
    for (size_t p = strText.find(strWhat); p != std::string::npos; p = strText.find(strWhat, p + 1))
        ++n;
    return n;
}

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strDir = tktest::MakeTempDir("life");
        ASSERT_FALSE(m_strDir.empty());
        m_strLog = m_strDir + "engine.log";
        // What an earlier case left, however it ended, is gone before this one.
        tktest::EndWhatIsLeft();
        tktest::RemoveRecord(m_nHost);
    }

    void TearDown() override
    {
        for (auto& pClient : m_clients)
            pClient->Leave();
        m_clients.clear();
        int nCode = 0;
        if (m_engine.Running() && !m_engine.WaitExit(5000, nCode)) {
            m_engine.Kill(SIGKILL);
            m_engine.WaitExit(5000, nCode);
        }
        if (!m_strEngineQueue.empty())
            tktest::RemoveQueue(m_strEngineQueue);
        tktest::RemoveRecord(m_nHost);
        for (const std::string& strQueue : tktest::RegisteredQueues(tktest::ReadAll(m_strLog)))
            tktest::RemoveQueue(strQueue);
        // A case that failed half-way leaves what it started to here.
        tktest::EndWhatIsLeft();
        tktest::ReportOrRemove(m_strDir, HasFailure());
    }

    void StartEngine(const std::vector<std::string>& vecEnv = {})
    {
        ASSERT_TRUE(m_engine.Start(TAMBERK_PATH, {"--host_id", std::to_string(m_nHost), "-p", "lifetest"}, m_strLog,
                                   vecEnv));
        ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(m_nHost, WAIT_MS)) << Log();
        Common::CServerMgr::SServerData rec;
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
        m_strEngineQueue = rec.msg_name;
    }

    CEngineClient& Connect()
    {
        m_clients.push_back(std::unique_ptr<CEngineClient>(new CEngineClient));
        std::string strError;
        EXPECT_TRUE(m_clients.back()->Connect(m_nHost, WAIT_MS, strError)) << strError;
        return *m_clients.back();
    }

    std::string Script(const std::string& strName, const std::string& strText, const std::string& strID = ID_A)
    {
        tktest::SScriptSpec spec;
        spec.strMacroID = strID;
        spec.strText = strText;
        std::string strPath = m_strDir + strName;
        EXPECT_TRUE(tktest::WriteScript(strPath, spec));
        return strPath;
    }

    // Record, lock and the engine's queue and bell are all gone.
    void ExpectNothingLeft()
    {
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetSegmentName(m_nHost)));
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)));
        EXPECT_FALSE(tktest::ShmObjectExists(m_strEngineQueue)) << m_strEngineQueue;
        EXPECT_FALSE(tktest::ShmObjectExists(Common::CQueueBell::NameOf(m_strEngineQueue))) << m_strEngineQueue;
    }

    // Connects, runs the quick script and leaves right after its first
    // notice; the time of the whole cycle.
    static Clock::duration LeaveCycle(unsigned int nHost, const std::string& strPath, bool& bOk)
    {
        auto t0 = Clock::now();
        CEngineClient client;
        std::string strError, strID;
        bOk = client.Connect(nHost, WAIT_MS, strError) &&
              client.AddMacro(strPath, RVProto::MDT_FILE_TEXT, &strID).nResult == 0 &&
              client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult == 0 &&
              client.WaitNotice([](const SNotice&) { return true; }, WAIT_MS);
        client.Leave();
        return Clock::now() - t0;
    }

    std::string Log() { return tktest::ReadAll(m_strLog); }

    unsigned int m_nHost = 3;
    std::string m_strDir;
    std::string m_strLog;
    std::string m_strEngineQueue;
    tktest::CEngineProcess m_engine;
    std::vector<std::unique_ptr<CEngineClient>> m_clients;
};

}  // namespace

// A client process killed during an endless run: at once its run stops,
// the other client's notices keep flowing, and the engine ends once the other
// one leaves, leaving nothing behind (the dead client's queue included).
TEST_F(Lifecycle, KilledClientsRunStopsAndTheEngineEndsWithoutIt)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CEngineClient& b = Connect();
    std::string strTick = Script("tick.RVS", TEXT_TICK);
    tktest::CEngineProcess killed;
    const std::string strOut = m_strDir + "killed.out";
    ASSERT_TRUE(killed.Start(RVCLIENT_PATH, {"--host", std::to_string(m_nHost), "add", strTick, "run", "@", "wait", "0", "sleep", "60000"},
                             strOut));
    ASSERT_TRUE(WaitFor([&] { return Count(tktest::ReadAll(strOut), "trace ") >= 3; })) << tktest::ReadAll(strOut);
    const std::vector<std::string> vecQueues = tktest::RegisteredQueues(Log());
    ASSERT_EQ(2u, vecQueues.size());
    killed.Kill(SIGKILL);
    auto tKill = Clock::now();
    int nCode = 0;
    ASSERT_TRUE(killed.WaitExit(WAIT_MS, nCode));

    ASSERT_TRUE(WaitFor([&] { return Log().find("is gone") != std::string::npos; })) << Log();
    EXPECT_LT(Clock::now() - tKill, AT_ONCE);
    // No further events of the dead client's run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t nTicks = Count(Log(), "tick");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(nTicks, Count(Log(), "tick"));
    // Its queue is gone with it.
    EXPECT_FALSE(tktest::ShmObjectExists(vecQueues[1]));

    std::string strB;
    ASSERT_EQ(0, b.AddMacro(Script("quick.RVS", TEXT_QUICK, ID_B), RVProto::MDT_FILE_TEXT, &strB).nResult);
    for (int i = 0; i < 5; ++i) {
        auto t0 = Clock::now();
        ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strB).nResult);
        ASSERT_TRUE(b.WaitStatus(1, WAIT_MS)) << i;
        EXPECT_LT(Clock::now() - t0, AT_ONCE) << i;
    }
    b.Leave();
    m_clients.clear();
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// Clients leaving right after a notice, with another client connected: no
// cycle waits for an acknowledgement that cannot come. Then eight clients
// coming and going at once.
TEST_F(Lifecycle, BackToBackLeavesNeverStallTheNotices)
{
    const int nCycles = 20;
    const int nThreadCycles = 8;
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CEngineClient& stay = Connect();
    std::string strStay;
    ASSERT_EQ(0, stay.AddMacro(Script("tick.RVS", TEXT_TICK, ID_B), RVProto::MDT_FILE_TEXT, &strStay).nResult);
    ASSERT_EQ(0, stay.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strStay).nResult);
    const std::string strQuick = Script("quick.RVS", TEXT_QUICK);

    Clock::duration tWorst = Clock::duration::zero();
    for (int i = 0; i < nCycles; ++i) {
        bool bOk = false;
        Clock::duration t = LeaveCycle(m_nHost, strQuick, bOk);
        ASSERT_TRUE(bOk) << i;
        tWorst = std::max(tWorst, t);
    }
    EXPECT_LT(tWorst, AT_ONCE);

    std::atomic<int> nFailed{0};
    std::mutex mtx;
    std::vector<Clock::duration> times;
    CCaseThreads threads;
    for (int k = 0; k < 8; ++k) {
        threads.Add([&] {
            for (int i = 0; i < nThreadCycles; ++i) {
                bool bOk = false;
                Clock::duration t = LeaveCycle(m_nHost, strQuick, bOk);
                if (!bOk)
                    ++nFailed;
                std::lock_guard<std::mutex> lock(mtx);
                times.push_back(t);
            }
        });
    }
    threads.StopAndJoin();
    EXPECT_EQ(0, nFailed.load());
    ASSERT_EQ(static_cast<size_t>(8 * nThreadCycles), times.size());
    EXPECT_LT(*std::max_element(times.begin(), times.end()), AT_ONCE);
    // The staying client's notices still flow.
    stay.WaitNotice([](const SNotice&) { return false; }, 0);
    EXPECT_TRUE(stay.WaitNotice([](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; }, 1000));
    // A notice left waiting for a client that left would be given up with a
    // line in the log after the acknowledgement time-out, and a leave taken
    // for a death after a few rounds of the client watch.
    std::this_thread::sleep_for(ACK_TIMEOUT + std::chrono::seconds(1));
    EXPECT_EQ(std::string::npos, Log().find("no acknowledgement")) << Log();
    // Every leave was taken for one, none for a death.
    EXPECT_EQ(std::string::npos, Log().find("is gone")) << Log();
    EXPECT_EQ(std::string::npos, Log().find("illegal data")) << Log();
}

// SIGTERM, SIGINT and SIGHUP end the engine the normal way: runs stopped,
// the normal exit code, nothing of it left behind.
TEST_F(Lifecycle, TerminatingSignalsEndTheEngineNormally)
{
    for (int nSignal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(nSignal);
        ASSERT_NO_FATAL_FAILURE(StartEngine());
        CEngineClient& client = Connect();
        std::string strID;
        ASSERT_EQ(0, client.AddMacro(Script("tick.RVS", TEXT_TICK), RVProto::MDT_FILE_TEXT, &strID).nResult);
        ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
        ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
        m_engine.Kill(nSignal);
        int nCode = -1;
        ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
        EXPECT_EQ(1, nCode);
        EXPECT_NE(std::string::npos, Log().find("signal " + std::to_string(nSignal))) << Log();
        EXPECT_EQ(std::string::npos, Log().find("runs still going")) << Log();
        ExpectNothingLeft();
        // The client finds no engine at once.
        auto t0 = Clock::now();
        bool bRunning = false;
        EXPECT_NE(0, client.IsRunning(strID, bRunning).nSend);
        EXPECT_LT(Clock::now() - t0, AT_ONCE);
        m_clients.clear();
    }
}

// A killed engine: the client's next request fails at once, the record reads
// stale at once, and a new engine of the host id starts, removes what the
// killed one left, and takes a registration at once.
TEST_F(Lifecycle, KilledEngineIsStaleAtOnceAndReplaced)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CEngineClient& client = Connect();
    const std::string strOldQueue = m_strEngineQueue;
    m_engine.Kill(SIGKILL);
    int nCode = 0;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode));
    EXPECT_TRUE(tktest::ShmObjectExists(strOldQueue));

    auto t0 = Clock::now();
    bool bRunning = false;
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, client.IsRunning("x", bRunning).nSend);
    EXPECT_FALSE(Common::CServerMgr::CheckServer(m_nHost));
    CEngineClient late;
    std::string strError;
    EXPECT_FALSE(late.Connect(m_nHost, WAIT_MS, strError));
    EXPECT_NE(std::string::npos, strError.find("no engine")) << strError;
    EXPECT_LT(Clock::now() - t0, AT_ONCE);
    m_clients.clear();

    ASSERT_NO_FATAL_FAILURE(StartEngine());
    EXPECT_NE(strOldQueue, m_strEngineQueue);
    EXPECT_FALSE(tktest::ShmObjectExists(strOldQueue));
    t0 = Clock::now();
    Connect();
    EXPECT_LT(Clock::now() - t0, AT_ONCE);
    m_clients.front()->Leave();
    m_clients.clear();
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode));
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// Two engines of one host id started at the same moment: exactly one runs.
TEST_F(Lifecycle, OfTwoEnginesStartedTogetherExactlyOneRuns)
{
    const int nRounds = Rounds(5);
    for (int i = 0; i < nRounds; ++i) {
        SCOPED_TRACE(i);
        tktest::CEngineProcess a, b;
        const std::string strLogA = m_strDir + "a.log", strLogB = m_strDir + "b.log";
        const std::vector<std::string> args = {"--host_id", std::to_string(m_nHost)};
        ASSERT_TRUE(a.Start(TAMBERK_PATH, args, strLogA));
        ASSERT_TRUE(b.Start(TAMBERK_PATH, args, strLogB));
        ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(m_nHost, WAIT_MS));
        // The refused one ends by itself.
        int nCode = -1;
        bool bAEnded = false, bBEnded = false;
        ASSERT_TRUE(WaitFor([&] {
            if (!bAEnded && a.WaitExit(0, nCode))
                bAEnded = true;
            if (!bBEnded && b.WaitExit(0, nCode))
                bBEnded = true;
            return bAEnded || bBEnded;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(bAEnded && bBEnded);
        EXPECT_EQ(0, nCode);
        tktest::CEngineProcess& running = bAEnded ? b : a;
        EXPECT_EQ(1u, Count(tktest::ReadAll(strLogA) + tktest::ReadAll(strLogB),
                            tktest::ToGbk("禁止进程重复启动")));
        // The one that runs is the recorded one: a client reaches it and it ends.
        CEngineClient client;
        std::string strError;
        ASSERT_TRUE(client.Connect(m_nHost, WAIT_MS, strError)) << strError;
        client.Leave();
        ASSERT_TRUE(running.WaitExit(WAIT_MS, nCode))
            << "A:\n"
            << tktest::ReadAll(strLogA) << "B:\n"
            << tktest::ReadAll(strLogB);
        EXPECT_EQ(1, nCode);
        Common::CServerMgr::SServerData rec;
        EXPECT_FALSE(Common::CServerMgr::GetSrvData(m_nHost, rec));
    }
}

// Twenty replays of a real client's registration: a new client still
// registers at once, the replays are dropped after the handshake time-out,
// and the engine ends once the real clients leave.
TEST_F(Lifecycle, ReplayedRegistrationsNeitherBlockNorKeepTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CEngineClient& a = Connect();
    Common::CServerMgr::SServerData rec;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
    {
        Common::CMessageUnitClient replayer(nullptr);
        ASSERT_TRUE(replayer.AddSrvName(rec.msg_name));
        RVProto::_Register_R req;
        req.set_msg_name(a.QueueName());
        req.set_private_key(a.SessionKey());
        boost::shared_ptr<Common::CMsgPack> pPack(new Common::CMsgPack);
        pPack->GetHead().msg_type = Common::MSG_TYPE_REGISTER;
        ASSERT_TRUE(pPack->SetDataRSA(req, rec.public_key));
        for (int i = 0; i < 20; ++i) {
            boost::shared_ptr<Common::CMsgPack> pCopy(new Common::CMsgPack);
            pCopy->SetHead(&pPack->GetHead());
            pCopy->SetData(pPack->GetData().get(), pPack->GetHead().total_len);
            ASSERT_EQ(0, replayer.SendAsyn(pCopy));
        }
        auto t0 = Clock::now();
        Connect();
        EXPECT_LT(Clock::now() - t0, AT_ONCE);
    }
    // The replays never end their handshake and are dropped after its
    // time-out; the real client, which has not talked yet, is kept.
    EXPECT_TRUE(WaitFor([&] { return Count(Log(), "handshake did not end") == 20; }, 15000)) << Log();
    bool bRunning = true;
    EXPECT_EQ(0, a.IsRunning("none", bRunning).nSend);
    EXPECT_FALSE(bRunning);
    for (auto& pClient : m_clients)
        pClient->Leave();
    m_clients.clear();
    int nCode = 0;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// The record's name held by another user: the engine does not start and
// says whose it is; so does a client.
TEST_F(Lifecycle, RecordNameOfAnotherUserIsReportedWithThatUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving an object to another user needs root";
    const std::string strPath = "/dev/shm/" + Common::CServerMgr::GetSegmentName(m_nHost);
    {
        int fd = open(strPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, fchown(fd, 65534, 65534));
        close(fd);
    }
    ASSERT_TRUE(m_engine.Start(TAMBERK_PATH, {"--host_id", std::to_string(m_nHost)}, m_strLog));
    int nCode = -1;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode));
    EXPECT_EQ(0, nCode);
    EXPECT_NE(std::string::npos, Log().find("belongs to another user: nobody")) << Log();
    CEngineClient client;
    std::string strError;
    EXPECT_FALSE(client.Connect(m_nHost, WAIT_MS, strError));
    EXPECT_NE(std::string::npos, strError.find("belongs to user nobody")) << strError;
    unlink(strPath.c_str());
}

// A new engine started over a killed one's record while four threads probe
// for a live engine without a pause: the probes never make it refuse; it
// starts every time.
TEST_F(Lifecycle, ProbesNeverRefuseAnEngineStartingOverAKilledOne)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CCaseThreads probes;
    for (int i = 0; i < 4; ++i)
        probes.Add([&] {
            while (!probes.Stopping())
                Common::CServerMgr::CheckServer(m_nHost);
        });
    const int nRounds = Rounds(6);
    for (int i = 0; i < nRounds; ++i) {
        m_engine.Kill(SIGKILL);
        int nCode = 0;
        ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << i;
        ASSERT_TRUE(m_engine.Start(TAMBERK_PATH, {"--host_id", std::to_string(m_nHost)}, m_strLog)) << i;
        ASSERT_TRUE(tktest::CEngineProcess::WaitForRecord(m_nHost, WAIT_MS)) << i << "\n"
                                                                             << Log();
        Common::CServerMgr::SServerData rec;
        ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
        ASSERT_EQ(m_engine.Pid(), static_cast<pid_t>(rec.process_id)) << i << "\n"
                                                                      << Log();
        m_strEngineQueue = rec.msg_name;
    }
    probes.StopAndJoin();
    Connect().Leave();
    m_clients.clear();
    int nCode = 0;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// The engine's lock object removed by hand under a running engine: a second
// engine finds the first alive and refuses without touching its record or
// queue; the first keeps serving and, when it ends, removes only its own.
TEST_F(Lifecycle, LockObjectRemovedUnderARunningEngine)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    CEngineClient& client = Connect();
    const pid_t first = m_engine.Pid();
    ASSERT_EQ(0, unlink(("/dev/shm/" + Common::CServerMgr::GetLockName(m_nHost)).c_str()));

    tktest::CEngineProcess second;
    const std::string strSecondLog = m_strDir + "second.log";
    ASSERT_TRUE(second.Start(TAMBERK_PATH, {"--host_id", std::to_string(m_nHost)}, strSecondLog));
    int nCode = -1;
    ASSERT_TRUE(second.WaitExit(WAIT_MS, nCode)) << tktest::ReadAll(strSecondLog);
    EXPECT_EQ(0, nCode);
    EXPECT_NE(std::string::npos, tktest::ReadAll(strSecondLog).find(tktest::ToGbk("禁止进程重复启动")))
        << tktest::ReadAll(strSecondLog);
    // The first engine's objects are all there, and it still serves.
    Common::CServerMgr::SServerData rec;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, rec));
    EXPECT_EQ(first, static_cast<pid_t>(rec.process_id));
    EXPECT_TRUE(tktest::ShmObjectExists(m_strEngineQueue));
    EXPECT_TRUE(Common::CServerMgr::CheckServer(m_nHost));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)));
    bool bRunning = true;
    EXPECT_EQ(0, client.IsRunning("none", bRunning).nSend);

    client.Leave();
    m_clients.clear();
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// A client stopped (as by a debugger) while its script traces without a
// pause: another client's traces keep coming at their pace and the engine's
// memory stays bounded; the stopped client's traces are dropped and counted.
TEST_F(Lifecycle, StoppedClientNeitherHoldsUpOthersNorGrowsTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine(MeasuredEngineEnv()));
    tktest::CEngineProcess stopped;
    const std::string strOut = m_strDir + "stopped.out";
    // The loop begins only once the client is stopped: stopped while it sent
    // into the engine's queue, it would hold that queue's lock.
    ASSERT_TRUE(stopped.Start(RVCLIENT_PATH, {"--host", std::to_string(m_nHost), "add", Script("flood.RVS", "Delay 1500\nDo\nTracePrint \"A\"\nLoop", ID_B), "run", "@", "sleep", "60000"},
                              strOut));
    ASSERT_TRUE(WaitFor([&] { return Count(tktest::ReadAll(strOut), "status ") >= 1; })) << tktest::ReadAll(strOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped.Kill(SIGSTOP);
    const long nRssBefore = tktest::RssKb(m_engine.Pid());

    CEngineClient& b = Connect();
    std::string strTick;
    ASSERT_EQ(0, b.AddMacro(Script("tick.RVS", TEXT_TICK), RVProto::MDT_FILE_TEXT, &strTick).nResult);
    ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strTick).nResult);
    ASSERT_TRUE(b.WaitStatus(0, WAIT_MS));
    const auto isTrace = [](const SNotice& n) { return n.nType == Common::MSG_TYPE_TRACE_PRINT; };
    auto tracesOf = [&] {
        std::vector<SNotice> all = b.AllNotices();
        return static_cast<size_t>(std::count_if(all.begin(), all.end(), isTrace));
    };
    // Five seconds at one trace per 20 ms and more: a single notice lane
    // would pass on one trace per acknowledgement time-out.
    const size_t nBefore = tracesOf();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const size_t nTraces = tracesOf() - nBefore;
    const long nRssAfter = tktest::RssKb(m_engine.Pid());
    EXPECT_GE(nTraces, 25u);
    EXPECT_LT(nRssAfter - nRssBefore, RSS_GROWTH_BOUND_KB) << nRssBefore << " kB -> " << nRssAfter << " kB";

    stopped.Kill(SIGKILL);
    int nCode = 0;
    ASSERT_TRUE(stopped.WaitExit(WAIT_MS, nCode));
    EXPECT_TRUE(WaitFor([&] { return Log().find("traces dropped") != std::string::npos; })) << Log();
    ASSERT_EQ(0, b.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strTick).nResult);
    EXPECT_TRUE(b.WaitStatus(1, WAIT_MS));
    b.Leave();
    m_clients.clear();
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
}

// A healthy client running a trace loop without a pause (a common script
// mistake): the engine's memory and its log stay bounded, the lines left out
// are counted in the log, and the run's status notices all arrive.
TEST_F(Lifecycle, TightTraceLoopKeepsTheEngineAndItsLogBounded)
{
    ASSERT_NO_FATAL_FAILURE(StartEngine(MeasuredEngineEnv()));
    CEngineClient& client = Connect();
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("flood.RVS", "Do\nTracePrint \"A\"\nLoop"), RVProto::MDT_FILE_TEXT, &strID)
                     .nResult);
    const long nRssBefore = tktest::RssKb(m_engine.Pid());
    const long nLogBefore = tktest::FileSize(m_strLog);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(client.WaitStatus(0, WAIT_MS));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long nRssAfter = tktest::RssKb(m_engine.Pid());
    const long nLogAfter = tktest::FileSize(m_strLog);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strID).nResult);
    EXPECT_TRUE(client.WaitStatus(1, WAIT_MS));
    // Unbounded, five seconds of this took hundreds of MB of memory and
    // tens of MB of log.
    EXPECT_LT(nRssAfter - nRssBefore, RSS_GROWTH_BOUND_KB) << nRssBefore << " kB -> " << nRssAfter << " kB";
    EXPECT_LT(nLogAfter - nLogBefore, 4L * 1024 * 1024);
    EXPECT_TRUE(WaitFor([&] { return Log().find("trace lines not logged") != std::string::npos; })) << Log();
    client.Leave();
    m_clients.clear();
    int nCode = 0;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    ExpectNothingLeft();
}

// ---- with an X server of the test's own --------------------------------------

namespace {

bool AnyKeyDown(Display* pDisplay)
{
    char keys[32];
    XQueryKeymap(pDisplay, keys);
    return std::any_of(keys, keys + 32, [](char c) { return c != 0; });
}

unsigned int ButtonMask(Display* pDisplay)
{
    Window root, child;
    int rx, ry, wx, wy;
    unsigned int mask = 0;
    XQueryPointer(pDisplay, DefaultRootWindow(pDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

class LifecycleX : public Lifecycle
{
protected:
    void SetUp() override
    {
        m_nHost = 6;
        Lifecycle::SetUp();
    }
};

}  // namespace

// A signal while the engine's run holds a key and a mouse button down: after
// the engine's end nothing is held in the X server.
TEST_F(LifecycleX, SignalWhileAKeyAndAButtonAreDownReleasesThem)
{
    tktest::CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start: " << xvfb.Why();
    Display* pDisplay = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(nullptr, pDisplay);
    ASSERT_NO_FATAL_FAILURE(StartEngine({"DISPLAY=" + xvfb.Name(), "RV_INPUT_BACKEND=xtest"}));
    CEngineClient& client = Connect();
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("hold.RVS", "KeyDown \"A\", 1\nLeftDown 1\nDo\nDelay 20\nLoop"),
                                 RVProto::MDT_FILE_TEXT, &strID)
                     .nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    ASSERT_TRUE(WaitFor([&] { return AnyKeyDown(pDisplay) && ButtonMask(pDisplay) != 0; }));
    m_engine.Kill(SIGTERM);
    int nCode = -1;
    ASSERT_TRUE(m_engine.WaitExit(WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    EXPECT_FALSE(AnyKeyDown(pDisplay));
    EXPECT_EQ(0u, ButtonMask(pDisplay));
    ExpectNothingLeft();
    m_clients.clear();
    XCloseDisplay(pDisplay);
}

// The X server stops answering as the engine ends while its run holds Shift
// and a key: the normal end waits for the server for good, so only the guard
// ends the engine, at its bound. Before that it tries to let go of the keys
// for a while: a server that goes on meanwhile gets them released.
TEST_F(LifecycleX, AnEndTheXServerHoldsUpEndsAtItsBoundAndLetsGoOfTheKeys)
{
    tktest::CXvfb xvfb;
    ASSERT_TRUE(xvfb.Start()) << "Xvfb did not start: " << xvfb.Why();
    Display* pDisplay = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(nullptr, pDisplay);
    // The engine's bound: its runs' wait, the bounded waits of the rest of its
    // end (the client watch 1 s, the notice lanes 5 s, the receive threads
    // 5 s, the handlers 1 s, the input 1 s) and 2 s; then the release of the
    // input is tried for up to 2 s.
    const unsigned int SHUTDOWN_WAIT_MS = 200;
    const unsigned int GUARD_MS = SHUTDOWN_WAIT_MS + 15000;
    const unsigned int ATTEMPT_MS = 2000;
    // How late the guard may come on a loaded machine (and in a sanitized
    // build): seconds, never a bound's worth.
    const unsigned int LATE_MS = 5000;
    ASSERT_NO_FATAL_FAILURE(StartEngine({"DISPLAY=" + xvfb.Name(), "RV_INPUT_BACKEND=xtest",
                                         "TAMBERK_SHUTDOWN_WAIT_MS=" + std::to_string(SHUTDOWN_WAIT_MS)}));
    CEngineClient& client = Connect();
    std::string strID;
    ASSERT_EQ(0, client.AddMacro(Script("hold.RVS", "KeyDown \"Shift\", 1\nKeyDown \"A\", 1\nDo\nDelay 20\nLoop"),
                                 RVProto::MDT_FILE_TEXT, &strID)
                     .nResult);
    ASSERT_EQ(0, client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult);
    const KeyCode nShift = XKeysymToKeycode(pDisplay, XK_Shift_L);
    const KeyCode nA = XKeysymToKeycode(pDisplay, XK_a);
    auto isDown = [&](KeyCode nKey) {
        char keys[32];
        XQueryKeymap(pDisplay, keys);
        return (keys[nKey / 8] & (1 << (nKey % 8))) != 0;
    };
    ASSERT_TRUE(WaitFor([&] { return isDown(nShift) && isDown(nA); }));

    ASSERT_EQ(0, kill(xvfb.Pid(), SIGSTOP));
    m_engine.Kill(SIGTERM);
    const auto t0 = Clock::now();
    const bool bGuard = WaitFor([&] { return Log().find("did not end within") != std::string::npos; },
                                GUARD_MS + WAIT_MS);
    const long long nGuardMs = MsSince(t0);
    ASSERT_EQ(0, kill(xvfb.Pid(), SIGCONT));
    ASSERT_TRUE(bGuard) << "the engine's end was not ended by its guard\n"
                        << Log();
    EXPECT_GE(nGuardMs, GUARD_MS) << Log();
    EXPECT_LT(nGuardMs, GUARD_MS + LATE_MS) << Log();
    int nCode = -1;
    ASSERT_TRUE(m_engine.WaitExit(ATTEMPT_MS + WAIT_MS, nCode)) << Log();
    EXPECT_EQ(1, nCode);
    EXPECT_LT(MsSince(t0), GUARD_MS + ATTEMPT_MS + WAIT_MS);
    EXPECT_FALSE(isDown(nShift));
    EXPECT_FALSE(isDown(nA));
    EXPECT_EQ(std::string::npos, Log().find("the input was not let go of")) << Log();
    ExpectNothingLeft();
    m_clients.clear();
    XCloseDisplay(pDisplay);
}

// ---- the editor's engine client with the real engine ---------------------------

namespace {

class CStatusLog : public RVClient::CMacroObserver
{
public:
    void OnStatusUpdate(std::string strMacroID, unsigned long, RVClient::RUNNING_STATUS eStatus) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_events.emplace_back(strMacroID, eStatus);
    }
    bool Has(const std::string& strMacroID, RVClient::RUNNING_STATUS eStatus)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return std::find(m_events.begin(), m_events.end(), std::make_pair(strMacroID, eStatus)) != m_events.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_events.clear();
    }

private:
    std::mutex m_mtx;
    std::vector<std::pair<std::string, RVClient::RUNNING_STATUS>> m_events;
};

class EditorClient : public Lifecycle
{
protected:
    void SetUp() override
    {
        m_nHost = 4;
        Lifecycle::SetUp();
        // The engines the client starts inherit this: input to the recorder.
        setenv("RV_INPUT_BACKEND", "recorder", 1);
        unsetenv("DISPLAY");
    }

    // The client is the process's one: a case that failed half-way would
    // leave it registered and calling into what the case held.
    void TearDown() override
    {
        RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
        client.Detach(&m_statuses);
        client.SetEngineGoneHandler(nullptr);
        client.SetRestartHook(nullptr);
        client.StopServer();
        Lifecycle::TearDown();
    }

    CStatusLog m_statuses;
    std::atomic<int> m_nGone{0};
};

}  // namespace

// The engine under the editor's client is killed during a run: at once the
// run shows stopped and the client knows; requests fail at once; the next
// run starts a fresh engine, announces the script again and runs it.
TEST_F(EditorClient, KilledEngineIsNoticedAndTheNextRunStartsAFreshOne)
{
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    const auto eHost = static_cast<RVClient::PRODUCT_ID>(m_nHost);
    client.SetStartWait(WAIT_MS);
    ASSERT_TRUE(client.StartServer(TAMBERK_PATH, "lifetest", eHost));
    Common::CServerMgr::SServerData first;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, first));
    m_strEngineQueue = first.msg_name;

    client.Attach(&m_statuses);
    client.SetEngineGoneHandler([this] { ++m_nGone; });
    client.SetRestartHook([&] { return client.StartServer(TAMBERK_PATH, "lifetest", eHost); });
    RVClient::CRVRunHelper::SMacroSimple info;
    ASSERT_TRUE(client.AddMacro(Script("tick.RVS", TEXT_TICK), 0, info));
    ASSERT_EQ(ID_A, info.macro_id);
    ASSERT_TRUE(client.RunMacro(ID_A));
    ASSERT_TRUE(WaitFor([&] { return m_statuses.Has(ID_A, RVClient::RUNNING_STATUS_RUNNING); }));

    m_statuses.Clear();
    ASSERT_EQ(0, kill(static_cast<pid_t>(first.process_id), SIGKILL));
    auto tKill = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return m_nGone.load() == 1; }));
    EXPECT_LT(Clock::now() - tKill, AT_ONCE);
    EXPECT_TRUE(m_statuses.Has(ID_A, RVClient::RUNNING_STATUS_STOPPED));
    auto t0 = Clock::now();
    EXPECT_FALSE(client.StopMacro(ID_A, 0));
    EXPECT_LT(Clock::now() - t0, AT_ONCE);

    m_statuses.Clear();
    ASSERT_TRUE(client.RunMacro(ID_A));
    Common::CServerMgr::SServerData second;
    ASSERT_TRUE(Common::CServerMgr::GetSrvData(m_nHost, second));
    EXPECT_NE(first.process_id, second.process_id);
    // The killed engine's queue went with the fresh engine's start.
    EXPECT_FALSE(tktest::ShmObjectExists(first.msg_name));
    m_strEngineQueue = second.msg_name;
    EXPECT_TRUE(WaitFor([&] { return m_statuses.Has(ID_A, RVClient::RUNNING_STATUS_RUNNING); }));
    EXPECT_EQ(1, m_nGone.load());

    client.Detach(&m_statuses);
    client.SetEngineGoneHandler(nullptr);
    client.SetRestartHook(nullptr);
    client.StopServer();
    // The fresh engine ends with its only client, leaving nothing behind.
    EXPECT_TRUE(WaitFor([&] { return !tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)); }));
    ExpectNothingLeft();
}

// The last editor leaves and a new one starts at once, round after round:
// the ending engine's successor waits for its lock, and the script runs
// every time.
TEST_F(EditorClient, LastEditorLeavesAndANewOneStartsAtOnce)
{
    RVClient::CRVRunHelper& client = RVClient::CRVRunHelper::GetInstance();
    const auto eHost = static_cast<RVClient::PRODUCT_ID>(m_nHost);
    client.SetStartWait(WAIT_MS);
    client.Attach(&m_statuses);
    const std::string strPath = Script("quick.RVS", TEXT_QUICK);
    const int nRounds = Rounds(10);
    for (int i = 0; i < nRounds; ++i) {
        m_statuses.Clear();
        ASSERT_TRUE(client.StartServer(TAMBERK_PATH, "lifetest", eHost)) << i;
        RVClient::CRVRunHelper::SMacroSimple info;
        ASSERT_TRUE(client.AddMacro(strPath, 0, info)) << i;
        ASSERT_TRUE(client.RunMacro(ID_A)) << i;
        ASSERT_TRUE(WaitFor([&] { return m_statuses.Has(ID_A, RVClient::RUNNING_STATUS_STOPPED); })) << i;
        client.StopServer();
    }
    client.Detach(&m_statuses);
    EXPECT_TRUE(WaitFor([&] { return !tktest::ShmObjectExists(Common::CServerMgr::GetLockName(m_nHost)); }));
    EXPECT_FALSE(tktest::ShmObjectExists(Common::CServerMgr::GetSegmentName(m_nHost)));
}
