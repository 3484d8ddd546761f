// A stop ends the command a run is in, no later request undoes it, and a
// stopped run lets go of what it pressed; a run that ends on its own keeps
// it. A pause comes between the repeats of a command and inside a Sleep.
// Against the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "KeyNameTable.h"
#include "RunObserver.h"

namespace {

using VelmarLua::CExecutor;
using VelmarLua::CExecutorMgr;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// The keys ("k" and the code) and buttons ("left", "right", "other") that
// the events leave down, in posting order. Typed text does not count.
std::set<std::string> HeldAfter(const std::vector<SEmuRecord>& records)
{
    std::set<std::string> held;
    for (const SEmuRecord& r : records)
    {
        const SEmuEvent& e = r.event;
        if (r.eKind != SEmuRecord::KIND_EVENT)
            continue;
        if ((e.eType == EMU_EVENT_KEY_DOWN || e.eType == EMU_EVENT_KEY_UP) && e.strUnicode.empty())
        {
            std::string k = "k" + std::to_string(e.nKeyCode);
            if (e.eType == EMU_EVENT_KEY_DOWN)
                held.insert(k);
            else
                held.erase(k);
        }
        else if (e.eType == EMU_EVENT_LEFT_MOUSE_DOWN)
            held.insert("left");
        else if (e.eType == EMU_EVENT_LEFT_MOUSE_UP)
            held.erase("left");
        else if (e.eType == EMU_EVENT_RIGHT_MOUSE_DOWN)
            held.insert("right");
        else if (e.eType == EMU_EVENT_RIGHT_MOUSE_UP)
            held.erase("right");
        else if (e.eType == EMU_EVENT_OTHER_MOUSE_DOWN)
            held.insert("other");
        else if (e.eType == EMU_EVENT_OTHER_MOUSE_UP)
            held.erase("other");
    }
    return held;
}

const int RUNED = CExecutor::EXECUTING_STATUS_RUNED;
const int PAUSED = CExecutor::EXECUTING_STATUS_PAUSED;
const int STOPED = CExecutor::EXECUTING_STATUS_STOPED;

class StopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        m_pRecorder = CRecorderBackend::Instance();
        ASSERT_NE(m_pRecorder, nullptr);
        m_pObserver = &CRunObserver::Instance();
        // Keys that earlier tests pressed outside any run stay out of the way.
        CEmuBackend::ReleaseRun(0);
        m_pRecorder->Clear();
    }

    bool WaitTrace(const std::string& strKey, const std::string& strText)
    {
        return m_pObserver->WaitFor(strKey, [&](const std::vector<SNotice>& v) {
            for (const SNotice& n : v)
                if (n.eKind == SNotice::KIND_TRACE && n.strText == strText)
                    return true;
            return false;
        });
    }

    // When the key's n-th report of the status came; false when none did.
    bool WaitStatus(const std::string& strKey, int nStatus, size_t n, Clock::time_point& tWhen)
    {
        return m_pObserver->WaitFor(strKey, [&](const std::vector<SNotice>& v) {
            size_t k = 0;
            for (const SNotice& x : v)
                if (x.eKind == SNotice::KIND_STATUS && x.nStatus == nStatus && ++k == n)
                {
                    tWhen = x.tWhen;
                    return true;
                }
            return false;
        });
    }

    // Starts a run of main's body between the traces "in" and "after", and
    // waits until it is in the command: past "in" and, when it posts, past
    // its first press. A run that does not get there fails the test, stopped.
    void StartInCommand(unsigned long& id, const std::string& strKey, const std::string& strCommand, bool bPosts,
                        bool bDebug = false)
    {
        const std::string strMain = "function main() LuaAuxLib.TracePrint('s_1:', 'in') " + strCommand +
                                    " LuaAuxLib.TracePrint('s_1:', 'after') end";
        id = bDebug ? CExecutorMgr::DebugMacro(strKey, LuaCode(strMain), 0)
                    : CExecutorMgr::RunMacro(strKey, LuaCode(strMain), 0);
        ASSERT_NE(id, 0u);
        bool bIn = WaitTrace(strKey, "in\n");
        const Clock::time_point tGiveUp = Clock::now() + std::chrono::seconds(20);
        while (bIn && bPosts && Presses(m_pRecorder->Snapshot()) == 0 && Clock::now() < tGiveUp)
            std::this_thread::sleep_for(Ms(5));
        if (bIn && (!bPosts || Presses(m_pRecorder->Snapshot()) != 0))
            return;
        CExecutorMgr::StopMacro(strKey, id);
        m_pObserver->WaitStopped(strKey);
        FAIL() << "the run never got into " << strCommand << (bIn ? ": no press came" : ": no trace \"in\" came");
    }

    bool WaitTurnEnds(const std::string& strKey, size_t nEnds)
    {
        return m_pObserver->WaitFor(strKey, [&](const std::vector<SNotice>& v) {
            size_t k = 0;
            for (const SNotice& n : v)
                k += n.eKind == SNotice::KIND_TRACE && n.strText == TURN_END;
            return k >= nEnds;
        });
    }

    // Lets go of what a run left down, through a run of its own.
    void LetGo(const std::string& strKeys)
    {
        std::string strMain = "function main() ";
        for (const char* pszName : {"SHIFT", "F9"})
            strMain += std::string("LuaAuxLib.KeyUp('") + pszName + "', 1) ";
        strMain += "LuaAuxLib.LeftUp(1) LuaAuxLib.RightUp(1) end";
        const std::string key = UniqueKey("letgo " + strKeys);
        ASSERT_NE(CExecutorMgr::RunMacro(key, LuaCode(strMain), 0), 0u);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        m_pRecorder->Clear();
    }

    CRecorderBackend* m_pRecorder = nullptr;
    CRunObserver* m_pObserver = nullptr;
};

// Each command is stopped while it repeats or waits: the turn ends long
// before the command would have, the script's next line is not reached, far
// fewer presses were made than asked for, and nothing is left down.
TEST_F(StopTest, AStopEndsEveryRepeatingOrWaitingCommand)
{
    struct SCase
    {
        const char* pszCommand;
        size_t nCount; // presses asked for; 0: no bound to check
        bool bPosts;   // whether the command posts from its start
    } const cases[] = {
        {"LuaAuxLib.KeyPress('a', 100000)", 100000, true},
        {"LuaAuxLib.KeyDown('F9', 4294967295)", 0, true},
        {"LuaAuxLib.KeyUp('F9', 4294967295)", 0, true},
        {"LuaAuxLib.LeftClick(100000)", 100000, true},
        {"LuaAuxLib.LeftDoubleClick(100000)", 200000, true},
        {"LuaAuxLib.LeftDown(4294967295)", 0, true},
        {"LuaAuxLib.RightClick(100000)", 100000, true},
        {"LuaAuxLib.RightDown(4294967295)", 0, true},
        {"LuaAuxLib.MiddleClick(100000)", 100000, true},
        {"LuaAuxLib.LeftUp(4294967295)", 0, true},
        {"for i = 1, 100000 do LuaAuxLib.KeyGroup('CTRL+SHIFT+ALT+s') end", 400000, true},
        {"LuaAuxLib.Sleep(4294967)", 0, false},
        {"LuaAuxLib.SayString(string.rep('x', 3000000))", 0, true},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        m_pRecorder->Clear();
        const std::string key = UniqueKey("command");
        const std::string strMain = std::string("function main() LuaAuxLib.TracePrint('s_1:', 'in') ") +
                                    c.pszCommand + " LuaAuxLib.TracePrint('s_1:', 'after') end";
        unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(strMain), 0);
        ASSERT_NE(id, 0u);
        ASSERT_TRUE(WaitTrace(key, "in\n"));
        // Well inside the command.
        for (int i = 0; i < 500 && c.bPosts && m_pRecorder->Count() == 0; ++i)
            std::this_thread::sleep_for(Ms(10));
        std::this_thread::sleep_for(Ms(30));
        EXPECT_EQ(CExecutorMgr::StopMacro(key, id), 1);
        // Without the stop each command would run for minutes at least.
        ASSERT_TRUE(WaitTurnEnds(key, 1));
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n"}));
        std::vector<SEmuRecord> records = m_pRecorder->Take();
        if (c.nCount != 0)
        {
            EXPECT_LT(Presses(records), c.nCount / 10);
        }
        EXPECT_EQ(HeldAfter(records), std::set<std::string>());
    }
}

// A turn that ends normally with a key and a button down keeps them down;
// a stop in the pause after such a turn, in an endless run or after the
// last counted turn, lets go of them.
TEST_F(StopTest, AStopBetweenTurnsLetsGoOfWhatTheTurnsHeld)
{
    const std::string strMain = "function main() LuaAuxLib.KeyDown('SHIFT', 1) LuaAuxLib.RightDown(1) end";
    struct SCase
    {
        const char* pszName;
        uint32_t nType;
        uint32_t nCount;
        size_t nTurns; // turns to wait for before the stop
    } const cases[] = {
        {"endless", 1, 0, 3},
        {"after the last turn", 0, 2, 2},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        bool bInPause = false;
        // The stop goes out right after a turn's end; a loaded machine may
        // delay it past the pause, then the try is made again.
        for (int nTry = 0; nTry < 5 && !bInPause; ++nTry)
        {
            m_pRecorder->Clear();
            const std::string key = UniqueKey("between");
            unsigned long id = CExecutorMgr::RunMacro(key, LuaCode(strMain, c.nType, c.nCount), 0);
            ASSERT_NE(id, 0u);
            ASSERT_TRUE(WaitTurnEnds(key, c.nTurns));
            CExecutorMgr::StopMacro(key, id);
            const Clock::time_point tStop = Clock::now();
            ASSERT_TRUE(m_pObserver->WaitStopped(key));

            Clock::time_point tLastEnd;
            size_t nEndsBefore = 0;
            for (const SNotice& n : m_pObserver->ForKey(key))
                if (n.eKind == SNotice::KIND_TRACE && n.strText == TURN_END && n.tWhen <= tStop)
                {
                    tLastEnd = n.tWhen;
                    ++nEndsBefore;
                }
            // Each turn is followed by a pause of at least 50 ms.
            bInPause = nEndsBefore >= c.nTurns && tStop - tLastEnd < Ms(40);
            std::vector<SEmuRecord> records = m_pRecorder->Take();
            // Every turn but a stopped one pressed both.
            EXPECT_GE(Presses(records), 2 * c.nTurns);
            if (bInPause || c.nType == 1)
            {
                EXPECT_EQ(HeldAfter(records), std::set<std::string>()) << "try " << nTry;
            }
            else
            {
                // The run had ended before the stop came.
                LetGo(key);
            }
        }
        EXPECT_TRUE(bInPause) << "no stop landed between turns";
    }
}

// EndScript and the normal end of a run keep what the run pressed down.
TEST_F(StopTest, EndScriptAndANormalEndKeepKeysHeld)
{
    const std::string strPress = "LuaAuxLib.KeyDown('SHIFT', 1) LuaAuxLib.KeyDown('F9', 1) LuaAuxLib.LeftDown(1) ";
    const std::pair<const char*, std::string> cases[] = {
        {"normal end", "function main() " + strPress + "end"},
        {"EndScript", "function main() " + strPress + "error('EndScript') LuaAuxLib.KeyUp('SHIFT', 1) end"},
    };
    const std::set<std::string> held = {"k" + std::to_string(String2KeyCode("SHIFT")),
                                        "k" + std::to_string(String2KeyCode("F9")), "left"};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        m_pRecorder->Clear();
        const std::string key = UniqueKey("keep");
        ASSERT_NE(CExecutorMgr::RunMacro(key, LuaCode(c.second, 0, 2), 0), 0u);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        EXPECT_EQ(m_pObserver->TurnEnds(key), 2u);
        EXPECT_EQ(HeldAfter(m_pRecorder->Take()), held);
        LetGo(key);
    }
}

// However close behind a stop the other requests come, the run ends as
// stopped inside its command, never reports running again, and lets go of
// what it held.
TEST_F(StopTest, NoLaterRequestUndoesAStop)
{
    enum REQUEST
    {
        STOP,
        PAUSE,
        CONTINUE,
        FLIP,
        STEP_INTO,
        AWAIT_PAUSED, // not a request: waits until the run reports paused
    };
    struct SCase
    {
        const char* pszName;
        std::vector<REQUEST> vecRequests;
        bool bDebug;
    } const cases[] = {
        {"stop, pause", {STOP, PAUSE}, false},
        {"stop, continue", {STOP, CONTINUE}, false},
        {"stop, flip", {STOP, FLIP}, false},
        {"stop, step into", {STOP, STEP_INTO}, true},
        {"pause, stop", {PAUSE, STOP}, false},
        {"pause, stop, continue", {PAUSE, STOP, CONTINUE}, false},
        {"paused, stop", {PAUSE, AWAIT_PAUSED, STOP}, false},
        {"paused, stop, continue", {PAUSE, AWAIT_PAUSED, STOP, CONTINUE}, false},
        {"paused, continue, stop, pause", {PAUSE, AWAIT_PAUSED, CONTINUE, STOP, PAUSE}, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        m_pRecorder->Clear();
        const std::string key = UniqueKey("undo");
        // Some fourteen hours of presses.
        unsigned long id = 0;
        ASSERT_NO_FATAL_FAILURE(StartInCommand(id, key, "LuaAuxLib.KeyPress('a', 1000000)", true, c.bDebug));
        for (REQUEST r : c.vecRequests)
        {
            switch (r)
            {
            case STOP:
                CExecutorMgr::StopMacro(key, id);
                break;
            case PAUSE:
                CExecutorMgr::PauseMacro(key, id);
                break;
            case CONTINUE:
                CExecutorMgr::ResumeMacro(key, id);
                break;
            case FLIP:
                CExecutorMgr::FlipMacroState(key, id);
                break;
            case STEP_INTO:
                CExecutorMgr::StepInto(key);
                break;
            case AWAIT_PAUSED:
                Clock::time_point tPaused;
                ASSERT_TRUE(WaitStatus(key, PAUSED, 1, tPaused));
                break;
            }
        }
        if (!m_pObserver->WaitStopped(key))
        {
            ADD_FAILURE() << "the run goes on";
            CExecutorMgr::StopMacro(key, id);
            ASSERT_TRUE(m_pObserver->WaitStopped(key));
            continue;
        }
        const std::vector<int> statuses = m_pObserver->Statuses(key);
        // Running once, and once more only for a continue before the stop.
        auto itStop = std::find(c.vecRequests.begin(), c.vecRequests.end(), STOP);
        EXPECT_LE(std::count(statuses.begin(), statuses.end(), RUNED),
                  1 + std::count(c.vecRequests.begin(), itStop, CONTINUE));
        EXPECT_EQ(statuses.back(), STOPED);
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n"}));
        EXPECT_EQ(HeldAfter(m_pRecorder->Take()), std::set<std::string>());
    }
}

// A pause lands between two repeats of a counted command: no press comes
// after the one under way, nothing is posted while paused, and once
// continued the command makes the rest of its count.
TEST_F(StopTest, ACountedCommandPausesBetweenItsRepeatsAndFinishesItsCount)
{
    const size_t nCount = 30; // each repeat takes 50 ms
    for (const char* pszCommand : {"LuaAuxLib.KeyPress('a', 30)", "LuaAuxLib.LeftClick(30)"})
    {
        SCOPED_TRACE(pszCommand);
        m_pRecorder->Clear();
        const std::string key = UniqueKey("counted");
        unsigned long id = 0;
        ASSERT_NO_FATAL_FAILURE(StartInCommand(id, key, pszCommand, true));
        const Clock::time_point tRequest = Clock::now();
        CExecutorMgr::PauseMacro(key, id);
        Clock::time_point tPaused;
        ASSERT_TRUE(WaitStatus(key, PAUSED, 1, tPaused));

        std::vector<SEmuRecord> records = m_pRecorder->Snapshot();
        // Only a press begun as the request came may follow it.
        EXPECT_LE(Presses(records, tRequest), 1u);
        EXPECT_LT(Presses(records), nCount);
        ASSERT_FALSE(records.empty());
        EXPECT_LT(records.back().tWhen, tPaused);
        EXPECT_EQ(HeldAfter(records), std::set<std::string>());
        std::this_thread::sleep_for(Ms(300));
        EXPECT_EQ(m_pRecorder->Count(), records.size());
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n"}));

        CExecutorMgr::ResumeMacro(key, id);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, PAUSED, RUNED, STOPED}));
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n", "after\n"}));
        records = m_pRecorder->Take();
        EXPECT_EQ(Presses(records), nCount);
        EXPECT_EQ(HeldAfter(records), std::set<std::string>());
    }
}

// A pause in a Sleep pauses the run at once; continued, the Sleep waits
// what was left of its time; a stop while paused ends it.
TEST_F(StopTest, ASleepPausesAtOnceAndWaitsOutItsRest)
{
    {
        SCOPED_TRACE("a minute's Sleep, paused, then stopped");
        const std::string key = UniqueKey("sleep");
        unsigned long id = 0;
        ASSERT_NO_FATAL_FAILURE(StartInCommand(id, key, "LuaAuxLib.Sleep(60000)", false));
        CExecutorMgr::PauseMacro(key, id);
        Clock::time_point tPaused;
        ASSERT_TRUE(WaitStatus(key, PAUSED, 1, tPaused));
        CExecutorMgr::StopMacro(key, id);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, PAUSED, STOPED}));
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n"}));
    }
    {
        SCOPED_TRACE("a Sleep paused for longer than it lasts");
        const Ms tSleep(1500);
        const std::string key = UniqueKey("sleep");
        unsigned long id = 0;
        ASSERT_NO_FATAL_FAILURE(StartInCommand(id, key, "LuaAuxLib.Sleep(1500)", false));
        Clock::time_point tIn = m_pObserver->ForKey(key).back().tWhen;
        std::this_thread::sleep_for(Ms(200));
        CExecutorMgr::PauseMacro(key, id);
        Clock::time_point tPaused;
        ASSERT_TRUE(WaitStatus(key, PAUSED, 1, tPaused));
        std::this_thread::sleep_for(tSleep);
        EXPECT_EQ(m_pObserver->Traces(key), (std::vector<std::string>{"in\n"}));
        const Clock::time_point tContinue = Clock::now();
        CExecutorMgr::ResumeMacro(key, id);
        ASSERT_TRUE(WaitTrace(key, "after\n"));
        const Clock::time_point tAfter = m_pObserver->ForKey(key).back().tWhen;
        // At least what was left when the pause came.
        EXPECT_GE(std::chrono::duration_cast<Ms>(tAfter - tContinue).count(),
                  std::chrono::duration_cast<Ms>(tSleep - (tPaused - tIn)).count() - 5);
        ASSERT_TRUE(m_pObserver->WaitStopped(key));
        EXPECT_EQ(m_pObserver->Statuses(key), (std::vector<int>{RUNED, PAUSED, RUNED, STOPED}));
    }
}

} // namespace
