// Script threads in runs: the Thread plug-in, ThreadHelper and lanes.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "Executor.h"
#include "ExecutorMgr.h"
#include "ScriptRun.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "rvlua.h"
}

using ThreadTests::CRunLines;
using ThreadTests::MakeCode;
using ThreadTests::ThreadPluginBlock;
typedef std::vector<std::string> Lines;

namespace {

// A run of the plug-in and text; the lines it gave.
Lines RunToEnd(const std::string& strText, CRunLines& run)
{
    // The plug-in block goes in front of the text, so the script can use the Thread table.
    auto pCode = MakeCode(ThreadPluginBlock() + strText, 1);
    EXPECT_TRUE(pCode);
    // An empty result makes the callers' size checks fail instead of reading a missing run's
    // lines.
    if (!pCode)
        return {};
    // A zero ID from Start is taken as failure to start.
    EXPECT_NE(0u, run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING));
    EXPECT_TRUE(run.WaitForEnd());
    return run.Lines();
}

TEST(ScriptThreadsTest, LaneSeesTheGlobalsOfCreateThreadAndNativeCommandsWork)
{
    CRunLines run;
    // The lane reads counter as 7, its value when Thread.Create ran, not the 100 set afterwards.
    // Join therefore gives 7 + 1 = 8 together with the type string "function".
    Lines lines = RunToEnd("counter = 5\n"
                           "function worker(arg)\n"
                           "  LuaAuxLib.KeyPress(0, 1)\n"
                           "  return counter + arg, type(LuaAuxLib.VBS_Round)\n"
                           "end\n"
                           "function main()\n"
                           "  counter = 7\n"
                           "  local h, why = Thread.Create(worker, 1)\n"
                           "  counter = 100\n"
                           "  LuaAuxLib.TracePrint('t_1:', tostring(why), Thread.Join(h, 10))\n"
                           "end\n",
                           run);
    // The lines are the start status, the lane's key down and key up, the trace, one line not
    // checked here, and the final status.
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("status 1", lines[0]);
    // A find result of 0 checks only the prefix, so the key name after it is not compared.
    EXPECT_EQ(0u, lines[1].find("key down "));
    EXPECT_EQ(0u, lines[2].find("key up "));
    EXPECT_EQ("trace null 8 function", lines[3]);
    EXPECT_EQ("status 3", lines[5]);
}

TEST(ScriptThreadsTest, TwoLanesAndTheRunShareOneLinda)
{
    CRunLines run;
    // Each worker waits for a 'go' value of 10 and sends back n * 10, so the sum is 10 + 20 = 30.
    // The shared value is set before either lane exists and is read back by main.
    Lines lines = RunToEnd("function worker(n)\n"
                           "  local v = Thread.Receive('go', 10)\n"
                           "  Thread.Send('back', n * v)\n"
                           "end\n"
                           "function main()\n"
                           "  Thread.SetShared('shared', 'seen')\n"
                           "  local a = Thread.Create(worker, 1)\n"
                           "  local b = Thread.Create(worker, 2)\n"
                           "  Thread.Send('go', 10) Thread.Send('go', 10)\n"
                           "  local sum = Thread.Receive('back', 10) + Thread.Receive('back', 10)\n"
                           "  Thread.Join(a, 10) Thread.Join(b, 10)\n"
                           "  LuaAuxLib.TracePrint('t_1:', sum, Thread.GetShared('shared'))\n"
                           "end\n",
                           run);
    // Lines with an argument gives only the lines matching that text, so one exact line is
    // expected here.
    EXPECT_EQ((Lines{"trace 30 seen"}), run.Lines("trace 30"));
}

TEST(ScriptThreadsTest, LaneErrorReachesTheLogNotTheObserver)
{
    CRunLines run;
    // The lane's error comes back through Join's second result, and that result ends up in the
    // single trace line checked below.
    Lines lines = RunToEnd("function worker()\n"
                           "  error('lane broke')\n"
                           "end\n"
                           "function main()\n"
                           "  local ok, err = Thread.Join(Thread.Create(worker), 10)\n"
                           "  LuaAuxLib.TracePrint('t_1:', tostring(ok), err)\n"
                           "end\n",
                           run);
    ASSERT_EQ(1u, run.Lines("trace null").size());
    EXPECT_NE(std::string::npos, run.Lines("trace null")[0].find("lane broke"));
    // The lane's failure must not also appear as the runtime's own error line in the run's output;
    // only Join reports it.
    for (const std::string& line : lines)
        EXPECT_EQ(std::string::npos, line.find("线程发生了运行时错误")) << line;
}

TEST(ScriptThreadsTest, StoppedRunLeavesItsLaneToFinish)
{
    CRunLines run;
    // The worker sleeps 100 × 10 ms = 1 s before its key press, so the run is stopped while the
    // lane is still looping.
    auto pCode = MakeCode(ThreadPluginBlock() +
                              "function worker()\n"
                              "  for i = 1, 100 do LuaAuxLib.Sleep(10) end\n"
                              "  LuaAuxLib.KeyPress(0, 1)\n"
                              "  Thread.Send('done', true)\n"
                              "end\n"
                              "function main()\n"
                              "  Thread.Create(worker)\n"
                              "  LuaAuxLib.TracePrint('t_1:', 'made')\n"
                              "  while true do LuaAuxLib.Sleep(5) end\n"
                              "end\n",
                          1);
    unsigned long nID = run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING);
    ASSERT_NE(0u, nID);
    // Stopped once the lane is made, however slow the machine.
    ASSERT_TRUE(run.WaitFor("trace made"));
    VelmarLua::CExecutorMgr::StopMacro(run.RunKey(), nID);
    ASSERT_TRUE(run.WaitForEnd());
    // No key line yet, because the lane is still in its sleeps when the run has ended.
    EXPECT_TRUE(run.Lines("key ").empty());
    // The run's state is gone; the lane still holds the linda and goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Polls for up to 30 s for the lane's key up, which comes after the run is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run.Lines("key up").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // KeyPress(0, 1) gives one down/up pair, so exactly one key up line is expected.
    EXPECT_EQ(1u, run.Lines("key up").size());
}

TEST(ScriptThreadsTest, RequestsReachARunWhoseLanesSleep)
{
    // The lanes' executors share the run's wake-up: every request must
    // reach the run's own Sleep, and leave the lanes' alone.
    CRunLines run;
    // Each worker reports it is about to sleep for 2 s. Main receives both reports and sleeps a
    // further 100 ms so both lanes are inside Sleep before the trace, then sleeps 60 s.
    auto pCode = MakeCode(ThreadPluginBlock() +
                              "function worker(n)\n"
                              "  Thread.Send('asleep', n)\n"
                              "  LuaAuxLib.Sleep(2000)\n"
                              "  LuaAuxLib.KeyPress(0, 1)\n"
                              "end\n"
                              "function main()\n"
                              "  Thread.Create(worker, 1)\n"
                              "  Thread.Create(worker, 2)\n"
                              "  Thread.Receive('asleep', 10)\n"
                              "  Thread.Receive('asleep', 10)\n"
                              "  LuaAuxLib.Sleep(100)\n"
                              "  LuaAuxLib.TracePrint('t_1:', 'lanes asleep')\n"
                              "  LuaAuxLib.Sleep(60000)\n"
                              "end\n",
                          1);
    unsigned long nID = run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING);
    ASSERT_NE(0u, nID);
    ASSERT_TRUE(run.WaitFor("trace lanes asleep"));
    // The pause has to cut short main's 60 s Sleep for status 5 to appear, while the lanes' Sleeps
    // stay untouched.
    VelmarLua::CExecutorMgr::PauseMacro(run.RunKey(), nID);
    ASSERT_TRUE(run.WaitFor("status 5"));
    VelmarLua::CExecutorMgr::ResumeMacro(run.RunKey(), nID);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The first status 1 comes from the start, and the second one comes from the resume; this
    // waits up to 20 s for it.
    while (run.Lines("status 1").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(2u, run.Lines("status 1").size());
    // The stop ends the run's Sleep. The lanes still finish their 2 s Sleeps and press their keys,
    // which gives two key up lines once all lanes have ended.
    VelmarLua::CExecutorMgr::StopMacro(run.RunKey(), nID);
    ASSERT_TRUE(run.WaitForEnd());
    ASSERT_TRUE(VelmarLua::CExecutorMgr::WaitForRunsAndLanes(std::chrono::seconds(30)));
    EXPECT_EQ(2u, run.Lines("key up").size());
}

// A lane made while a request is pending for its run: the request is the
// run's alone. The lane's counted command makes its whole count and its
// Sleep waits its whole time.
TEST(ScriptThreadsTest, ALaneMadeWhileItsRunHasARequestPendingIgnoresIt)
{
    using VelmarLua::CExecutor;
    // The same check runs once with a pending pause and once with a pending stop.
    for (CExecutor::EXECUTING_STATUS eRequest : {CExecutor::EXECUTING_STATUS_PAUSE, CExecutor::EXECUTING_STATUS_STOP})
    {
        SCOPED_TRACE(static_cast<int>(eRequest));
        // This collector is never started; only its key lines are read at the end.
        CRunLines lines;
        // A bare executor created here rather than through the manager, so nothing acts on the
        // request while the lane is made.
        CExecutor run;
        ASSERT_EQ(0, run.Create());
        lua_State* L = run.GetLuaState();
        // Ties the state to this executor, so Thread.Create finds one; without it Create answers
        // with the no-executor message.
        rvlua_setrunner(L, &run);
        ASSERT_EQ(LUA_OK, luaL_dostring(L, ThreadPluginBlock().c_str())) << lua_tostring(L, -1);
        CExecutor::CThreadHelper::SetUpLanes(L);
        // No hook in this state: the request stays pending while the lane is made.
        run.MarkRunStarted();
        // The request is recorded at once, as the next check shows, and then stays pending.
        run.CtrlExecuteStatus(eRequest);
        ASSERT_EQ(eRequest, run.GetExecutingStatus());
        auto tStart = std::chrono::steady_clock::now();
        ASSERT_EQ(LUA_OK, luaL_dostring(L, "local h, why = Thread.Create(function()\n"
                                           "  LuaAuxLib.KeyPress(0, 3)\n"
                                           "  LuaAuxLib.Sleep(300)\n"
                                           "  LuaAuxLib.KeyPress(1, 1)\n"
                                           "  return 'done'\n"
                                           "end)\n"
                                           "return tostring(why), Thread.Join(h, 20)"))
            << lua_tostring(L, -1);
        auto tJoined = std::chrono::steady_clock::now();
        // Stack slot 1 holds tostring(why) and slot 2 holds Join's first result, the lane's return
        // value.
        EXPECT_STREQ("null", lua_tostring(L, 1));
        EXPECT_STREQ("done", lua_tostring(L, 2));
        // The join took at least 300 ms, so the lane's Sleep ran its whole time despite the
        // pending request.
        EXPECT_GE(tJoined - tStart, std::chrono::milliseconds(300));
        // Key names "0" and "1".
        EXPECT_EQ((Lines{"key down 29", "key up 29", "key down 29", "key up 29", "key down 29", "key up 29",
                         "key down 18", "key up 18"}),
                  lines.Lines("key "));
        // The request is still pending after the lane ended: the lane neither used it nor cleared
        // it.
        EXPECT_EQ(eRequest, run.GetExecutingStatus());
    }
}

// Pause and continue many times a second while the run makes lanes: every
// lane does its work and ends, and so does the run once stopped.
TEST(ScriptThreadsTest, LanesMadeWhileTheRunIsPausedAndContinuedAllEnd)
{
    CRunLines run;
    // Main creates lanes in an endless loop, so pauses and resumes land while lanes are being
    // made.
    auto pCode = MakeCode(ThreadPluginBlock() +
                              "function worker()\n"
                              "  LuaAuxLib.Sleep(1)\n"
                              "  LuaAuxLib.KeyPress(0, 1)\n"
                              "end\n"
                              "function main()\n"
                              "  while true do\n"
                              "    Thread.Create(worker)\n"
                              "  end\n"
                              "end\n",
                          1);
    unsigned long nID = run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING);
    ASSERT_NE(0u, nID);
    ASSERT_TRUE(run.WaitFor("status 1"));
    // The fixed seed repeats the same gap sequence on every run. Gaps are 300 to 1600 µs, so there
    // are hundreds of toggles per second for 4 s.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gap(300, 1600);
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    // Pause and resume alternate, starting with pause. The loop may end paused, and the stop
    // follows either way.
    for (bool bPause = true; std::chrono::steady_clock::now() < tEnd; bPause = !bPause)
    {
        if (bPause)
            VelmarLua::CExecutorMgr::PauseMacro(run.RunKey(), nID);
        else
            VelmarLua::CExecutorMgr::ResumeMacro(run.RunKey(), nID);
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
    }
    VelmarLua::CExecutorMgr::StopMacro(run.RunKey(), nID);
    ASSERT_TRUE(run.WaitForEnd());
    // On failure the number of lanes still alive is printed.
    EXPECT_TRUE(VelmarLua::CExecutorMgr::WaitForRunsAndLanes(std::chrono::seconds(30)))
        << VelmarLua::CExecutorMgr::LaneCount() << " lanes left";
    EXPECT_LT(0u, run.Lines("key up").size());
    // The down and up counts are equal, so no lane was left between its key down and its key up.
    EXPECT_EQ(run.Lines("key down").size(), run.Lines("key up").size());
}

TEST(ScriptThreadsTest, ShutdownWaitCoversALaneThatOutlivesItsRun)
{
    // The wait a program makes before it ends: the run is over at once, its
    // lane goes on for a second and still ends inside the wait.
    CRunLines run;
    // Main returns right after making the lane, so the run ends while the lane still has about 1 s
    // of sleeps ahead.
    auto pCode = MakeCode(ThreadPluginBlock() +
                              "function worker()\n"
                              "  for i = 1, 100 do LuaAuxLib.Sleep(10) end\n"
                              "  LuaAuxLib.KeyPress(0, 1)\n"
                              "end\n"
                              "function main()\n"
                              "  Thread.Create(worker)\n"
                              "end\n",
                          1);
    ASSERT_NE(0u, run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING));
    ASSERT_TRUE(run.WaitForEnd());
    EXPECT_TRUE(run.Lines("key ").empty());
    // After this wait returns true, both counts below are zero and the lane's key press has
    // happened.
    ASSERT_TRUE(VelmarLua::CExecutorMgr::WaitForRunsAndLanes(std::chrono::seconds(30)));
    EXPECT_EQ(0u, VelmarLua::CExecutorMgr::RunCount());
    EXPECT_EQ(0u, VelmarLua::CExecutorMgr::LaneCount());
    EXPECT_EQ(1u, run.Lines("key up").size());
}

TEST(ScriptThreadsTest, RunStateIsClosedBeforeTheRunLeavesTheTable)
{
    // A finalizer of the run's state presses a key: by the time the run is
    // gone from the table, the state has been closed and the key is there.
    CRunLines run;
    // keep is a global, so the table stays reachable until the state is closed, and its __gc then
    // presses the key.
    auto pCode = MakeCode("function main()\n"
                          "  keep = setmetatable({}, {__gc = function() LuaAuxLib.KeyPress(0, 1) end})\n"
                          "end\n",
                          1);
    ASSERT_NE(0u, run.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING));
    ASSERT_TRUE(run.WaitForEnd());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the run count for up to 30 s, yielding between checks.
    while (VelmarLua::CExecutorMgr::RunCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(0u, VelmarLua::CExecutorMgr::RunCount());
    // The key line is already present once the count is zero, because the state was closed before
    // the run left the table.
    EXPECT_EQ(1u, run.Lines("key up").size());
}

TEST(ScriptThreadsTest, WithoutThePluginLanesStayClosed)
{
    CRunLines plain;
    // Without the plug-in block, neither global exists and both print as null.
    auto pCode = MakeCode("function main() LuaAuxLib.TracePrint('t_1:', tostring(lua_lanes), "
                          "tostring(Thread_SharedVariableStore)) end\n",
                          1);
    ASSERT_NE(0u, plain.Start(pCode, false, CRunLines::ON_PAUSE_NOTHING));
    ASSERT_TRUE(plain.WaitForEnd());
    EXPECT_EQ((Lines{"trace null null"}), plain.Lines("trace null"));
}

TEST(ScriptThreadsTest, CreateThreadFailureComesBackAsAMessage)
{
    CRunLines run;
    // The global coroutine cannot be taken into a lane, so Create fails: h is printed as null and
    // why carries the message naming the coroutine.
    RunToEnd("held = coroutine.create(print)\n" // a global that no lane can take
             "function main()\n"
             "  local h, why = Thread.Create(function() end)\n"
             "  LuaAuxLib.TracePrint('t_1:', tostring(h), why)\n"
             "end\n",
             run);
    Lines traces = run.Lines("trace null");
    ASSERT_EQ(1u, traces.size());
    EXPECT_NE(std::string::npos, traces[0].find("coroutine")) << traces[0];
}

// A coroutine runs without an executor of its own: no thread from there.
TEST(ScriptThreadsTest, NoThreadFromACoroutine)
{
    CRunLines run;
    // Thread.Create runs inside the wrapped function, and its two results come out as wrap's
    // return values.
    RunToEnd("function main()\n"
             "  local h, why = coroutine.wrap(function() return Thread.Create(function() end) end)()\n"
             "  LuaAuxLib.TracePrint('t_1:', tostring(h), why)\n"
             "end\n",
             run);
    EXPECT_EQ((Lines{"trace null CreateThread: this Lua state has no executor"}), run.Lines("trace null"));
}

} // namespace
