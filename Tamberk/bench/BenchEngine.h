// What the engine benches share: an engine process with a client, and the
// cost of a process's threads.
#ifndef TAMBERK_BENCHENGINE_H
#define TAMBERK_BENCHENGINE_H

#include "EngineClient.h"
#include "EngineProcess.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tkbench {

// Starts the engine program under the host id, logging to strLog, and
// connects the client to it; false, after a message, when either fails.
bool StartAndConnect(tktest::CEngineProcess& engine, rvclient::CEngineClient& client, const std::string& strProgram,
                     unsigned int nHostID, const std::string& strLog,
                     const std::vector<std::string>& vecEnv = std::vector<std::string>());

// Time on a CPU and context switches (each one a wake-up) summed over the
// threads of a process; false when they cannot be read.
bool ThreadCosts(pid_t pid, double& dCpuMs, long& nSwitches);

}  // namespace tkbench

#endif
