/*
 * Helpers shared by the engine benches. StartAndConnect launches the engine with "-i <host id>",
 * waits up to 10 s for its record, and then connects the client within 10 s. ThreadCosts walks
 * /proc/<pid>/task and sums CPU time and context switches over every thread. A caller measures a
 * span by taking two ThreadCosts readings and subtracting them.
 */
#include "BenchEngine.h"

#include "CheckedIo.h"
#include "TestScripts.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tkbench {

bool StartAndConnect(tktest::CEngineProcess& engine, rvclient::CEngineClient& client, const std::string& strProgram,
                     unsigned int nHostID, const std::string& strLog, const std::vector<std::string>& vecEnv)
{
    // Because of short-circuiting, WaitForRecord runs only after Start succeeds.
    if (!engine.Start(strProgram, {"-i", std::to_string(nHostID)}, strLog, vecEnv) ||
        !tktest::CEngineProcess::WaitForRecord(nHostID, 10000)) {
        VoveDer::PrintTo(stderr, "engine %s did not start\n", strProgram.c_str());
        return false;
    }
    std::string strError;
    if (!client.Connect(nHostID, 10000, strError)) {
        VoveDer::PrintTo(stderr, "%s\n", strError.c_str());
        return false;
    }
    return true;
}

bool ThreadCosts(pid_t pid, double& dCpuMs, long& nSwitches)
{
    const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(strTasks.c_str());
    if (pDir == nullptr)
        return false;
    // The totals are reset only after the task folder opens, so a false return leaves the caller's
    // values untouched.
    dCpuMs = 0;
    nSwitches = 0;
    while (dirent* e = readdir(pDir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string strTask = strTasks + "/" + e->d_name;
        // schedstat: nanoseconds on a CPU, then waiting, then time slices.
        dCpuMs += std::strtod(tktest::ReadAll(strTask + "/schedstat").c_str(), nullptr) / 1e6;
        std::string strText = tktest::ReadAll(strTask + "/status");
        // Each key starts with a newline, so searching for the voluntary key cannot match inside
        // "nonvoluntary_ctxt_switches:". Both counts are added.
        for (const char* pszKey : {"\nvoluntary_ctxt_switches:", "\nnonvoluntary_ctxt_switches:"}) {
            size_t nAt = strText.find(pszKey);
            if (nAt != std::string::npos)
                nSwitches += std::strtol(strText.c_str() + nAt + std::strlen(pszKey), nullptr, 10);
        }
    }
    closedir(pDir);
    return true;
}

}  // namespace tkbench
