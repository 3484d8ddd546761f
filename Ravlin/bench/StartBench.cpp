// Time from starting the editor to the editor registered with the engine:
// cold (the editor starts the engine) and warm (an engine is already there).
// Usage: ravlin_start_bench <path of Ravlin> [runs]

#include "CheckedIo.h"
#include "EditorProcess.h"
#include "Macro.h"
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

// Fills the editor's library with n scripts; their paths.
std::vector<std::string> FillLibrary(CEditorProcess& editor, int n) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i) {
        VelmarLua::CMacroText script;
        script.GenerateMacroID();
        script.m_strScript = "Delay 10\n";
        const std::string path = editor.Library() + "s" + std::to_string(i) + ".RVS";
        if (script.WriteFile(path) == 1)
            paths.push_back(path);
    }
    return paths;
}

// Starts one editor and returns the milliseconds until it has registered
// and the engine has been told of every script of its library.
double TimeToAnnounced(CEditorProcess& editor, const char* ravlin, const std::vector<std::string>& paths) {
    const Clock::time_point start = Clock::now();
    if (!editor.Start(ravlin, "offscreen") || !editor.WaitFor("Register SourceID", std::chrono::seconds(30)))
        return -1;
    for (const std::string& path : paths)
        if (!editor.WaitFor("FileName: " + path + "\r", std::chrono::seconds(30)) &&
            !editor.WaitFor("FileName: " + path + "\n", std::chrono::milliseconds(1)))
            return -1;
    return Ms(Clock::now() - start);
}

// The same start, cold (the editor starts the engine), with an empty library
// and with one of n scripts; the median of each.
void LibraryStart(const char* ravlin, int runs, int n) {
    std::vector<double> empty, full;
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            CEditorProcess editor;
            std::vector<std::string> paths = k == 0 ? std::vector<std::string>() : FillLibrary(editor, n);
            Common::CServerMgr::SServerData record;
            const double t = TimeToAnnounced(editor, ravlin, paths);
            const bool haveEngine = Common::CServerMgr::GetSrvData(1, record);
            if (t >= 0)
                (k == 0 ? empty : full).push_back(t);
            editor.Quit(std::chrono::seconds(10));
            if (haveEngine)
                CEditorProcess::Reap(static_cast<pid_t>(record.process_id), std::chrono::seconds(10));
        }
    }
    Report("start to registered, empty library", empty);
    const std::string what = "start to registered and announced, " + std::to_string(n) + " scripts";
    Report(what.c_str(), full);
    if (!empty.empty() && !full.empty()) {
        std::sort(empty.begin(), empty.end());
        std::sort(full.begin(), full.end());
        std::printf("%-44s %7.1f ms for %d scripts (%.2f ms each)\n", "announcing costs (median difference)",
                    full[full.size() / 2] - empty[empty.size() / 2], n,
                    (full[full.size() / 2] - empty[empty.size() / 2]) / n);
    }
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
    LibraryStart(ravlin, runs, 100);
    return cold.empty() ? 1 : 0;
}
