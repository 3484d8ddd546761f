/*
 * Gives compiler tests one temporary engine folder per process: the first EngineDir call makes it
 * with mkdtemp, sets g_strLocalPath to it and caches the path. A global gtest environment calls
 * EngineDir at start and removes the folder with rm -rf at the end. Listing and CountFiles call
 * EngineDir too, so the folder is set before any compile or directory scan.
 */
#include "CompilerTestEnv.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "Macro.h"

namespace VelmarLua {
namespace test {

namespace {

class CEngineDirEnv : public ::testing::Environment
{
public:
    void SetUp() override { EngineDir(); }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + EngineDir() + "'";
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << EngineDir();
    }
};

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new CEngineDirEnv);

} // namespace

const std::string& EngineDir()
{
    static const std::string s_dir = [] {
        char szTemplate[] = "/tmp/rv_compiler_test.XXXXXX";
        const char* p = mkdtemp(szTemplate);
        // If mkdtemp fails, the path is /tmp/ itself.
        std::string dir = p ? std::string(p) + "/" : std::string("/tmp/");
        g_strLocalPath = dir;
        return dir;
    }();
    return s_dir;
}

std::string Listing(const std::string& strScript, bool bDebug)
{
    EngineDir();
    return FormatListing(CompileScriptText(strScript, bDebug, 0));
}

int CountFiles(const std::string& strPrefix)
{
    int n = 0;
    DIR* dir = opendir(EngineDir().c_str());
    if (dir == nullptr)
        return -1;
    while (dirent* entry = readdir(dir))
    {
        if (strncmp(entry->d_name, strPrefix.c_str(), strPrefix.size()) == 0)
            ++n;
    }
    closedir(dir);
    return n;
}

} // namespace test
} // namespace VelmarLua
