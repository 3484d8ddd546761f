// A stop ends the command a run is in, and a stopped run lets go of what it
// pressed; a run that ends on its own keeps it. Against the recorder.
#include <gtest/gtest.h>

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

size_t Presses(const std::vector<SEmuRecord>& records)
{
    size_t n = 0;
    for (const SEmuRecord& r : records)
    {
        EMU_EVENT_TYPE t = r.event.eType;
        n += r.eKind == SEmuRecord::KIND_EVENT && (t == EMU_EVENT_KEY_DOWN || t == EMU_EVENT_LEFT_MOUSE_DOWN ||
                                                   t == EMU_EVENT_RIGHT_MOUSE_DOWN || t == EMU_EVENT_OTHER_MOUSE_DOWN);
    }
    return n;
}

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

} // namespace
