// Bench of the engine as a separate process: the time from a run request to
// the first input event the run synthesises (seen as the pointer reaching
// the script's MoveTo target on an Xvfb of the bench's own), and the round
// trips of status notices (run request to "running", pause request to
// "paused"). Prints median, 90th percentile and maximum in microseconds.
// Then the engine's CPU time and thread wake-ups while it idles 10 s with a
// client, and its resident size: idle, during and after the compile of a
// 60,000-line script, against the goals (first input event within 1.5 ms
// median, back within 16 MB of idle).
// Usage: tamberk_bench [rounds] [reference engine program]
// With a reference (another build of the engine), the same rounds and the
// idle span run on it first, and the ratios to it are printed.
#include "BenchEngine.h"
#include "CheckedIo.h"
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "EngineProcess.h"
#include "MsgDefine.h"
#include "TestScripts.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const unsigned int HOST_ID = 6;
const int TARGET_X = 321;
const int TARGET_Y = 123;

void Report(const char* pszName, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-34s no samples\n", pszName);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-34s n=%3zu  median %8.0f us  p90 %8.0f us  max %8.0f us\n", pszName, v.size(), v[v.size() / 2],
                v[(v.size() * 9) / 10 < v.size() ? (v.size() * 9) / 10 : v.size() - 1], v.back());
}

double Us(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// VmRSS or VmHWM of a process, in KB; -1 when it cannot be read.
long StatusKb(pid_t pid, const char* pszField)
{
    std::string strText = tktest::ReadAll("/proc/" + std::to_string(pid) + "/status");
    std::string strKey = std::string("\n") + pszField + ":";
    size_t nAt = strText.find(strKey);
    if (nAt == std::string::npos)
        return -1;
    return std::strtol(strText.c_str() + nAt + strKey.size(), nullptr, 10);
}

const double EVENT_GOAL_US = 1500;
const double RESIDENT_GOAL_MB = 16;
const int IDLE_SPAN_S = 10;

struct SFigures
{
    std::vector<double> vecEvent, vecReply, vecRunning, vecPaused, vecStopped;
    double dIdleCpuMs = -1;
    long nIdleWakes = -1;
    bool bCompiled = false;
    int nCompileResult = 0;
    double dCompileMs = 0;
    long nIdleKb = -1, nAfterKb = -1, nPeakKb = -1;
};

// Starts the engine program, runs the rounds on it, idles, optionally
// compiles the large script, and ends it. False when it did not start.
bool MeasureEngine(const std::string& strProgram, const std::string& strDisplay, Display* pDisplay,
                   const std::string& strDir, int nRounds, bool bCompile, SFigures& fig)
{
    tktest::RemoveRecord(HOST_ID);
    tktest::CEngineProcess engine;
    std::vector<std::string> env;
    if (pDisplay) {
        env.push_back("DISPLAY=" + strDisplay);
        env.push_back("RV_INPUT_BACKEND=xtest");
    }
    rvclient::CEngineClient client;
    if (!tkbench::StartAndConnect(engine, client, strProgram, HOST_ID, strDir + "engine.log", env))
        return false;

    tktest::SScriptSpec move;
    move.strMacroID = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
    move.strText = "MoveTo " + std::to_string(TARGET_X) + ", " + std::to_string(TARGET_Y);
    tktest::WriteScript(strDir + "move.RVS", move);
    tktest::SScriptSpec loop;
    loop.strMacroID = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";
    loop.strText = "Do\nDelay 1\nLoop";
    tktest::WriteScript(strDir + "loop.RVS", loop);
    std::string strMove, strLoop;
    client.AddMacro(strDir + "move.RVS", RVProto::MDT_FILE_TEXT, &strMove);
    client.AddMacro(strDir + "loop.RVS", RVProto::MDT_FILE_TEXT, &strLoop);

    for (int i = 0; i < nRounds; ++i) {
        if (pDisplay) {
            XWarpPointer(pDisplay, None, DefaultRootWindow(pDisplay), 0, 0, 0, 0, 0, 0);
            XSync(pDisplay, False);
        }
        Clock::time_point t0 = Clock::now();
        rvclient::SReply reply = client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strMove);
        Clock::time_point tReply = Clock::now();
        if (!reply.Ok() || reply.nResult != 0) {
            VoveDer::PrintTo(stderr, "run refused\n");
            break;
        }
        fig.vecReply.push_back(Us(t0, tReply));
        if (pDisplay) {
            auto tEnd = t0 + std::chrono::seconds(5);
            while (Clock::now() < tEnd) {
                Window root, child;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned int mask = 0;
                XQueryPointer(pDisplay, DefaultRootWindow(pDisplay), &root, &child, &rx, &ry, &wx, &wy, &mask);
                if (rx == TARGET_X && ry == TARGET_Y) {
                    fig.vecEvent.push_back(Us(t0, Clock::now()));
                    break;
                }
            }
        }
        rvclient::SNotice running;
        if (client.WaitStatus(0, 5000, &running))
            fig.vecRunning.push_back(Us(t0, running.tWhen));
        client.WaitStatus(1, 5000);
    }

    // Pause and stop of a running script: request to notice.
    client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strLoop);
    client.WaitStatus(0, 5000);
    for (int i = 0; i < nRounds; ++i) {
        Clock::time_point t0 = Clock::now();
        client.MacroRequest(Common::MSG_TYPE_PAUSE_MACRO, strLoop);
        rvclient::SNotice paused;
        if (client.WaitStatus(2, 5000, &paused))
            fig.vecPaused.push_back(Us(t0, paused.tWhen));
        client.MacroRequest(Common::MSG_TYPE_CONTINUE_MACRO, strLoop);
        client.WaitStatus(0, 5000);
    }
    Clock::time_point tStop = Clock::now();
    client.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strLoop);
    rvclient::SNotice stopped;
    if (client.WaitStatus(1, 5000, &stopped))
        fig.vecStopped.push_back(Us(tStop, stopped.tWhen));

    // An idle engine with a client: what it costs the machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double dCpu0 = 0, dCpu1 = 0;
    long nWakes0 = 0, nWakes1 = 0;
    const bool bBefore = tkbench::ThreadCosts(engine.Pid(), dCpu0, nWakes0);
    std::this_thread::sleep_for(std::chrono::seconds(IDLE_SPAN_S));
    if (bBefore && tkbench::ThreadCosts(engine.Pid(), dCpu1, nWakes1)) {
        fig.dIdleCpuMs = dCpu1 - dCpu0;
        fig.nIdleWakes = nWakes1 - nWakes0;
    }

    if (bCompile) {
        // Resident size around the compile of a large script: idle first,
        // then after the compile request's reply, once the engine has had a
        // moment.
        fig.nIdleKb = StatusKb(engine.Pid(), "VmRSS");
        tktest::SScriptSpec large;
        large.strMacroID = "2b3c4d5e-6f70-4819-9a2b-3c4d5e6f7081";
        for (int i = 0; i < 30000; ++i)
            large.strText +=
                "MoveTo " + std::to_string(i % 1000) + ", " + std::to_string(i % 700) + "\nDelay 20\n";
        tktest::WriteScript(strDir + "large.RVS", large);
        Clock::time_point tCompile = Clock::now();
        rvclient::SReply compiled = client.Compile(strDir + "large.RVS");
        fig.dCompileMs = Us(tCompile, Clock::now()) / 1000;
        fig.bCompiled = compiled.Ok() && compiled.nResult == 0;
        fig.nCompileResult = compiled.nResult;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fig.nAfterKb = StatusKb(engine.Pid(), "VmRSS");
        fig.nPeakKb = StatusKb(engine.Pid(), "VmHWM");
    }

    client.Leave();
    int nCode = 0;
    engine.WaitExit(10000, nCode);
    tktest::RemoveRecord(HOST_ID);
    return true;
}

void ReportRatio(const char* pszName, const std::vector<double>& v, const std::vector<double>& vRef)
{
    if (!v.empty() && !vRef.empty() && Median(vRef) > 0)
        std::printf("%-34s median %8.0f us against %8.0f us of the reference (%.2fx)\n", pszName, Median(v),
                    Median(vRef), Median(v) / Median(vRef));
}

void ReportIdle(const char* pszWhose, const SFigures& fig)
{
    if (fig.dIdleCpuMs < 0)
        std::printf("%s idle: the CPU time could not be read\n", pszWhose);
    else
        std::printf("%s idle %d s with a client: CPU %.1f ms (%.3f%% of one core), %ld thread wake-ups (%.0f/s)\n",
                    pszWhose, IDLE_SPAN_S, fig.dIdleCpuMs, fig.dIdleCpuMs / (IDLE_SPAN_S * 10.0), fig.nIdleWakes,
                    static_cast<double>(fig.nIdleWakes) / IDLE_SPAN_S);
}

void ReportRounds(const char* pszWhose, const SFigures& fig)
{
    Report("run request -> reply", fig.vecReply);
    Report("run request -> first input event", fig.vecEvent);
    Report("run request -> status running", fig.vecRunning);
    Report("pause request -> status paused", fig.vecPaused);
    Report("stop request -> status stopped", fig.vecStopped);
    ReportIdle(pszWhose, fig);
}

}  // namespace

int main(int argc, char* argv[])
{
    int nRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string strReference = argc > 2 ? argv[2] : "";
    std::string strDir = tktest::MakeTempDir("bench");

    tktest::CXvfb xvfb;
    bool bX = xvfb.Start();
    Display* pDisplay = bX ? XOpenDisplay(xvfb.Name().c_str()) : nullptr;
    if (!pDisplay)
        std::printf("no Xvfb: the synthesised-event figure is left out\n");

    SFigures ref, fig;
    const bool bRef = !strReference.empty() &&
                      MeasureEngine(strReference, xvfb.Name(), pDisplay, strDir, nRounds, false, ref);
    const bool bOk = MeasureEngine(TAMBERK_PATH, xvfb.Name(), pDisplay, strDir, nRounds, true, fig);
    if (pDisplay)
        XCloseDisplay(pDisplay);
    tktest::RemoveTree(strDir);
    if (!bOk)
        return 1;

    if (bRef) {
        std::printf("reference engine %s, %d rounds\n", strReference.c_str(), nRounds);
        ReportRounds("reference engine", ref);
    }
    std::printf("engine bench, %d rounds (engine as its own process)\n", nRounds);
    ReportRounds("engine", fig);
    if (bRef) {
        ReportRatio("run request -> first input event", fig.vecEvent, ref.vecEvent);
        ReportRatio("run request -> status running", fig.vecRunning, ref.vecRunning);
        if (ref.dIdleCpuMs > 0)
            std::printf("idle CPU: %.1f ms against %.1f ms of the reference (%.2fx)\n", fig.dIdleCpuMs,
                        ref.dIdleCpuMs, fig.dIdleCpuMs / ref.dIdleCpuMs);
    }
    if (!fig.vecEvent.empty())
        std::printf("first input event: median %.0f us against the goal of %.0f us (%.2fx the goal)\n",
                    Median(fig.vecEvent), EVENT_GOAL_US, Median(fig.vecEvent) / EVENT_GOAL_US);
    if (!fig.bCompiled)
        std::printf("the 60,000-line compile failed (result %d)\n", fig.nCompileResult);
    else if (fig.nIdleKb < 0 || fig.nAfterKb < 0)
        std::printf("the engine's resident size could not be read\n");
    else
        std::printf("60,000-line compile: %.0f ms; engine resident idle %.1f MB, peak %.1f MB, after %.1f MB: "
                    "%.1f MB above idle against the goal of %.0f MB\n",
                    fig.dCompileMs, fig.nIdleKb / 1024.0, fig.nPeakKb / 1024.0, fig.nAfterKb / 1024.0,
                    (fig.nAfterKb - fig.nIdleKb) / 1024.0, RESIDENT_GOAL_MB);
    return 0;
}
