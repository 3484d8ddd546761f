// Wake-ups of an idle editor and of the idle engine it started: the context
// switches of every thread of each process over a stretch of seconds, per
// second. With a second editor (another build, for example the one before a
// change) both are measured in the same run, one after the other.
// Usage: ravlin_wake_bench <path of Ravlin> [<path of a reference Ravlin>] [seconds]
// The editor runs on the offscreen platform, or on xcb when DISPLAY is set.

#include "CheckedIo.h"
#include "EditorProcess.h"
#include "ServerMgr.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Voluntary and involuntary context switches of all threads of the process;
// -1 when it is gone.
long long ContextSwitches(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(dir.c_str());
    if (tasks == nullptr)
        return -1;
    long long total = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream status(dir + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0 ||
                line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0)
                total += std::atoll(line.c_str() + line.find(':') + 1);
    }
    closedir(tasks);
    return total;
}

struct SRate {
    double dEditor = -1;
    double dEngine = -1;
};

// Starts the editor (which starts its engine), lets both settle, and counts.
SRate Measure(const char* ravlin, int seconds) {
    SRate rate;
    CEditorProcess editor;
    const char* display = std::getenv("DISPLAY");
    if (!editor.Start(ravlin, display && *display ? "xcb" : "offscreen") ||
        !editor.WaitFor("Register SourceID", std::chrono::seconds(30))) {
        VoveDer::PrintTo(stderr, "%s did not register with an engine\n", ravlin);
        return rate;
    }
    Common::CServerMgr::SServerData record;
    if (!Common::CServerMgr::GetSrvData(1, record)) {
        VoveDer::PrintTo(stderr, "no engine record\n");
        return rate;
    }
    const pid_t engine = static_cast<pid_t>(record.process_id);
    // Start-up work (the library, the settings, the first paint) is over.
    editor.WaitFor("\x01 nothing", std::chrono::seconds(3));
    const long long editor0 = ContextSwitches(editor.EditorPid());
    const long long engine0 = ContextSwitches(engine);
    const auto start = std::chrono::steady_clock::now();
    // Reading the editor's output meanwhile wakes this process only.
    editor.WaitFor("\x01 nothing", std::chrono::seconds(seconds));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long long editor1 = ContextSwitches(editor.EditorPid());
    const long long engine1 = ContextSwitches(engine);
    if (editor0 >= 0 && editor1 >= 0)
        rate.dEditor = static_cast<double>(editor1 - editor0) / elapsed;
    if (engine0 >= 0 && engine1 >= 0)
        rate.dEngine = static_cast<double>(engine1 - engine0) / elapsed;
    editor.Quit(std::chrono::seconds(10));
    CEditorProcess::Reap(engine, std::chrono::seconds(10));
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        VoveDer::PrintTo(stderr, "usage: %s <path of Ravlin> [<path of a reference Ravlin>] [seconds]\n", argv[0]);
        return 2;
    }
    const char* ravlin = argv[1];
    const char* reference = nullptr;
    int seconds = 10;
    if (argc > 2) {
        if (std::strspn(argv[2], "0123456789") == std::strlen(argv[2]))
            seconds = std::atoi(argv[2]);
        else
            reference = argv[2];
    }
    if (argc > 3)
        seconds = std::atoi(argv[3]);
    if (seconds < 1)
        seconds = 1;
    const SRate now = Measure(ravlin, seconds);
    std::printf("idle context switches per second over %d s\n", seconds);
    std::printf("  %-10s editor %7.1f  engine %7.1f\n", "this", now.dEditor, now.dEngine);
    if (reference != nullptr) {
        const SRate before = Measure(reference, seconds);
        std::printf("  %-10s editor %7.1f  engine %7.1f\n", "reference", before.dEditor, before.dEngine);
        if (now.dEditor > 0 && now.dEngine > 0)
            std::printf("  %-10s editor %7.2f  engine %7.2f\n", "ratio", before.dEditor / now.dEditor,
                        before.dEngine / now.dEngine);
    }
    return now.dEditor < 0 || now.dEngine < 0 ? 1 : 0;
}
