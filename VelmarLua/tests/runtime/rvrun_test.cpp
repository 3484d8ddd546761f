// The test driver rvrun and its output, end to end through the compiler.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LuaStringRunner.h"

namespace {

class RvRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char szTemplate[] = "/tmp/rvrun_test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_strDir = szTemplate;
    }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_strDir, ec);
    }

    // Runs rvrun on a file with the given text; returns standard output.
    std::string Run(const std::string& strArgs, const std::string& strText, int& nExit)
    {
        std::string strPath = m_strDir + "/script.txt";
        std::ofstream(strPath, std::ios::binary) << strText;
        std::string strCommand = "env -u LOG_LEVEL " + std::string(RVRUN_PATH) + " " + strArgs + " " + strPath +
                                 " 2>" + m_strDir + "/err.txt";
        FILE* pPipe = popen(strCommand.c_str(), "r");
        std::string out;
        if (!pPipe)
            return out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), pPipe)) > 0)
            out.append(buf, n);
        int nStatus = pclose(pPipe);
        nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        return out;
    }

    std::string m_strDir;
};

const std::string END = std::string("trace ") + LuaString::Runner::RunScriptEnd + "\n";

TEST_F(RvRunTest, LuaScriptLinesInOrder)
{
    int nExit = -1;
    std::string out = Run("--lua",
                          "function main()\n"
                          "  LuaAuxLib.KeyPress('a', 1)\n"
                          "  LuaAuxLib.SayString('H\\195\\169')\n"
                          "  LuaAuxLib.MoveTo(10, 20)\n"
                          "  LuaAuxLib.LeftClick(1)\n"
                          "  LuaAuxLib.RightDown(1)\n"
                          "  LuaAuxLib.MessageBox('hello')\n"
                          "  LuaAuxLib.TracePrint('main_7:', 'x', 1)\n"
                          "end\n",
                          nExit);
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(out, "status 1\n"
                   "key down 0\n"
                   "key up 0\n"
                   "text H\n"
                   "text \xC3\xA9\n"
                   "mouse move 10 20\n"
                   "mouse leftdown 10 20\n"
                   "mouse leftup 10 20\n"
                   "mouse rightdown 10 20\n"
                   "alert Ravlin|hello\n"
                   "trace x 1\n" +
                       END + "status 3\n");
}

TEST_F(RvRunTest, RepeatAndErrors)
{
    int nExit = -1;
    std::string out = Run("--lua --repeat 2", "function main() LuaAuxLib.KeyDown('RETURN', 1) end", nExit);
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(out, "status 1\nkey down 36\n" + END + "key down 36\n" + END + "status 3\n");

    out = Run("--lua --repeat 0", "function main() end", nExit);
    EXPECT_EQ(out, "status 1\nstatus 3\n");

    out = Run("--lua", "function main() error('bad', 0) end", nExit);
    EXPECT_EQ(nExit, 0);
    char buf[512];
    ASSERT_LT(0, std::snprintf(buf, sizeof(buf), LuaString::Runner::RuntimeError, 2, 0, "bad"));
    EXPECT_EQ(out, std::string("status 1\ntrace ") + buf + "\n" + END + "status 3\n");

    out = Run("--lua", "function main( end", nExit);
    EXPECT_EQ(nExit, 1);
    EXPECT_EQ(out, "");
    out = Run("--bogus", "", nExit);
    EXPECT_EQ(nExit, 2);
}

TEST_F(RvRunTest, CompiledScript)
{
    int nExit = -1;
    std::string out = Run("", "KeyPress \"SHIFT\", 1\nSayString \"ok\"\nMoveTo 5, 6\nRightClick 1\nTracePrint \"done\"\n",
                          nExit);
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(out, "status 1\n"
                   "key down 56\n"
                   "key up 56\n"
                   "text o\n"
                   "text k\n"
                   "mouse move 5 6\n"
                   "mouse rightdown 5 6\n"
                   "mouse rightup 5 6\n"
                   "trace done\n" +
                       END + "status 3\n");

    out = Run("", "KeyPress \"a\", \n", nExit);
    EXPECT_EQ(nExit, 1);
}

// The editor writes the backslash key doubled, as the language spells it.
TEST_F(RvRunTest, BackslashKeyRowsPressTheBackslashKey)
{
    int nExit = -1;
    std::string out = Run("", "KeyPress \"\\\\\", 1\nKeyGroup \"Ctrl+\\\\\"\n", nExit);
    EXPECT_EQ(nExit, 0);
    EXPECT_EQ(out, "status 1\n"
                   "key down 42\n"
                   "key up 42\n"
                   "key down 55\n"
                   "key down 42\n"
                   "key up 42\n"
                   "key up 55\n" +
                       END + "status 3\n");
}

} // namespace
