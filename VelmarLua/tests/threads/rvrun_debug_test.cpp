// The test driver's debug options: --debug, --break N, --on-pause.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Runs rvrun with args on a script text; its output lines.
Lines RunDriver(const std::string& strArgs, const std::string& strLua)
{
    // mkstemp overwrites the trailing XXXXXX of this writable array and creates the file, so the
    // final path is read back from szPath afterwards.
    char szPath[] = "/tmp/rvrun_debug_XXXXXX";
    int fd = mkstemp(szPath);
    EXPECT_GE(fd, 0);
    if (fd < 0)
        return {};
    // Only the name is needed. The script is written by a temporary ofstream on the same path,
    // which flushes and closes at the end of its statement, before the driver starts.
    close(fd);
    std::ofstream(szPath) << strLua;
    // The log shares standard output: keep it quiet whatever the caller set.
    std::string strCommand = std::string("env -u LOG_LEVEL ") + RVRUN_PATH + " " + strArgs + " " + szPath;
    Lines lines;
    if (FILE* p = popen(strCommand.c_str(), "r"))
    {
        char buf[4096];
        // A line longer than the buffer arrives in pieces of up to 4095 characters, and each piece
        // becomes an entry of its own.
        while (std::fgets(buf, sizeof(buf), p))
        {
            std::string s(buf);
            if (!s.empty() && s.back() == '\n')
                s.pop_back();
            lines.push_back(s);
        }
        // pclose waits for the driver and gives its wait status, so zero means a normal exit with
        // code zero.
        EXPECT_EQ(0, pclose(p));
    }
    unlink(szPath);
    return lines;
}

const char* const SCRIPT = "function sub()\n"
                           "  LuaAuxLib.Sleep(0)\n"
                           "end\n"
                           "function main()\n"
                           "  sub()\n"
                           "  LuaAuxLib.Sleep(0)\n"
                           "end\n";

TEST(RvrunDebugTest, PositionsAmongTheOtherLines)
{
    // With two breakpoints and no on-pause action, each stop prints its pos line and status 5, and
    // status 1 follows as the run goes on to the next stop.
    EXPECT_EQ((Lines{"status 1", "pos 5 3", "status 5", "status 1", "pos 6 3", "status 5", "status 1",
                     "trace 脚本运行结束", "status 3"}),
              RunDriver("--lua --debug --break 5 --break 6", SCRIPT));
    EXPECT_EQ((Lines{"status 1", "pos 5 3", "status 5", "pos 6 1", "status 5", "pos 7 1", "trace 脚本运行结束",
                     "status 3"}),
              RunDriver("--lua --debug --break 5 --on-pause over", SCRIPT));
    EXPECT_EQ((Lines{"status 1", "pos 5 3", "status 5", "pos 2 2", "status 5", "pos 3 2", "status 5", "pos 7 2",
                     "trace 脚本运行结束", "status 3"}),
              RunDriver("--lua --debug --break 5 --on-pause into", SCRIPT));
}

// A debug compile of the macro language: the compiler's line table decides.
TEST(RvrunDebugTest, DebugCompileStopsInTheLoop)
{
    EXPECT_EQ((Lines{"status 1", "pos 2 3", "status 5", "status 1", "pos 2 3", "status 5", "status 1", "trace done",
                     "trace 脚本运行结束", "status 3"}),
              RunDriver("--debug --break 2", "For i = 1 To 2\n  Delay 1\nNext\nTracePrint \"done\"\n"));
}

} // namespace
