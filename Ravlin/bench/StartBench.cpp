// Time from starting the editor to the editor registered with the engine:
// cold (the editor starts the engine) and warm (an engine is already there).
// Usage: ravlin_start_bench <path of Ravlin> [runs]

#include "CheckedIo.h"
#include "EditorProcess.h"
#include "ServerMgr.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* what, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-44s no successful run\n", what);
        return;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-44s runs %zu  min %7.1f ms  median %7.1f ms  max %7.1f ms\n", what, times.size(), times.front(),
                times[times.size() / 2], times.back());
}

// Starts one editor and returns the milliseconds until it has registered, or
// a negative value.
double TimeToRegistered(CEditorProcess& editor, const char* ravlin) {
    const Clock::time_point start = Clock::now();
    if (!editor.Start(ravlin, "offscreen") || !editor.WaitFor("Register SourceID", std::chrono::seconds(30)))
        return -1;
    return Ms(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        VoveDer::PrintTo(stderr, "usage: %s <path of Ravlin> [runs]\n", argv[0]);
        return 2;
    }
    const char* ravlin = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (Common::CServerMgr::CheckServer(1)) {
        VoveDer::PrintTo(stderr, "an engine of this user is already running; stop it first\n");
        return 1;
    }
    std::vector<double> cold, warm;
    for (int i = 0; i < runs; ++i) {
        CEditorProcess first;
        const double t = TimeToRegistered(first, ravlin);
        if (t >= 0)
            cold.push_back(t);
        Common::CServerMgr::SServerData record;
        const bool haveEngine = Common::CServerMgr::GetSrvData(1, record);
        {
            CEditorProcess second;
            const double w = TimeToRegistered(second, ravlin);
            if (w >= 0)
                warm.push_back(w);
            second.Quit(std::chrono::seconds(10));
        }
        first.Quit(std::chrono::seconds(10));
        if (haveEngine)
            CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10));
    }
    Report("editor start to registered, engine started", cold);
    Report("editor start to registered, engine running", warm);
    return cold.empty() ? 1 : 0;
}
