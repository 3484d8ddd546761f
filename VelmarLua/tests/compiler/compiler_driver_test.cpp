// The rvcompile driver: options, exact listing, compiled-code file.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "CompilerTestEnv.h"
#include "Macro.h"

namespace VelmarLua {
namespace test {
namespace {

std::string RunDriver(const std::string& strArgs, int& nExit)
{
    std::string cmd = std::string(RVCOMPILE_PATH) + " " + strArgs + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    int status = pclose(pipe);
    nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string WriteScript(const std::string& strName, const std::string& strText)
{
    std::string path = EngineDir() + strName;
    std::ofstream(path, std::ios::binary) << strText;
    return path;
}

TEST(Driver, ListsResultDiagnosticsAndLines)
{
    std::string path = WriteScript("driver1.txt", "KeyGroup 1\nx = 2\n");
    int nExit = 0;
    std::string out = RunDriver("--dir " + EngineDir() + " " + path, nExit);
    EXPECT_EQ(out,
              "result 3\n"
              "error\t错误：第2行：名称x没有定义。错误码=1889\n"
              "warning\t警告：第1行：第1个参数类型不匹配。参数类型应为字符串型，现为整数型\n"
              "0\tfunction main()\n"
              "1\tdo LuaAuxLib.KeyGroup(1) end\n"
              "2\tX=2\n"
              "0\tend\n");
    EXPECT_EQ(nExit, 1);
}

TEST(Driver, WritesTheCompiledCodeFile)
{
    std::string path = WriteScript("driver2.txt", "Sub S\nEnd Sub\nS\n");
    std::string out = EngineDir() + "driver2.rvx";
    int nExit = 0;
    std::string listing = RunDriver("--debug --key 0A0B --out " + out + " " + path, nExit);
    EXPECT_EQ(listing, "result 0\n0\tfunction id53()\n0\t end \n0\tfunction main()\n3\tdo id53() end\n0\tend\n");
    EXPECT_EQ(nExit, 0);

    CMacroCode code;
    ASSERT_EQ(code.ReadFile(out), 1);
    EXPECT_TRUE(code.is_debug_mode());
    EXPECT_EQ(code.line_num_table_size(), 5);
    SCompileListing plain = CompileScriptText("Sub S\nEnd Sub\nS\n", true, 0x0A0B);
    ASSERT_TRUE(plain.m_pCode);
    EXPECT_EQ(code.lua_code(), plain.m_pCode->lua_code());
}

TEST(Driver, RefusesBadOptions)
{
    int nExit = 0;
    RunDriver("--key zz " + EngineDir() + "none.txt", nExit);
    EXPECT_EQ(nExit, 2);
    RunDriver(EngineDir() + "does-not-exist.txt", nExit);
    EXPECT_EQ(nExit, 2);
    RunDriver("", nExit);
    EXPECT_EQ(nExit, 2);
}

} // namespace
} // namespace test
} // namespace VelmarLua
