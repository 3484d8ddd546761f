// The engine side of the two-process tests: publishes an engine record for
// the host id given on the command line and serves until its clients left.
#include "mini_engine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Never outlive a test that died.
    alarm(120);
    unsigned int nHostID = static_cast<unsigned int>(std::strtoul(argv[1], nullptr, 0));
    // Named after this process, so a later test run can sweep it if this
    // process is killed.
    const std::string strQueue = "rvt_peer_" + std::to_string(getpid());
    msgtest::CMiniEngine engine(strQueue.c_str());
    if (!engine.KeysReady() || !engine.Publish(nHostID))
        return 3;
    std::printf("engine ready: %s\n", engine.Unit().GetMsgName().c_str());
    if (std::fflush(stdout) != 0)
        return 4;
    engine.WaitUntilAllLeft();
    std::printf("engine done\n");
    return std::fflush(stdout) == 0 ? 0 : 4;
}
