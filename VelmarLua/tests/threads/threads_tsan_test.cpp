// Built with ThreadSanitizer: a run whose two lanes talk through a linda
// while the run is stopped.

#include <gtest/gtest.h>

#include <chrono>

#include "ExecutorMgr.h"
#include "ScriptRun.h"

using ThreadTests::CRunLines;

namespace {

TEST(ThreadsTsanTest, TwoLanesALindaAndAStopRequest)
{
    CRunLines run;
    // Worker n sends i to the other lane's key ('to' .. 3 - n: worker 1 sends to 'to2' and worker
    // 2 to 'to1'). It then waits up to 5 for its own key and records i under 'last' .. n. After
    // 200 rounds it presses a key.
    auto pCode = ThreadTests::MakeCode(ThreadTests::ThreadPluginBlock() +
                                           "function worker(n)\n"
                                           "  for i = 1, 200 do\n"
                                           "    Thread.Send('to' .. (3 - n), i)\n"
                                           "    Thread.Receive('to' .. n, 5)\n"
                                           "    Thread.SetShared('last' .. n, i)\n"
                                           "  end\n"
                                           "  LuaAuxLib.KeyPress(0, 1)\n"
                                           "end\n"
                                           "function main()\n"
                                           "  Thread.Create(worker, 1)\n"
                                           "  Thread.Create(worker, 2)\n"
                                           "  LuaAuxLib.TracePrint('t_1:', 'lanes started')\n"
                                           "  local said = false\n"
                                           "  while true do\n"
                                           "    local a, b = Thread.GetShared('last1'), Thread.GetShared('last2')\n"
                                           "    if a ~= null and b ~= null and not said then\n"
                                           "      LuaAuxLib.TracePrint('t_1:', 'lanes talking')\n"
                                           "      said = true\n"
                                           "    end\n"
                                           "    LuaAuxLib.Sleep(1)\n"
                                           "  end\n"
                                           "end\n",
                                       0);
    ASSERT_TRUE(pCode);
    pCode->set_repeat_type(1);
    unsigned long nID = run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING);
    ASSERT_NE(0u, nID);
    // The run is first seen started, before waiting on the script's own traces.
    ASSERT_TRUE(run.WaitFor("status 1"));
    // Stop only once both lanes pass values; under the sanitizer they start slowly.
    ASSERT_TRUE(run.WaitFor("trace lanes started", std::chrono::seconds(60)));
    // This line comes only after both last1 and last2 have been set, that is, after each lane has
    // finished at least one round.
    ASSERT_TRUE(run.WaitFor("trace lanes talking", std::chrono::seconds(60)));
    // The stop arrives while main loops on GetShared and Sleep(1) and the lanes keep sending and
    // receiving.
    VelmarLua::CExecutorMgr::StopMacro(run.RunKey(), nID);
    // Long limits here and below, because everything runs slower under the sanitizer.
    ASSERT_TRUE(run.WaitForEnd(std::chrono::seconds(60)));
    // Both lanes end by themselves after the run, and close their states
    // before the process ends.
    ASSERT_TRUE(VelmarLua::CExecutorMgr::WaitForRunsAndLanes(std::chrono::seconds(60)));
    // One key up per lane, so both lanes finish all 200 rounds even though the run was stopped.
    EXPECT_EQ(2u, run.Lines("key up").size());
}

} // namespace
