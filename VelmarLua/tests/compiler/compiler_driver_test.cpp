// The rvcompile driver: options, exact listing, compiled-code file.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Compiler.h"
#include "CompilerTestEnv.h"
#include "Macro.h"

namespace VelmarLua {
namespace test {
namespace {

// Runs the rvcompile binary through the shell with stderr folded into stdout, so diagnostics and
// listing arrive as one string in the order printed. nExit gets the exit code, or -1 when the
// process did not exit normally. If popen fails, it returns an empty string and leaves nExit as
// the caller set it.
std::string RunDriver(const std::string& strArgs, int& nExit)
{
    std::string cmd = std::string(RVCOMPILE_PATH) + " " + strArgs + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    std::string out;
    if (pipe == nullptr)
        return out;
    char buf[4096];
    size_t n;
    // Reads in 4096-byte pieces until fread returns 0 at end of output, so listings of any size
    // are kept whole.
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    int status = pclose(pipe);
    // A driver killed by a signal maps to -1, which can never match the 0, 1 or 2 the tests
    // expect.
    nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Writes the text byte for byte (binary, so "\r" and "\r\n" reach the driver unchanged) into the
// engine directory and returns the full path. The temporary stream closes at the end of the
// statement, before the driver runs. A name used again overwrites the earlier file.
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
    // --debug, --key (hex, here 0A0B) and --out are given without --dir, and the listing still
    // goes to stdout.
    std::string listing = RunDriver("--debug --key 0A0B --out " + out + " " + path, nExit);
    EXPECT_EQ(listing, "result 0\n0\tfunction id53()\n0\t end \n0\tfunction main()\n3\tdo id53() end\n0\tend\n");
    EXPECT_EQ(nExit, 0);

    CMacroCode code;
    ASSERT_EQ(code.ReadFile(out), 1);
    EXPECT_TRUE(code.is_debug_mode());
    // Five debug line entries, one for each Lua line in the listing above.
    EXPECT_EQ(code.line_num_table_size(), 5);
    // An in-process compile with the same debug flag and key 0x0A0B must give byte-identical code,
    // so the file carries exactly what the compiler produced.
    SCompileListing plain = CompileScriptText("Sub S\nEnd Sub\nS\n", true, 0x0A0B);
    ASSERT_TRUE(plain.m_pCode);
    EXPECT_EQ(code.lua_code(), plain.m_pCode->lua_code());
}

// A script the Lua loader refuses as a whole (each loop adds locals to the
// chunk) says why, with the loader's reason and no line.
TEST(Driver, ScriptTheLoaderRefusesAsAWholeSaysWhy)
{
    std::string strScript;
    // 11000 loops of three lines each; per the comment above, the locals they add overflow the
    // loader's 32767 limit.
    for (int i = 0; i < 11000; ++i)
        strScript += "For i = 1 To 2\nDelay 1\nNext\n";
    std::string path = WriteScript("loops.txt", strScript);
    int nExit = 0;
    std::string out = RunDriver("--dir " + EngineDir() + " " + path, nExit);
    // Only the text before the listing's main wrapper is compared, so the many Lua lines that
    // follow do not matter.
    EXPECT_EQ(out.substr(0, out.find("\n0\tfunction main()\n")),
              "result 6\n"
              "error\t错误：第0行：脚本太大或太复杂，无法编译：too many local variables (limit is 32767)。错误码=1662");
    EXPECT_EQ(nExit, 1);
}

// A character that begins no token is given at the lexer's line also when
// the lexer drops all the text had, so that no syntax tree is left.
TEST(Driver, LexerLineWhenNothingIsLeftToParse)
{
    struct SCase
    {
        const char* m_pText;
        const char* m_pError;
    } const cases[] = {
        {" !x\n", "词法错误：第1行，第1个字符：（错误码0）无法正确识别。"},
        {"\t!x\n", "词法错误：第1行，第1个字符：（错误码0）无法正确识别。"},
        {"   !x", "词法错误：第1行，第3个字符：（错误码0）无法正确识别。"},
        {"!x\n", "词法错误：第1行，第0个字符：（错误码0）无法正确识别。"},
        {"\n\t !x\n", "词法错误：第2行，第3个字符：（错误码0）无法正确识别。"},
    };
    // Every case writes blank.txt again. The expected listing holds only the empty main wrapper,
    // because nothing is left to parse.
    for (const SCase& c : cases)
    {
        std::string path = WriteScript("blank.txt", c.m_pText);
        int nExit = 0;
        std::string out = RunDriver("--dir " + EngineDir() + " " + path, nExit);
        EXPECT_EQ(out, std::string("result 3\nerror\t") + c.m_pError + "\n0\tfunction main()\n0\tend\n") << c.m_pText;
        EXPECT_EQ(nExit, 1) << c.m_pText;
    }
}

// One final line end of any kind is not counted against the text limit.
TEST(Driver, TextLimitWithAnyFinalLineEnd)
{
    const size_t nLimit = CCompiler::MAX_SCRIPT_BYTES;
    const std::string strHead = "Delay 1\n'";
    auto text = [&](size_t nBytes) { return strHead + std::string(nBytes - strHead.size(), 'x'); };
    const std::string strRefused = "result 3\nerror\t错误：第0行：脚本文本太大，超过上限8MB。错误码=1660\n";
    struct SCase
    {
        std::string m_strText;
        bool m_bAccepted;
    } const cases[] = {
        {text(nLimit) + "\r\n", true},
        {text(nLimit) + "\r", true},
        {text(nLimit + 1) + "\r\n", false},
        {text(nLimit) + "\r\r\n", false},
        {text(nLimit) + "\n\r", false},
    };
    for (const SCase& c : cases)
    {
        std::string path = WriteScript("limit.txt", c.m_strText);
        int nExit = 0;
        std::string out = RunDriver("--dir " + EngineDir() + " " + path, nExit);
        if (c.m_bAccepted)
        {
            // The comment line yields no Lua line, and Delay becomes LuaAuxLib.Sleep.
            EXPECT_EQ(out, "result 0\n0\tfunction main()\n1\tdo LuaAuxLib.Sleep(1) end\n0\tend\n")
                << c.m_strText.size();
            EXPECT_EQ(nExit, 0) << c.m_strText.size();
        }
        else
        {
            // Only the prefix is compared, so whatever follows the refusal message is not pinned.
            EXPECT_EQ(out.substr(0, strRefused.size()), strRefused) << c.m_strText.size();
            EXPECT_EQ(nExit, 1) << c.m_strText.size();
        }
    }
}

// A bad hex key, a missing script and no arguments at all each end with exit code 2. The output is
// not checked.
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
