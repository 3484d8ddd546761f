// rvruntime_bench [recorder|xtest]
// Figures of the runtime, not tests: events per second through the recorder
// and through XTest (under an Xvfb of its own), the accuracy of Sleep for 1,
// 10 and 100 ms, the time from RunMacro to the run's first event, and the
// time a stop takes to end a turn inside each repeating or waiting command,
// and the time a pause takes to be reported from inside them. Without an
// argument it runs itself once per backend.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CheckedIo.h"
#include "EmuBackend.h"
#include "Emulate.h"
#include "ExecutorMgr.h"
#include "Logger.h"
#include "LuaAuxLib.h"
#include "LuaCodeBuilder.h"
#include "LuaStringRunner.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void EventsPerSecond(const char* pszName, int nPairs)
{
    CEmulate* pEmulate = CEmulateFactory::GetInstance(CEmulateFactory::SIMULATION_TYPE_NORMAL);
    auto t0 = Clock::now();
    for (int i = 0; i < nPairs; ++i)
    {
        pEmulate->EmulateKey(EMULATE_ACTION_KEY_DOWN, 0);
        pEmulate->EmulateKey(EMULATE_ACTION_KEY_UP, 0);
    }
    // A round trip: everything posted has reached the server.
    CEmuBackend::Current().GetLocation();
    double dSeconds = Ms(Clock::now() - t0) / 1000.0;
    std::printf("%-9s key events/s: %.0f (%d events in %.3f s)\n", pszName, 2.0 * nPairs / dSeconds, 2 * nPairs,
                dSeconds);

    t0 = Clock::now();
    for (int i = 0; i < nPairs; ++i)
        pEmulate->EmulateMouseMove(i % 500, i % 300);
    CEmuBackend::Current().GetLocation();
    dSeconds = Ms(Clock::now() - t0) / 1000.0;
    std::printf("%-9s move events/s: %.0f\n", pszName, nPairs / dSeconds);
}

void SleepAccuracy()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    RegLuaAuxLibCFuns(L);
    const int delays[] = {1, 10, 100};
    const int samples[] = {300, 100, 20};
    for (int k = 0; k < 3; ++k)
    {
        std::string strCall = "LuaAuxLib.Sleep(" + std::to_string(delays[k]) + ")";
        luaL_loadstring(L, strCall.c_str());
        std::vector<double> over;
        for (int i = 0; i < samples[k]; ++i)
        {
            lua_pushvalue(L, -1);
            auto t0 = Clock::now();
            lua_pcall(L, 0, 0, 0);
            over.push_back(Ms(Clock::now() - t0) - delays[k]);
        }
        lua_pop(L, 1);
        std::sort(over.begin(), over.end());
        std::printf("Sleep(%d ms): median overshoot %.3f ms, worst %.3f ms (%d samples)\n", delays[k],
                    over[over.size() / 2], over.back(), samples[k]);
    }
    lua_close(L);
}

class CQuietObserver : public VelmarLua::CMacroObserver
{
public:
    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair, unsigned long, VelmarLua::CExecutor::EXECUTING_STATUS s) override
    {
        if (s == VelmarLua::CExecutor::EXECUTING_STATUS_STOPED)
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            ++m_nStopped;
            m_cv.notify_all();
        }
    }
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair, std::string, unsigned int, std::string) override {}
    void OnPausedPosUpdate(VelmarLua::VmwarePair, std::string, unsigned int, unsigned int) override {}

    void WaitStopped(int n)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_cv.wait(lock, [&] { return m_nStopped >= n; });
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    int m_nStopped = 0;
};

void RunToFirstEvent()
{
    CRecorderBackend* pRecorder = CRecorderBackend::Instance();
    std::atomic<long long> nFirst{0};
    pRecorder->SetListener([&](const SEmuRecord& r) {
        long long zero = 0;
        nFirst.compare_exchange_strong(zero, r.tWhen.time_since_epoch().count());
    });
    static CQuietObserver s_observer;
    VelmarLua::CExecutorMgr::SetStatusObserver(&s_observer);
    std::string strError;
    auto pCode = RvRunTools::MakeMacroCode("function main() LuaAuxLib.KeyDown('a', 1) end", 0, 0, 1, strError);
    std::vector<double> latencies;
    const int nRuns = 50;
    for (int i = 0; i < nRuns; ++i)
    {
        nFirst = 0;
        auto t0 = Clock::now();
        VelmarLua::CExecutorMgr::RunMacro("bench", pCode, 0);
        s_observer.WaitStopped(i + 1);
        latencies.push_back(Ms(Clock::duration(nFirst.load()) - t0.time_since_epoch()));
        while (VelmarLua::CExecutorMgr::RunCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pRecorder->SetListener(nullptr);
    std::sort(latencies.begin(), latencies.end());
    std::printf("RunMacro to first event: median %.3f ms, worst %.3f ms (%d runs)\n", latencies[nRuns / 2],
                latencies.back(), nRuns);
}

// Notes when each run's turns end, by run key.
class CTurnEndObserver : public VelmarLua::CMacroObserver
{
public:
    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair, unsigned long, VelmarLua::CExecutor::EXECUTING_STATUS) override {}
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair vmware, std::string, unsigned int, std::string strText) override
    {
        if (strText != LuaString::Runner::RunScriptEnd)
            return;
        std::lock_guard<std::mutex> lock(m_mtx);
        m_strEnded = vmware.first;
        m_tEnded = Clock::now();
        m_cv.notify_all();
    }
    void OnPausedPosUpdate(VelmarLua::VmwarePair, std::string, unsigned int, unsigned int) override {}

    // When a turn of the key ended, within the bound.
    bool WaitTurnEnd(const std::string& strKey, Clock::duration tBound, Clock::time_point& tEnded)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (!m_cv.wait_for(lock, tBound, [&] { return m_strEnded == strKey; }))
            return false;
        tEnded = m_tEnded;
        return true;
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::string m_strEnded;
    Clock::time_point m_tEnded;
};

struct SLatencyCase
{
    const char* pszName;
    const char* pszMain;
};

// Times one request (pszVerb: "stop", "pause") in runs of each case, eight
// times a case, landing at different points of a 50 ms cycle. Measure sends
// it to the run it is given and waits for its effect; false when none came
// within the bound, of which pszMissing speaks. The first case is the
// reference of the ratios printed.
void PrintLatencies(const char* pszVerb, const std::vector<SLatencyCase>& cases, const char* pszMissing,
                    const std::function<bool(const std::string&, unsigned long, Clock::duration, Clock::time_point&)>&
                        measure)
{
    const int nSamples = 8;
    const auto tBound = std::chrono::seconds(10);
    // The case names line up after "stop in " and "pause in ".
    const int nNameWidth = 28 - static_cast<int>(std::strlen(pszVerb));
    double dReference = 0.0;
    for (const SLatencyCase& c : cases)
    {
        std::string strError;
        auto pCode = RvRunTools::MakeMacroCode(std::string("function main() ") + c.pszMain + " end", 0, 0, 1,
                                               strError);
        std::vector<double> latencies;
        bool bMet = true;
        for (int i = 0; i < nSamples && bMet; ++i)
        {
            const std::string strKey = std::string(pszVerb) + " " + c.pszName + "#" + std::to_string(i);
            unsigned long nID = VelmarLua::CExecutorMgr::RunMacro(strKey, pCode, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(40 + i * 7));
            auto t0 = Clock::now();
            Clock::time_point tMet;
            bMet = measure(strKey, nID, tBound, tMet);
            if (bMet)
                latencies.push_back(Ms(tMet - t0));
        }
        if (!bMet)
        {
            std::printf("%s in %-*s: %s within %lld s of the request\n", pszVerb, nNameWidth, c.pszName, pszMissing,
                        static_cast<long long>(tBound.count()));
            VelmarLua::CExecutorMgr::StopAllMacro(0);
        }
        else
        {
            std::sort(latencies.begin(), latencies.end());
            double dMedian = latencies[latencies.size() / 2];
            if (dReference == 0.0)
                dReference = std::max(dMedian, 0.001);
            std::printf("%s in %-*s: median %.3f ms, worst %.3f ms (%d %ss), median %.1fx the reference\n", pszVerb,
                        nNameWidth, c.pszName, dMedian, latencies.back(), nSamples, pszVerb, dMedian / dReference);
        }
        while (VelmarLua::CExecutorMgr::RunCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CRecorderBackend::Instance()->Clear();
    }
}

// Time from a stop request to the end of the stopped turn: for a run busy
// in Lua code (the reference, stopped by the hook) and for runs inside each
// command that repeats or waits.
void StopLatency()
{
    static CTurnEndObserver s_observer;
    VelmarLua::CExecutorMgr::SetStatusObserver(&s_observer);
    const std::vector<SLatencyCase> cases = {
        {"Lua loop (reference)", "while true do end"},
        {"KeyPress 'a', 100000", "LuaAuxLib.KeyPress('a', 100000)"},
        {"KeyDown 'a', 4294967295", "LuaAuxLib.KeyDown('a', 4294967295)"},
        {"KeyUp 'a', 4294967295", "LuaAuxLib.KeyUp('a', 4294967295)"},
        {"LeftClick 100000", "LuaAuxLib.LeftClick(100000)"},
        {"LeftDoubleClick 100000", "LuaAuxLib.LeftDoubleClick(100000)"},
        {"RightDown 4294967295", "LuaAuxLib.RightDown(4294967295)"},
        {"KeyGroup (looped)", "while true do LuaAuxLib.KeyGroup('CTRL+SHIFT+ALT+s') end"},
        {"Sleep 1000000", "LuaAuxLib.Sleep(1000000)"},
        {"SayString 1e6 chars", "LuaAuxLib.SayString(string.rep('x', 1000000))"},
    };
    PrintLatencies("stop", cases, "the turn did not end",
                   [](const std::string& strKey, unsigned long nID, Clock::duration tBound, Clock::time_point& tEnded) {
                       VelmarLua::CExecutorMgr::StopMacro(strKey, nID);
                       return s_observer.WaitTurnEnd(strKey, tBound, tEnded);
                   });
}

// Notes when each run reports paused, by run key.
class CPausedObserver : public VelmarLua::CMacroObserver
{
public:
    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long,
                        VelmarLua::CExecutor::EXECUTING_STATUS eStatus) override
    {
        if (eStatus != VelmarLua::CExecutor::EXECUTING_STATUS_PAUSED &&
            eStatus != VelmarLua::CExecutor::EXECUTING_STATUS_STOPED)
            return;
        std::lock_guard<std::mutex> lock(m_mtx);
        (eStatus == VelmarLua::CExecutor::EXECUTING_STATUS_PAUSED ? m_strPaused : m_strStopped) = vmware.first;
        m_tPaused = Clock::now();
        m_cv.notify_all();
    }
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair, std::string, unsigned int, std::string) override {}
    void OnPausedPosUpdate(VelmarLua::VmwarePair, std::string, unsigned int, unsigned int) override {}

    // When the key's run reported paused, within the bound.
    bool WaitPaused(const std::string& strKey, Clock::duration tBound, Clock::time_point& tPaused)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        if (!m_cv.wait_for(lock, tBound, [&] { return m_strPaused == strKey; }))
            return false;
        tPaused = m_tPaused;
        return true;
    }
    void WaitStopped(const std::string& strKey)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        m_cv.wait(lock, [&] { return m_strStopped == strKey; });
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::string m_strPaused, m_strStopped;
    Clock::time_point m_tPaused;
};

// Time from a pause request to the paused report: for a run calling
// functions in Lua code (the reference, paused by the hook) and for runs
// inside each counted or waiting command.
void PauseLatency()
{
    static CPausedObserver s_observer;
    VelmarLua::CExecutorMgr::SetStatusObserver(&s_observer);
    const std::vector<SLatencyCase> cases = {
        {"Lua calls (reference)", "while true do math.abs(1) end"},
        {"KeyPress 'a', 100000", "LuaAuxLib.KeyPress('a', 100000)"},
        {"KeyDown 'a', 4294967295", "LuaAuxLib.KeyDown('a', 4294967295)"},
        {"LeftClick 100000", "LuaAuxLib.LeftClick(100000)"},
        {"LeftDoubleClick 100000", "LuaAuxLib.LeftDoubleClick(100000)"},
        {"Sleep 1000000", "LuaAuxLib.Sleep(1000000)"},
    };
    PrintLatencies(
        "pause", cases, "no paused report",
        [](const std::string& strKey, unsigned long nID, Clock::duration tBound, Clock::time_point& tPaused) {
            VelmarLua::CExecutorMgr::PauseMacro(strKey, nID);
            const bool bPaused = s_observer.WaitPaused(strKey, tBound, tPaused);
            // The next pause goes to a run of its own.
            VelmarLua::CExecutorMgr::StopMacro(strKey, nID);
            s_observer.WaitStopped(strKey);
            return bPaused;
        });
}

int RunMode(const std::string& strMode)
{
    VoveDer::CLogger::GetInstance().SetLogLevel(-1);
    if (strMode == "recorder")
    {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        EventsPerSecond("recorder", 200000);
        CRecorderBackend::Instance()->Clear();
        SleepAccuracy();
        RunToFirstEvent();
        StopLatency();
        PauseLatency();
        return 0;
    }
    if (strMode == "xtest")
    {
        XInitThreads();
        CXvfbServer server;
        if (!server.Start() || !CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_XTEST, server.Display()) ||
            CEmuBackend::Current().GetType() != CEmuBackend::BACKEND_TYPE_XTEST)
        {
            std::printf("xtest: no Xvfb\n");
            return 1;
        }
        EventsPerSecond("xtest", 20000);
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        return RunMode(argv[1]);
    int nExit = 0;
    for (const char* pszMode : {"recorder", "xtest"})
    {
        VoveDer::FlushStream(stdout);
        pid_t pid = fork();
        if (pid == 0)
        {
            execl("/proc/self/exe", argv[0], pszMode, static_cast<char*>(nullptr));
            _exit(127);
        }
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0)
            nExit = 1;
    }
    return nExit;
}
