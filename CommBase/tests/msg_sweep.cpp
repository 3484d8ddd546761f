// Before the tests run: removes what crashed test runs left in /dev/shm.
#include "ServerMgr.h"

#include <boost/interprocess/shared_memory_object.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// A process counts as dead only when kill with signal 0 fails with ESRCH. A permission error means
// the process still exists, and pid 0 never counts.
bool PidIsDead(long nPid)
{
    return nPid > 0 && kill(static_cast<pid_t>(nPid), 0) != 0 && errno == ESRCH;
}

// Removes the queues and engine records of test runs whose process is gone.
class CSweepEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const std::string strSegPrefix = Common::CServerMgr::GetSegmentName(0);
        // The segment name for host 0, without its last character, is the prefix shared by every
        // host's segment.
        const std::string strSegStem = strSegPrefix.substr(0, strSegPrefix.size() - 1);
        DIR* pDir = opendir("/dev/shm");
        if (pDir == nullptr)
            return;
        while (dirent* e = readdir(pDir)) {
            const std::string strName = e->d_name;
            long nPid = 0;
            if (strName.compare(0, 4, "rvt_") == 0) {
                // Names such as rvt_peer_1234 or rvt_cli_1234_57012_3 carry the pid after the
                // second underscore.
                std::size_t nAt = strName.find('_', 4);
                if (nAt != std::string::npos)
                    nPid = std::strtol(strName.c_str() + nAt + 1, nullptr, 10);
            } else if (strName.compare(0, strSegStem.size(), strSegStem) == 0) {
                unsigned long nHost = std::strtoul(strName.c_str() + strSegStem.size(), nullptr, 16);
                // Only test host ids have bit 31 set, with the pid in bits 9 to 30. For 0x80000000
                // | (1234 << 9) | 5, the shift and mask give 1234.
                if (nHost & 0x80000000ul)
                    nPid = static_cast<long>((nHost >> 9) & 0x3FFFFFul);
            }
            if (PidIsDead(nPid))
                boost::interprocess::shared_memory_object::remove(strName.c_str());
        }
        closedir(pDir);
    }
};

::testing::Environment* const g_pSweep = ::testing::AddGlobalTestEnvironment(new CSweepEnvironment);

}  // namespace
