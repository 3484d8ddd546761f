// Bench of what a waiting script costs the engine: its wake-ups (the context
// switches of all its threads) and CPU time per second while a run waits in
// "Delay 60000", beside the same engine idle with the same client, measured
// in turns in the same run. With a reference engine (another build, for
// example the one before a change) the same turns run on it afterwards.
// Usage: tamberk_delay_wake_bench [seconds per span] [reference engine program]
#include "BenchEngine.h"
#include "CheckedIo.h"
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "EngineProcess.h"
#include "MsgDefine.h"
#include "TestScripts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

const unsigned int HOST_ID = 6;
const int TURNS = 3;
// Above this many extra wake-ups per second a waiting run costs too much.
const double EXTRA_WAKES_GOAL = 2.0;

struct SSpan
{
    double dSeconds = 0;
    double dCpuMs = 0;
    long nSwitches = 0;

    double WakesPerSecond() const { return dSeconds > 0 ? nSwitches / dSeconds : 0; }
    double CpuMsPerSecond() const { return dSeconds > 0 ? dCpuMs / dSeconds : 0; }
};

// Adds what the engine spent over nSeconds to the span.
bool Measure(pid_t pid, int nSeconds, SSpan& span)
{
    double dCpu0 = 0, dCpu1 = 0;
    long nSwitches0 = 0, nSwitches1 = 0;
    const Clock::time_point t0 = Clock::now();
    if (!tkbench::ThreadCosts(pid, dCpu0, nSwitches0))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(nSeconds));
    if (!tkbench::ThreadCosts(pid, dCpu1, nSwitches1))
        return false;
    span.dSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    span.dCpuMs += dCpu1 - dCpu0;
    span.nSwitches += nSwitches1 - nSwitches0;
    return true;
}

struct SFigures
{
    SSpan idle, delay;
};

// Starts the engine, takes turns of an idle span and a span with a run in
// Delay, and ends it. False when something failed, after a message.
bool MeasureEngine(const std::string& strProgram, const std::string& strDir, int nSeconds, SFigures& fig)
{
    tktest::RemoveRecord(HOST_ID);
    tktest::CEngineProcess engine;
    rvclient::CEngineClient client;
    if (!tkbench::StartAndConnect(engine, client, strProgram, HOST_ID, strDir + "engine.log"))
        return false;
    tktest::SScriptSpec wait;
    wait.strMacroID = "6e5d4c3b-2a19-4087-b6a5-948372615f0e";
    wait.strText = "Delay 60000";
    tktest::WriteScript(strDir + "delay.RVS", wait);
    std::string strWait;
    client.AddMacro(strDir + "delay.RVS", RVProto::MDT_FILE_TEXT, &strWait);
    // Start-up work is over.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    bool bOk = true;
    for (int i = 0; i < TURNS && bOk; ++i) {
        bOk = Measure(engine.Pid(), nSeconds, fig.idle);
        rvclient::SReply reply = client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strWait);
        if (!reply.Ok() || reply.nResult != 0 || !client.WaitStatus(0, 5000)) {
            VoveDer::PrintTo(stderr, "the Delay run did not start\n");
            bOk = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        bOk = bOk && Measure(engine.Pid(), nSeconds, fig.delay);
        client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strWait);
        if (!client.WaitStatus(1, 5000)) {
            VoveDer::PrintTo(stderr, "the Delay run did not stop\n");
            bOk = false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    client.Leave();
    int nCode = 0;
    engine.WaitExit(10000, nCode);
    tktest::RemoveRecord(HOST_ID);
    return bOk;
}

void Report(const char* pszWhose, const SFigures& fig)
{
    std::printf("%-10s idle %7.1f wake-ups/s %6.3f ms CPU/s | Delay %7.1f wake-ups/s %6.3f ms CPU/s | "
                "difference %+7.1f wake-ups/s\n",
                pszWhose, fig.idle.WakesPerSecond(), fig.idle.CpuMsPerSecond(), fig.delay.WakesPerSecond(),
                fig.delay.CpuMsPerSecond(), fig.delay.WakesPerSecond() - fig.idle.WakesPerSecond());
}

}  // namespace

int main(int argc, char* argv[])
{
    int nSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // A span and its settling stay inside the run's minute.
    nSeconds = std::min(nSeconds, 50);
    const std::string strReference = argc > 2 ? argv[2] : "";
    const std::string strDir = tktest::MakeTempDir("wakebench");

    SFigures fig, ref;
    const bool bOk = MeasureEngine(TAMBERK_PATH, strDir, nSeconds, fig);
    const bool bRef = bOk && !strReference.empty() && MeasureEngine(strReference, strDir, nSeconds, ref);
    tktest::RemoveTree(strDir);
    if (!bOk)
        return 1;

    std::printf("engine wake-ups and CPU per second, %d turns of %d s idle and %d s with a run in Delay 60000\n",
                TURNS, nSeconds, nSeconds);
    Report("this", fig);
    if (bRef)
        Report("reference", ref);
    const double dExtra = fig.delay.WakesPerSecond() - fig.idle.WakesPerSecond();
    std::printf("a run in Delay adds %.1f wake-ups/s to the idle engine: %s the goal of at most %.0f\n", dExtra,
                dExtra <= EXTRA_WAKES_GOAL ? "within" : "over", EXTRA_WAKES_GOAL);
    if (bRef && ref.delay.WakesPerSecond() > 0)
        std::printf("wake-ups in Delay: %.2fx the reference's\n",
                    fig.delay.WakesPerSecond() / ref.delay.WakesPerSecond());
    return 0;
}
