// Runs, repeats, requests and notices through the run manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "Macro.h"
#include "RunObserver.h"

namespace {

using VelmarLua::CExecutor;
using VelmarLua::CExecutorMgr;
using Ms = std::chrono::milliseconds;

// These are the status codes the observer records for each run, in the order they are reported.
const int RUNED = CExecutor::EXECUTING_STATUS_RUNED;
const int STOPED = CExecutor::EXECUTING_STATUS_STOPED;
const int PAUSED = CExecutor::EXECUTING_STATUS_PAUSED;

// The script prints one trace per turn, so trace counts equal turn counts.
const char* const TURN_SCRIPT = "function main() LuaAuxLib.TracePrint('s_1:', 'turn') end";
// A run that keeps calling functions, so every request meets a hook event.
const char* const BUSY_SCRIPT =
    "function main() for i = 1, 1000000 do LuaAuxLib.TracePrint('s_1:', 'tick') LuaAuxLib.Sleep(5) end end";

class ExecutorMgrTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        m_pObserver = &CRunObserver::Instance();
    }

    // Counts the traces of this key whose text equals strText, as they stand at the moment of the
    // call.
    size_t Count(const std::string& strKey, const std::string& strText)
    {
        size_t n = 0;
        for (const std::string& t : m_pObserver->Traces(strKey))
            n += t == strText;
        return n;
    }

    // Blocks in the observer until at least n trace notices of this key carry strText. Returns
    // false if the observer's wait gives up first.
    bool WaitTraces(const std::string& strKey, const std::string& strText, size_t n)
    {
        return m_pObserver->WaitFor(strKey, [&](const std::vector<SNotice>& v) {
            size_t k = 0;
            for (const SNotice& x : v)
                k += x.eKind == SNotice::KIND_TRACE && x.strText == strText;
            return k >= n;
        });
    }

    // Works like WaitTraces but counts status notices that report nStatus.
    bool WaitStatusCount(const std::string& strKey, int nStatus, size_t n)
    {
        return m_pObserver->WaitFor(strKey, [&](const std::vector<SNotice>& v) {
            size_t k = 0;
            for (const SNotice& x : v)
                k += x.eKind == SNotice::KIND_STATUS && x.nStatus == nStatus;
            return k >= n;
        });
    }

    CRunObserver* m_pObserver = nullptr;
};

// Repeat type and count handed to the code, with the number of turns they must produce.
struct SRepeatCase
{
    uint32_t nType;
    uint32_t nCount;
    size_t nTurns;
};

TEST_F(ExecutorMgrTest, RepeatTypesAndCounts)
{
    // Type 0 runs count turns, so count 0 gives no turn. Types 2 and 7 run no turn whatever their
    // count. Every run, even one without turns, still reports running and then stopped.
    const SRepeatCase cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 3, 3}, {2, 5, 0}, {7, 1, 0}};
    for (const SRepeatCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.nType << " count " << c.nCount);
        std::string key = UniqueKey("repeat");
        auto t0 = std::chrono::steady_clock::now();
        unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(TURN_SCRIPT, c.nType, c.nCount), 0);
        // A run that performs no turn still gets a non-zero ID.
        EXPECT_NE(id, 0u);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        auto elapsed = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));
        EXPECT_EQ(Count(key, "turn\n"), c.nTurns);
        EXPECT_EQ(m_pObserver->TurnEnds(key), c.nTurns);
        // Every turn is followed by its 50 ms pause.
        EXPECT_GE(elapsed, Ms(50 * c.nTurns));
        std::vector<SNotice> notices = m_pObserver->ForKey(key);
        std::vector<std::chrono::steady_clock::time_point> turns;
        for (const SNotice& n : notices)
            if (n.eKind == SNotice::KIND_TRACE && n.strText == "turn\n")
                turns.push_back(n.tWhen);
        for (size_t i = 1; i < turns.size(); ++i)
        {
            // Consecutive turn traces must lie at least 49 ms apart, one below the pause.
            EXPECT_GE(turns[i] - turns[i - 1], Ms(49));
        }
        if (c.nTurns > 0)
        {
            // The last notice comes at least a pause after the last turn's trace, so the pause
            // follows the final turn too.
            EXPECT_GE(notices.back().tWhen - turns.back(), Ms(49));
        }
    }
    EXPECT_FALSE(CExecutorMgr::IsMacroRunning("repeat#1"));
}

TEST_F(ExecutorMgrTest, StopDuringTheSecondOfFiveTurns)
{
    std::string key = UniqueKey("stop5");
    // The first turn sleeps 100 ms, the second a minute: the stop lands in
    // its Sleep however late it comes.
    const char* script = "function main() LuaAuxLib.TracePrint('s_1:', 'turn') n = (n or 0) + 1 "
                         "LuaAuxLib.Sleep(n == 1 and 100 or 60000) LuaAuxLib.TracePrint('s_1:', 'after') end";
    // Five turns are requested, but the stop arrives during the second one.
    unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(script, 0, 5), 0);
    ASSERT_TRUE(WaitTraces(key, "turn\n", 2));
    // A stop addressed by a live run's ID returns 1.
    EXPECT_EQ(CExecutorMgr::StopMacro(key, id), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(key));
    EXPECT_EQ(Count(key, "turn\n"), 2u);
    // Only the first turn's Sleep ran out.
    EXPECT_EQ(Count(key, "after\n"), 1u);
    // The stopped second turn still sends its turn-end line, making two.
    EXPECT_EQ(m_pObserver->TurnEnds(key), 2u);
    EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));
}

TEST_F(ExecutorMgrTest, EndlessRunEndsOnlyOnAStop)
{
    std::string key = UniqueKey("endless");
    // Type 1 with count 0 repeats turns until a stop arrives.
    unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(TURN_SCRIPT, 1, 0), 0);
    ASSERT_TRUE(WaitTraces(key, "turn\n", 3));
    EXPECT_EQ(CExecutorMgr::IsMacroRunning(key), 1);
    // ID 0 addresses the runs of the key.
    EXPECT_EQ(CExecutorMgr::StopMacro(key, 0), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(key));
    EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));
    EXPECT_EQ(CExecutorMgr::IsMacroRunning(key), 0);
    // Waits until the manager has dropped the run's entry. Only then does a stop by its ID find
    // nothing and return 0.
    ASSERT_TRUE(WaitUnregistered(key, id));
    EXPECT_EQ(CExecutorMgr::StopMacro(key, id), 0);
}

TEST_F(ExecutorMgrTest, PauseContinueAndStopWhilePaused)
{
    std::string key = UniqueKey("pause");
    unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(BUSY_SCRIPT, 1, 0), 0);
    ASSERT_TRUE(WaitTraces(key, "tick\n", 2));

    // Two pause requests make one paused report.
    EXPECT_EQ(CExecutorMgr::PauseMacro(key, id), 1);
    EXPECT_EQ(CExecutorMgr::PauseMacro(key, id), 1);
    ASSERT_TRUE(WaitStatusCount(key, PAUSED, 1));
    // Ticks are counted once the pause has been reported, and none may appear during the next 150
    // ms.
    size_t nTicks = Count(key, "tick\n");
    std::this_thread::sleep_for(Ms(150));
    EXPECT_EQ(Count(key, "tick\n"), nTicks);

    EXPECT_EQ(CExecutorMgr::ResumeMacro(key, id), 1);
    // The continue is the second RUNED report.
    ASSERT_TRUE(WaitStatusCount(key, RUNED, 2));
    ASSERT_TRUE(WaitTraces(key, "tick\n", nTicks + 2));

    // A continue for a running run reports running once more.
    EXPECT_EQ(CExecutorMgr::ResumeMacro(key, id), 1);
    ASSERT_TRUE(WaitStatusCount(key, RUNED, 3));

    // Flip pauses a running run and continues a paused one.
    EXPECT_EQ(CExecutorMgr::FlipMacroState(key, 0), 1);
    ASSERT_TRUE(WaitStatusCount(key, PAUSED, 2));
    EXPECT_EQ(CExecutorMgr::FlipMacroState(key, id), 1);
    ASSERT_TRUE(WaitStatusCount(key, RUNED, 4));
    EXPECT_EQ(CExecutorMgr::FlipMacroState(key, id), 1);
    ASSERT_TRUE(WaitStatusCount(key, PAUSED, 3));

    size_t nEnds = m_pObserver->TurnEnds(key);
    EXPECT_EQ(CExecutorMgr::StopMacro(key, id), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(key));
    // The eight reports in order: start, pause, continue, a second continue, three flips, then the
    // stop from the paused state.
    EXPECT_EQ(m_pObserver->Statuses(key),
              (std::vector<int>{RUNED, PAUSED, RUNED, RUNED, PAUSED, RUNED, PAUSED, STOPED}));
    // The stopped turn ends with its end-of-turn line and no error line.
    EXPECT_EQ(m_pObserver->TurnEnds(key), nEnds + 1);
    for (const std::string& t : m_pObserver->Traces(key))
        EXPECT_EQ(t, "tick\n");
}

TEST_F(ExecutorMgrTest, StopReachesLoopsWithoutCallsAndCaughtStops)
{
    struct SCase
    {
        const char* pszName;
        const char* pszScript;
    };
    // Three ways to stay busy: a loop with no function calls, loops wrapped in pcall that catch
    // errors, and a loop inside a coroutine. The stop must end every one of them.
    const SCase cases[] = {
        {"bare loop", "function main() LuaAuxLib.TracePrint('s_1:', 'in') while true do end end"},
        {"caught", "function main() LuaAuxLib.TracePrint('s_1:', 'in') while true do "
                   "pcall(function() while true do end end) end end"},
        {"coroutine", "function main() LuaAuxLib.TracePrint('s_1:', 'in') "
                      "local co = coroutine.create(function() while true do end end) coroutine.resume(co) end"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::string key = UniqueKey("loop");
        unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(c.pszScript, 1, 0), 0);
        ASSERT_TRUE(WaitTraces(key, "in\n", 1));
        // Gives the script time to enter its loop before the stop arrives.
        std::this_thread::sleep_for(Ms(20));
        // The key is wrong but the ID is right; a non-zero ID alone is enough to find the run.
        EXPECT_EQ(CExecutorMgr::StopMacro("other key", id), 1);
        ASSERT_TRUE(m_pObserver->WaitStopped(key, 1, 5000));
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));
    }
}

TEST_F(ExecutorMgrTest, StopRightAfterStartIsNotLost)
{
    // Twenty runs are each stopped right after starting, so the stop races the run's start.
    for (int i = 0; i < 20; ++i)
    {
        std::string key = UniqueKey("early");
        unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(TURN_SCRIPT, 1, 0), 0);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(CExecutorMgr::StopMacro(key, id), 1);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        // Even when the stop wins the race, the run reports running once before it reports
        // stopped.
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));
        // The run may have begun its first turn before the request came.
        EXPECT_LE(Count(key, "turn\n"), 1u);
    }
}

TEST_F(ExecutorMgrTest, RunOnceIsRefusedWhileARunLives)
{
    std::string key = UniqueKey("once");
    auto pCode = LuaCode(BUSY_SCRIPT, 1, 0);
    // With run_once set, a second RunMacro for this key is refused while the first run lives.
    pCode->set_run_once(true);
    unsigned long first = CExecutorMgr::RunMacro(key, pCode, 0);
    unsigned long second = CExecutorMgr::RunMacro(key, pCode, 0);
    EXPECT_NE(first, 0u);
    // The refused call still returns its own non-zero ID, different from the first.
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    ASSERT_TRUE(WaitTraces(key, "tick\n", 1));
    // The refused run has no entry: requests for it find nothing.
    EXPECT_EQ(CExecutorMgr::PauseMacro(key, second), 0);
    EXPECT_EQ(CExecutorMgr::StopMacro(key, first), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(key));
    // Waits longer so that any late report from the refused run would show up in the list.
    std::this_thread::sleep_for(Ms(100));
    EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, STOPED}));

    // Without run-once, two runs of one key live side by side.
    std::string key2 = UniqueKey("twice");
    unsigned long a = CExecutorMgr::RunMacro(key2, LuaCode(BUSY_SCRIPT, 1, 0), 0);
    unsigned long b = CExecutorMgr::RunMacro(key2, LuaCode(BUSY_SCRIPT, 1, 0), 0);
    EXPECT_NE(a, b);
    ASSERT_TRUE(WaitStatusCount(key2, RUNED, 2));
    // ID 0 stops both runs of the key in one call.
    EXPECT_EQ(CExecutorMgr::StopMacro(key2, 0), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(key2, 2));
    std::vector<unsigned long> ids;
    for (const SNotice& n : m_pObserver->ForKey(key2))
        if (n.eKind == SNotice::KIND_STATUS && n.nStatus == STOPED)
            ids.push_back(n.nRunThreadID);
    // Each STOPED notice carries the ID RunMacro returned. The lists are sorted because the two
    // runs may report in either order.
    std::sort(ids.begin(), ids.end());
    std::vector<unsigned long> expected = {a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(ExecutorMgrTest, AddressingAndQueries)
{
    std::string keyA = UniqueKey("A");
    std::string keyB = UniqueKey("B");
    unsigned long a = CExecutorMgr::RunMacro(keyA, LuaCode(BUSY_SCRIPT, 1, 0), 0);
    unsigned long b = CExecutorMgr::RunMacro(keyB, LuaCode(BUSY_SCRIPT, 1, 0), 0);
    ASSERT_TRUE(WaitTraces(keyA, "tick\n", 1));
    ASSERT_TRUE(WaitTraces(keyB, "tick\n", 1));

    EXPECT_EQ(CExecutorMgr::IsMacroRunning("no such key"), 0);
    // A stop by key alone returns 1 even when no run has that key. A stop by an unknown ID returns
    // 0.
    EXPECT_EQ(CExecutorMgr::StopMacro("no such key", 0), 1);
    EXPECT_EQ(CExecutorMgr::StopMacro(keyA, 0xFFFFFFF0ul), 0);
    // Step requests for a key with a live run also return 1.
    EXPECT_EQ(CExecutorMgr::StepInto(keyA), 1);
    EXPECT_EQ(CExecutorMgr::StepOver(keyA), 1);

    // A non-zero ID names its run whatever the key.
    EXPECT_EQ(CExecutorMgr::StopMacro(keyA, b), 1);
    ASSERT_TRUE(m_pObserver->WaitStopped(keyB));
    EXPECT_EQ(CExecutorMgr::IsMacroRunning(keyA), 1);

    // Stops every live run; only A is left at this point.
    CExecutorMgr::StopAllMacro(0);
    ASSERT_TRUE(m_pObserver->WaitStopped(keyA));
    ASSERT_TRUE(WaitUnregistered(keyA, a));
    EXPECT_EQ(CExecutorMgr::StopMacro(keyA, a), 0);

    // Notices from a thread that runs no run go nowhere.
    size_t before = m_pObserver->ForKey("").size();
    // The test thread belongs to no run, so these calls add no notice. The thread also maps to no
    // Lua state and to ID 0.
    CExecutorMgr::OnTracePrint("x", 1, "dropped");
    CExecutorMgr::OnStatusUpdate(CExecutor::EXECUTING_STATUS_RUNED);
    EXPECT_EQ(m_pObserver->ForKey("").size(), before);
    EXPECT_EQ(CExecutorMgr::GetThreadVmware().second, nullptr);
    EXPECT_EQ(CExecutorMgr::TransThreadID(std::this_thread::get_id()), 0u);
}

} // namespace
