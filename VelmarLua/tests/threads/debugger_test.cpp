// Debug runs: breakpoints, step into, step over, and the stop request.

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "Debugger.h"
#include "ExecutorMgr.h"
#include "ScriptRun.h"

using ThreadTests::CRunLines;
using ThreadTests::MakeCode;
typedef std::vector<std::string> Lines;

namespace {

// Paused positions of a debug run of text that continues at every pause.
Lines Positions(const std::string& strLua, std::set<uint32_t> setBreakpoints, CRunLines::ON_PAUSE eOnPause,
                uint32_t nTurns = 1, const std::vector<uint32_t>* pLineTable = nullptr)
{
    CRunLines run;
    auto pCode = MakeCode(strLua, nTurns, &setBreakpoints, pLineTable);
    EXPECT_TRUE(pCode);
    if (!pCode)
        return {};
    EXPECT_NE(0u, run.Start(pCode, true, eOnPause));
    EXPECT_TRUE(run.WaitForEnd());
    return run.Lines("pos ");
}

const char* const SUB_AND_MAIN = "function sub()\n"       // 1
                                 "  LuaAuxLib.Sleep(0)\n" // 2
                                 "end\n"                  // 3
                                 "function main()\n"      // 4
                                 "  sub()\n"              // 5
                                 "  LuaAuxLib.Sleep(0)\n" // 6
                                 "end\n";                 // 7

TEST(DebuggerTest, BreakpointInALoopStopsAtEveryPassOfEveryTurn)
{
    const char* text = "function main()\n"
                       "  for i = 1, 3 do\n"
                       "    LuaAuxLib.Sleep(0)\n"
                       "  end\n"
                       "end\n";
    EXPECT_EQ(Lines(6, "pos 3 3"), Positions(text, {3}, CRunLines::ON_PAUSE_CONTINUE, 2));
}

TEST(DebuggerTest, StopAndPauseReportsComeInOrder)
{
    CRunLines run;
    std::set<uint32_t> setBreakpoints{5};
    ASSERT_NE(0u, run.Start(MakeCode(SUB_AND_MAIN, 1, &setBreakpoints), true, CRunLines::ON_PAUSE_CONTINUE));
    ASSERT_TRUE(run.WaitForEnd());
    // The position at the line event, the pause at the next call.
    EXPECT_EQ((Lines{"status 1", "pos 5 3", "status 5", "status 1", "trace 脚本运行结束", "status 3"}), run.Lines());
}

TEST(DebuggerTest, ScriptLineOfTwoLuaLinesStopsTwice)
{
    const char* text = "function main()\n"
                       "  local a = 1\n"
                       "  LuaAuxLib.Sleep(0)\n"
                       "  LuaAuxLib.Sleep(0)\n"
                       "end\n";
    std::vector<uint32_t> table{1, 2, 3, 3, 4};
    EXPECT_EQ((Lines{"pos 3 3", "pos 3 3"}), Positions(text, {3}, CRunLines::ON_PAUSE_CONTINUE, 1, &table));
    // Generated lines without a script line never stop and make the next
    // line a new one for the steps.
    std::vector<uint32_t> gaps{1, 2, 0, 3, 4};
    EXPECT_EQ((Lines{"pos 2 3", "pos 3 2", "pos 4 2"}), Positions(text, {2}, CRunLines::ON_PAUSE_INTO, 1, &gaps));
}

TEST(DebuggerTest, StepIntoEntersTheCalledSub)
{
    EXPECT_EQ((Lines{"pos 5 3", "pos 2 2", "pos 3 2", "pos 7 2"}),
              Positions(SUB_AND_MAIN, {5}, CRunLines::ON_PAUSE_INTO));
}

TEST(DebuggerTest, StepOverPassesTheCalledSub)
{
    EXPECT_EQ((Lines{"pos 5 3", "pos 6 1", "pos 7 1"}), Positions(SUB_AND_MAIN, {5}, CRunLines::ON_PAUSE_OVER));
}

TEST(DebuggerTest, NoStopInsideTheCompanionTexts)
{
    // Long enough that a companion text's lines would name script lines.
    std::string text = "function main()\n"
                       "  local x = LuaAuxLib.VBS_Round(2.5)\n"
                       "end\n";
    for (int i = 0; i < 200; ++i)
        text += "-- padding\n";
    std::set<uint32_t> all;
    for (uint32_t n = 1; n <= 203; ++n)
        all.insert(n);
    EXPECT_EQ((Lines{"pos 2 3", "pos 3 3"}), Positions(text, all, CRunLines::ON_PAUSE_CONTINUE));
}

TEST(DebuggerTest, RunWithoutDebugDataStillSteps)
{
    CRunLines run;
    auto pCode = MakeCode(SUB_AND_MAIN, 1);
    ASSERT_NE(0u, run.Start(pCode, true, CRunLines::ON_PAUSE_NOTHING));
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_TRUE(run.Lines("pos ").empty());
}

TEST(DebuggerTest, StopRequestEndsALoopWithoutCalls)
{
    CRunLines run;
    std::set<uint32_t> none;
    unsigned long nID = run.Start(MakeCode("function main()\n  local i = 0\n  while true do i = i + 1 end\nend\n", 1,
                                           &none),
                                  true, CRunLines::ON_PAUSE_NOTHING);
    ASSERT_NE(0u, nID);
    ASSERT_TRUE(run.WaitFor("status 1"));
    VelmarLua::CExecutorMgr::StopMacro(run.RunKey(), nID);
    EXPECT_TRUE(run.WaitForEnd());
}

// A pause inside a counted command, answered by a step: the command makes
// its whole count, and the step stops at the next line.
TEST(DebuggerTest, AStepFromAPauseInsideACountedCommandStopsAfterIt)
{
    const char* text = "function main()\n"
                       "  LuaAuxLib.KeyPress('a', 10)\n"
                       "  LuaAuxLib.Sleep(0)\n"
                       "end\n";
    CRunLines run;
    std::set<uint32_t> none;
    unsigned long nID = run.Start(MakeCode(text, 1, &none), true, CRunLines::ON_PAUSE_INTO);
    ASSERT_NE(0u, nID);
    ASSERT_TRUE(run.WaitFor("status 1"));
    for (int i = 0; i < 2000 && run.Lines("key down").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    VelmarLua::CExecutorMgr::PauseMacro(run.RunKey(), nID);
    ASSERT_TRUE(run.WaitForEnd());

    Lines lines = run.Lines();
    auto itPaused = std::find(lines.begin(), lines.end(), "status 5");
    ASSERT_NE(lines.end(), itPaused);
    // Paused between two presses of the command.
    EXPECT_LT(0, std::count_if(itPaused, lines.end(), [](const std::string& s) { return s.rfind("key down", 0) == 0; }));
    EXPECT_EQ(10u, run.Lines("key down").size());
    EXPECT_EQ((Lines{"pos 3 2", "pos 4 2"}), run.Lines("pos "));
}

// Whether the thread waits with a time-out, as a waiting command does (a
// lock or a paused run waits without one).
bool InTimedWait(pid_t nThread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(nThread) + "/syscall");
    long nSyscall = -1;
    std::string strAddress, strOperation, strValue, strTimeout;
    in >> nSyscall >> strAddress >> strOperation >> strValue >> strTimeout;
    return in && nSyscall == SYS_futex && strTimeout != "0x0";
}

// A pause inside a command, answered by step over: the command finishes,
// and the step stops at the next line of the same function, not at a line of
// a sub called after it; also when the command runs in a plug-in's function,
// which has lines but none the debugger stops at.
TEST(DebuggerTest, AStepOverFromAPauseInsideACommandStopsAtTheNextLine)
{
    struct SCase
    {
        const char* pszCommand;
        size_t nPresses; // 0: a wait
        Lines traces;
    } const cases[] = {
        {"LuaAuxLib.KeyPress('a', 10)", 10, {"trace s", "trace after", "trace in sub", "trace 脚本运行结束"}},
        {"LuaAuxLib.Sleep(1500)", 0, {"trace s", "trace after", "trace in sub", "trace 脚本运行结束"}},
        {"Plug.Press()", 40, {"trace s", "trace plug after", "trace after", "trace in sub", "trace 脚本运行结束"}},
    };
    // The plug-in's lines, as the compiler embeds them, have no script line.
    const std::string strPlugin =
        "RVPlugin={}\n"
        "RVPlugin.Press = function() LuaAuxLib.KeyPress('a', 40) LuaAuxLib.TracePrint('_1:', 'plug after') end\n"
        "Plug=RVPlugin RVPlugin=null\n";
    const std::vector<uint32_t> table{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszCommand);
        const std::string text = strPlugin +
                                 "function sub()\n"                           // 1
                                 "  LuaAuxLib.TracePrint('t_2:', 'in sub')\n" // 2
                                 "end\n"                                      // 3
                                 "function main()\n"                          // 4
                                 "  LuaAuxLib.TracePrint('t_5:', 's')\n"      // 5
                                 "  " +
                                 c.pszCommand + "\n" +                       // 6
                                 "  LuaAuxLib.TracePrint('t_7:', 'after')\n" // 7
                                 "  sub()\n"                                 // 8
                                 "end\n";                                    // 9
        CRunLines run;
        std::set<uint32_t> none;
        unsigned long nID = run.Start(MakeCode(text, 1, &none, &table), true, CRunLines::ON_PAUSE_OVER);
        ASSERT_NE(0u, nID);
        ASSERT_TRUE(run.WaitFor("trace s"));
        // Inside the command: past its first press, or waiting.
        bool bInside = false;
        for (int i = 0; i < 4000 && !bInside; ++i)
        {
            bInside = c.nPresses != 0 ? !run.Lines("key down").empty() : InTimedWait(run.TraceThread());
            if (!bInside)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(bInside) << "the run never got inside the command";
        VelmarLua::CExecutorMgr::PauseMacro(run.RunKey(), nID);
        ASSERT_TRUE(run.WaitForEnd());

        Lines lines = run.Lines();
        auto itPaused = std::find(lines.begin(), lines.end(), "status 5");
        ASSERT_NE(lines.end(), itPaused);
        if (c.nPresses != 0)
        {
            // Paused between two presses, and the count made whole.
            EXPECT_LT(0, std::count_if(itPaused, lines.end(),
                                       [](const std::string& s) { return s.rfind("key down", 0) == 0; }));
            EXPECT_EQ(c.nPresses, run.Lines("key down").size());
        }
        EXPECT_EQ((Lines{"pos 7 1", "pos 8 1", "pos 9 1"}), run.Lines("pos "));
        EXPECT_EQ(c.traces, run.Lines("trace "));
    }
}

} // namespace
