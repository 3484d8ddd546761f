// Bench of the engine under a runaway trace loop: one client runs
// "Do / TracePrint / Loop" for a while (60 s by default) while a second
// client keeps running a short script. Prints the engine's resident size
// idle and at its peak, the growth of its log, and the second client's time
// from run request to its "running" and "stopped" notices, beside the same
// times measured first without the flood (the reference) and their ratio.
// Goals: growth within 32 MB of idle, log under 10 MB, status notices within
// 100 ms.
#include "BenchEngine.h"
#include "CheckedIo.h"
#include "DOVivoze.pb.h"
#include "EngineClient.h"
#include "EngineProcess.h"
#include "MsgDefine.h"
#include "TestScripts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

const unsigned int HOST_ID = 5;
const char* const ID_FLOOD = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const char* const ID_QUICK = "1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d";

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct SLatency
{
    std::vector<double> vecRunning;
    std::vector<double> vecStopped;
};

// One run of the quick script: request to "running" and to "stopped".
bool QuickRun(rvclient::CEngineClient& client, const std::string& strID, SLatency& out)
{
    client.WaitNotice([](const rvclient::SNotice&) { return false; }, 0);
    const Clock::time_point t0 = Clock::now();
    if (client.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strID).nResult != 0)
        return false;
    rvclient::SNotice running, stopped;
    if (!client.WaitStatus(0, 10000, &running) || !client.WaitStatus(1, 10000, &stopped))
        return false;
    out.vecRunning.push_back(Ms(t0, running.tWhen));
    out.vecStopped.push_back(Ms(t0, stopped.tWhen));
    return true;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = static_cast<size_t>(p * static_cast<double>(v.size()));
    return v[std::min(n, v.size() - 1)];
}

void Report(const char* pszName, const std::vector<double>& vecRef, const std::vector<double>& vecFlood)
{
    const double dRef = Percentile(vecRef, 0.5), dFlood = Percentile(vecFlood, 0.5);
    VoveDer::PrintTo(stdout,
                     "%-30s reference median %7.2f ms | flood n=%3zu median %7.2f ms p90 %7.2f ms max %7.2f ms"
                     " | ratio %.2f\n",
                     pszName, dRef, vecFlood.size(), dFlood, Percentile(vecFlood, 0.9),
                     vecFlood.empty() ? 0.0 : *std::max_element(vecFlood.begin(), vecFlood.end()),
                     dRef > 0 ? dFlood / dRef : 0.0);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int nSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const std::string strDir = tktest::MakeTempDir("floodbench");
    const std::string strLog = strDir + "engine.log";

    tktest::SScriptSpec flood;
    flood.strMacroID = ID_FLOOD;
    flood.strText = "Do\nTracePrint \"A\"\nLoop";
    tktest::WriteScript(strDir + "flood.RVS", flood);
    tktest::SScriptSpec quick;
    quick.strMacroID = ID_QUICK;
    quick.strText = "TracePrint \"quick\"";
    tktest::WriteScript(strDir + "quick.RVS", quick);

    tktest::CEngineProcess engine;
    rvclient::CEngineClient a, b;
    if (!tkbench::StartAndConnect(engine, a, TAMBERK_PATH, HOST_ID, strLog))
        return 1;
    std::string strError;
    if (!b.Connect(HOST_ID, 10000, strError)) {
        VoveDer::PrintTo(stderr, "%s\n", strError.c_str());
        return 1;
    }
    std::string strFlood, strQuick;
    a.AddMacro(strDir + "flood.RVS", RVProto::MDT_FILE_TEXT, &strFlood);
    b.AddMacro(strDir + "quick.RVS", RVProto::MDT_FILE_TEXT, &strQuick);

    // Reference: the second client's runs on an idle engine.
    SLatency ref;
    for (int i = 0; i < 20; ++i)
        QuickRun(b, strQuick, ref);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long nIdleKb = tktest::RssKb(engine.Pid());
    const long nLogIdle = tktest::FileSize(strLog);

    // The flood, with the second client running every half second.
    a.MacroRequest(Common::MSG_TYPE_RUN_MACRO, strFlood);
    a.WaitStatus(0, 10000);
    std::atomic<long> nPeakKb{nIdleKb};
    std::atomic<bool> bStop{false};
    std::thread sampler([&] {
        while (!bStop.load()) {
            nPeakKb = std::max(nPeakKb.load(), tktest::RssKb(engine.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    SLatency under;
    int nFailed = 0;
    const Clock::time_point tEnd = Clock::now() + std::chrono::seconds(nSeconds);
    while (Clock::now() < tEnd) {
        if (!QuickRun(b, strQuick, under))
            ++nFailed;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const long nLogFlood = tktest::FileSize(strLog) - nLogIdle;
    bStop = true;
    sampler.join();
    const size_t nTracesTaken = a.AllNotices().size();
    a.MacroRequest(Common::MSG_TYPE_STOP_MACRO, strFlood);
    a.WaitStatus(1, 10000);

    a.Leave();
    b.Leave();
    int nCode = 0;
    engine.WaitExit(10000, nCode);
    tktest::RemoveTree(strDir);

    VoveDer::PrintTo(stdout, "notice flood bench: %d s of a tight trace loop (engine as its own process)\n", nSeconds);
    VoveDer::PrintTo(stdout, "engine RSS idle %ld kB, peak %ld kB, growth %ld kB (goal within 32768 kB)\n", nIdleKb,
                     nPeakKb.load(), nPeakKb.load() - nIdleKb);
    VoveDer::PrintTo(stdout, "engine log growth %ld bytes (goal under 10485760)\n", nLogFlood);
    VoveDer::PrintTo(stdout, "notices the flooding client took: %zu; second client's failed runs: %d\n",
                     nTracesTaken, nFailed);
    Report("run request -> running", ref.vecRunning, under.vecRunning);
    Report("run request -> stopped", ref.vecStopped, under.vecStopped);
    return 0;
}
