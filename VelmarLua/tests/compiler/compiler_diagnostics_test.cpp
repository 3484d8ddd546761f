// Compile errors and warnings: codes, Chinese messages, kinds, positions,
// and the capture of standard error that carries them.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CompilerTestEnv.h"
#include "Macro.h"

namespace VelmarLua {
namespace test {
namespace {

// One script with every error and warning line it must produce, in order; an empty error list
// means the compile succeeds.
struct SDiagCase
{
    const char* m_pName;
    const char* m_pScript;
    std::vector<std::string> m_vecErrors;
    std::vector<std::string> m_vecWarnings;
};

class DiagnosticsTest : public ::testing::TestWithParam<SDiagCase>
{
};

TEST_P(DiagnosticsTest, ListsEveryProblem)
{
    SCompileListing listing = CompileScriptText(GetParam().m_pScript, false, 0);
    // Result 3 when errors are expected, 0 otherwise, and no code comes with any error.
    EXPECT_EQ(listing.m_nResult, GetParam().m_vecErrors.empty() ? 0 : 3);
    EXPECT_EQ(listing.m_vecErrors, GetParam().m_vecErrors);
    EXPECT_EQ(listing.m_vecWarnings, GetParam().m_vecWarnings);
    if (!GetParam().m_vecErrors.empty())
    {
        EXPECT_FALSE(listing.m_pCode);
    }
}

std::string CaseName(const ::testing::TestParamInfo<SDiagCase>& info)
{
    return info.param.m_pName;
}

const SDiagCase s_cases[] = {
    {"DuplicateNames",
     "Dim a\nDim A\nDim b, b\nDim Delay\nSub KeyPress\nEnd Sub\nDim Log\nSub F(q, q)\nDim Delay\nEnd Sub\n"
     "Sub G(g)\nEnd Sub\nRem X\nRem x\nSub H\nRem X\nEnd Sub\n",
     {"错误：第2行：名称A有重复。错误码=2127",
      "错误：第3行：名称b有重复。错误码=2127",
      "错误：第4行：名称Delay有重复。错误码=2127",
      "错误：第5行：名称KeyPress有重复。错误码=2127",
      "错误：第7行：名称Log有重复。错误码=2127",
      "错误：第8行：名称q有重复。错误码=2127",
      "错误：第14行：名称x有重复。错误码=1225"},
     {}},
    {"DuplicateRoutineAndItsLocals",
     "Sub S(p)\nDim v\nEnd Sub\nSub S(p)\nDim v\nEnd Sub\nDim T\nSub T\nEnd Sub\n",
     {"错误：第4行：名称p有重复。错误码=2127",
      "错误：第4行：名称S有重复。错误码=2127",
      "错误：第5行：名称v有重复。错误码=2127",
      "错误：第8行：名称T有重复。错误码=2127"},
     {}},
    {"UndefinedNamesAndLabels",
     "x = 1\nGoto Nowhere\nSub S\nGoto Top\nEnd Sub\nRem Top\nDim y\ny = LOG.Write(\"x\")\nLOG.Write \"x\"\ny = LOG\n",
     {"错误：第1行：名称x没有定义。错误码=1889",
      "错误：第2行：名称Nowhere没有定义。错误码=1304",
      "错误：第4行：名称Top没有定义。错误码=1304",
      "错误：第8行：名称Write没有定义。错误码=1889",
      "错误：第9行：名称Write没有定义。错误码=1889",
      "错误：第10行：名称LOG后面需要有函数名。错误码=1872"},
     {}},
    {"LoopVariableGoneAfterLoop",
     "For i = 1 To 2\nNext\nTracePrint i\n",
     {"错误：第3行：名称i没有定义。错误码=1889"},
     {}},
    {"ArgumentCounts",
     "Dim a(1), x\nSub S(p)\nEnd Sub\nDelay\nDelay 1, 2\nx = a()\nx = a(1, 2)\nS 1, 2\nCall S\nx = S()\n",
     {"错误：第4行：参数个数不匹配。错误码=66:1935",
      "错误：第5行：参数个数不匹配。错误码=66:1935",
      "错误：第6行：参数个数不匹配。错误码=66:1917",
      "错误：第7行：参数个数不匹配。错误码=66:1917",
      "错误：第8行：参数个数不匹配。错误码=66:2013",
      "错误：第9行：参数个数不匹配。错误码=66:2013",
      "错误：第10行：参数个数不匹配。错误码=66:2013"},
     {}},
    {"WrongScopeExits",
     "Exit Sub\nExit Function\nExit Do\nExit For\nExit While\nDo While True\nExit While\nLoop\n"
     "While True\nExit Do\nWend\nSub S\nExit Do\nEnd Sub\nSelect Case 1\nCase 1\nExit For\nEnd Select\n",
     {"错误：第1行：错误的定义范围。错误码=1008:34",
      "错误：第2行：错误的定义范围。错误码=1008:35",
      "错误：第3行：错误的定义范围。错误码=1008:36",
      "错误：第4行：错误的定义范围。错误码=1008:37",
      "错误：第5行：错误的定义范围。错误码=1008:38",
      "错误：第7行：错误的定义范围。错误码=1008:38",
      "错误：第10行：错误的定义范围。错误码=1008:36",
      "错误：第13行：错误的定义范围。错误码=1008:36",
      "错误：第17行：错误的定义范围。错误码=1008:37"},
     {}},
    {"ParameterTypeWarnings",
     "KeyGroup 5\nDim s\nMessageBox True\nSayString \"s\"\nSayString s\nSayString 1 + 2\nKeyGroup {1}\n"
     "MessageBox 1.5\nMessageBox &H10\nDelay \"x\"\nKeyPress True, \"y\"\n",
     {},
     {"警告：第1行：第1个参数类型不匹配。参数类型应为字符串型，现为整数型",
      "警告：第3行：第1个参数类型不匹配。参数类型应为字符串型，现为Bool型",
      "警告：第7行：第1个参数类型不匹配。参数类型应为字符串型，现为键值表型",
      "警告：第8行：第1个参数类型不匹配。参数类型应为字符串型，现为浮点数型",
      "警告：第9行：第1个参数类型不匹配。参数类型应为字符串型，现为整数型"}},
    // The front end's lines come first, then those of the passes.
    {"SyntaxErrorThenSemantic",
     "x = 1 !  \n",
     {"词法错误：第1行，第6个字符：（错误码0）无法正确识别。",
      "错误：第1行：名称x没有定义。错误码=1889"},
     {}},
};
// UndefinedNamesAndLabels shows a label outside a Sub is not found from inside it; ArgumentCounts
// covers commands, arrays, Subs, Call and function use; WrongScopeExits shows an Exit must match
// its enclosing loop kind, so Exit While in Do While fails; every type warning is on a first
// parameter, and a variable, 1 + 2, Delay "x" and KeyPress True draw none.
INSTANTIATE_TEST_SUITE_P(Scripts, DiagnosticsTest, ::testing::ValuesIn(s_cases), CaseName);

TEST(DiagnosticsRecords, KindsPositionsAndOwner)
{
    SCompileListing listing = CompileScriptText("Dim a\nx = 1 !  \nKeyGroup 5\n", false, 0);
    ASSERT_EQ(listing.m_vecErrorRecords.size(), 2u);
    const auto& lexical = listing.m_vecErrorRecords[0];
    EXPECT_EQ(lexical.m_nErrorKind, CCompiler::EK_LEXICAL);
    EXPECT_EQ(lexical.m_nLineNum, 2u);
    EXPECT_EQ(lexical.m_nCharsInLine, 7u);
    EXPECT_EQ(lexical.m_strFileMacro, "");
    const auto& semantic = listing.m_vecErrorRecords[1];
    EXPECT_EQ(semantic.m_nErrorKind, CCompiler::EK_SEMANTIC);
    EXPECT_EQ(semantic.m_nLineNum, 2u);
    EXPECT_EQ(semantic.m_nCharsInLine, 0u);

    ASSERT_EQ(listing.m_vecWarningRecords.size(), 1u);
    EXPECT_EQ(listing.m_vecWarningRecords[0].m_nErrorKind, CCompiler::EK_WARNING);
    EXPECT_EQ(listing.m_vecWarningRecords[0].m_nLineNum, 3u);
    EXPECT_EQ(listing.m_vecWarningRecords[0].m_nCharsInLine, 0u);
}

// Reaches the capture and the harvest from inside a compile.
class CProbeCompiler : public CCompiler
{
public:
    std::vector<std::string> m_vecLines; // written to standard error during translation
    // Set on the first IsNeedGenerateCodeBlock call so the lines are written once per compiler.
    bool m_bWritten = false;

    // Writes m_vecLines to stderr from inside the compile, so they are harvested along with the
    // compiler's own lines.
    int IsNeedGenerateCodeBlock() override
    {
        if (!m_bWritten)
        {
            m_bWritten = true;
            for (const auto& line : m_vecLines)
                EXPECT_LE(0, fprintf(stderr, "%s\n", line.c_str()));
        }
        return 1;
    }
    using CCompiler::AddLuaLoadError;
    using CCompiler::m_errMgr;
    using CCompiler::ReportCompileError;
};

std::vector<std::string> Messages(const std::list<CCompiler::SCompileError>& errors)
{
    std::vector<std::string> v;
    for (const auto& e : errors)
        v.push_back(e.m_strErrorMessage);
    return v;
}

int CompileProbe(CProbeCompiler& compiler, const std::string& strScript)
{
    // EngineDir first, so the engine folder exists and is set before the compile makes its capture
    // file there.
    EngineDir();
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = strScript;
    compiler.SetMacroText(pText);
    return compiler.Compile(0);
}

TEST(DiagnosticsHarvest, ErrorLinesOfEveryKind)
{
    CProbeCompiler compiler;
    compiler.m_vecLines = {
        "Error 2:10:3:5:21:STATEMENT_THEN",
        "Error 2:3:4:2:83:ID",
        "Error 2:9:4:2:77:AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY",
        "Error 1:1:3:1:0:",
        "Error 4:7:1:1:0:",
        "Error 8:5:9:2:3: ",
        "Error 8:19:6:894:0: ",
        "Error 8:42:6:1:2: ",
        "Error 8:4:6:9999:1889: ",
        "not an error line",
        "Error 8:4",
    };
    EXPECT_EQ(CompileProbe(compiler, "EndScript\n"), CCompiler::CR_COMPILE_ERRORS);
    std::vector<std::string> expected = {
        "语法错误：第3行，第5个字符：（错误码21）缺少符号Then。",
        "语法错误：第4行，第2个字符：（错误码83）没有找到合法的符号 变量或标号。",
        "语法错误：第4行，第2个字符：（错误码77）不是预期的符号AUX_TOKEN_TABLE_ITEM_WITHOUT_KEY。",
        "词法错误：第3行，第1个字符：（错误码0）无法正确识别。",
        "语法错误：第1行，第1个字符：（错误码0）未知语法。",
        "错误：第9行：参数个数不匹配。错误码=2:3",
        "错误：第6行：命令库循环引用。错误码=894:0",
        "错误：第6行：未知错误。错误码=1:2",
    };
    EXPECT_EQ(Messages(compiler.GetListCompileError()), expected);
    const auto& first = compiler.GetListCompileError().front();
    // The first record keeps the kind and position of the first harvested line.
    EXPECT_EQ(first.m_nErrorKind, CCompiler::EK_SYNTAX);
    EXPECT_EQ(first.m_nCharsInLine, 5u);
    EXPECT_EQ(first.m_nLineNum, 3u);
}

TEST(DiagnosticsHarvest, OtherTextFailsWithoutErrors)
{
    CProbeCompiler compiler;
    compiler.m_vecLines = {"some library chatter"};
    // Text not in that form still fails the compile, with no error listed and no code.
    EXPECT_EQ(CompileProbe(compiler, "EndScript\n"), CCompiler::CR_COMPILE_ERRORS);
    EXPECT_TRUE(compiler.GetListCompileError().empty());
    EXPECT_FALSE(compiler.GetMacroCode());
}

TEST(DiagnosticsHarvest, TextsAreNamedByIndex)
{
    CProbeCompiler compiler;
    EngineDir();
    compiler.m_errMgr.SetBaseInfo("probe");
    ASSERT_NE(compiler.m_errMgr.OpenErrFile(), nullptr);
    // Each report writes a line whose second field is the kind's value, third the line, fourth the
    // index of its text among the reports and fifth the code; the texts are kept in call order.
    compiler.ReportCompileError(7, CCompiler::CE_UNDEFINED_NAME, std::string("abc"), 1304);
    compiler.ReportCompileError(8, CCompiler::CE_FILE_NOT_FOUND, std::string("/x/y.lua"), 1058);
    std::vector<std::string> lines = compiler.m_errMgr.ReadLines();
    compiler.m_errMgr.CloseErrFile();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Error 8:4:7:0:1304: ");
    EXPECT_EQ(lines[1], "Error 8:8:8:1:1058: ");
    EXPECT_EQ(compiler.GetReportTexts(), (std::vector<std::string>{"abc", "/x/y.lua"}));
}

TEST(DiagnosticsLuaLoader, LinesMapThroughTheLineTable)
{
    CProbeCompiler compiler;
    std::vector<uint32_t> table = {0, 7, 8, 9, 0};
    compiler.AddLuaLoadError("[string \"\"]:4: 'end' expected (to close 'while' at line 2) near <eof>", table);
    compiler.AddLuaLoadError("[string \"\"]:5: 'end' expected (to close 'if' at line 3) near 'x'", table);
    // Beyond the table: script line 0, never a read past its end.
    compiler.AddLuaLoadError("[string \"\"]:99: unexpected symbol near 'x'", table);
    compiler.AddLuaLoadError("[string \"\"]:0: nothing", table);
    // A limit raised with no position: the text as a whole, Lua's reason.
    compiler.AddLuaLoadError("too many constants (limit is 67108864)", table);
    compiler.AddLuaLoadError("", table);
    std::vector<std::string> expected = {
        "第9行：外部错误： 'end' expected (to close 'while' at line 7。错误码=4",
        "第8行：外部错误： 'end' expected (to close 'if' at line 8。错误码=5",
        "第0行：外部错误： unexpected symbol near 'x'。错误码=99",
        "错误：第0行：脚本太大或太复杂，无法编译：too many constants (limit is 67108864)。错误码=1662",
    };
    EXPECT_EQ(Messages(compiler.GetListCompileError()), expected);
    EXPECT_EQ(compiler.GetListCompileError().front().m_nErrorKind, CCompiler::EK_SEMANTIC);
}

TEST(DiagnosticsLuaLoader, RejectedTextFailsTheCompile)
{
    SCompileListing listing = CompileScriptText("Dim a\nSayString \"bad \\q escape\"\n", false, 0);
    EXPECT_EQ(listing.m_nResult, CCompiler::CR_LUA_LOAD_FAILED);
    ASSERT_EQ(listing.m_vecErrorRecords.size(), 1u);
    EXPECT_EQ(listing.m_vecErrorRecords[0].m_nLineNum, 2u);
    EXPECT_EQ(listing.m_vecErrors[0].rfind("第2行：外部错误： invalid escape sequence", 0), 0u) << listing.m_vecErrors[0];
    EXPECT_FALSE(listing.m_pCode);
}

// Checks lead and continuation bit patterns only: the lead byte gives a length of 1 to 4, and a
// stray continuation byte or a sequence running past the end fails.
bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size())
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2
                              : (c & 0xF0) == 0xE0   ? 3
                              : (c & 0xF8) == 0xF0   ? 4
                                                     : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
        {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

TEST(DiagnosticsLuaLoader, LongMessageIsCutWholeCharacters)
{
    CProbeCompiler compiler;
    std::string detail;
    for (int i = 0; i < 1500; ++i)
        detail += "中";
    compiler.AddLuaLoadError("[string \"\"]:2: " + detail + " at line 1", {0, 3});
    compiler.AddLuaLoadError("[string \"\"]:2: x" + detail, {0, 3});
    for (const auto& error : compiler.GetListCompileError())
    {
        EXPECT_GT(error.m_strErrorMessage.size(), 1000u);
        EXPECT_LE(error.m_strErrorMessage.size(), 1023u);
        EXPECT_TRUE(IsValidUtf8(error.m_strErrorMessage));
        EXPECT_EQ(error.m_nLineNum, 3u);
    }
    EXPECT_EQ(compiler.GetListCompileError().size(), 2u);
}

// Standard error of the process, redirected to a file for one test.
class CStderrToFile
{
public:
    CStderrToFile()
    {
        m_strPath = EngineDir() + "stderr_probe.txt";
        // Flushed first so earlier buffered output goes to the real stderr; fd 2 is saved, then
        // replaced by the file, whose own descriptor is closed since fd 2 keeps it open.
        EXPECT_EQ(0, fflush(stderr));
        m_nSaved = dup(2);
        int fd = open(m_strPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CStderrToFile()
    {
        Restore();
        unlink(m_strPath.c_str());
    }
    void Restore()
    {
        // m_nSaved is -1 once restored, so Restore and the destructor can both run.
        if (m_nSaved < 0)
            return;
        EXPECT_EQ(0, fflush(stderr));
        dup2(m_nSaved, 2);
        close(m_nSaved);
        m_nSaved = -1;
    }
    std::string Text()
    {
        // Flush so stdio's buffer reaches the file before it is read.
        EXPECT_EQ(0, fflush(stderr));
        std::ifstream in(m_strPath);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_strPath;
    int m_nSaved = -1;
};

TEST(DiagnosticsCapture, StandardErrorIsGivenBack)
{
    CStderrToFile probe;
    ASSERT_LE(0, fprintf(stderr, "before\n"));
    // A failing compile, a plain one and a comment-only one each leave stderr as they found it:
    // every after line reaches the probe file and no capture file remains.
    for (const char* script : {"x = 1 !\nGoto Q\n", "EndScript\n", "' only a comment\n"})
    {
        SCompileListing listing = CompileScriptText(script, false, 0);
        (void)listing;
        ASSERT_LE(0, fprintf(stderr, "after\n"));
    }
    EXPECT_EQ(probe.Text(), "before\nafter\nafter\nafter\n");
    EXPECT_EQ(CountFiles("mrv_err_file"), 0);
}

TEST(DiagnosticsCapture, FileIsMadeInTheEngineFolder)
{
    CCompiler::COutputErrMgr capture;
    capture.SetBaseInfo("mrv_err_file");
    // OpenErrFile makes a file named with the given prefix in the engine folder, and CloseErrFile
    // removes it.
    ASSERT_NE(capture.OpenErrFile(), nullptr);
    EXPECT_EQ(capture.GetPath().rfind(EngineDir() + "mrv_err_file", 0), 0u) << capture.GetPath();
    EXPECT_EQ(CountFiles("mrv_err_file"), 1);
    capture.CloseErrFile();
    EXPECT_EQ(CountFiles("mrv_err_file"), 0);
}

TEST(DiagnosticsCapture, NestedCaptureKeepsTheOuterLines)
{
    CStderrToFile probe;
    CCompiler::COutputErrMgr outer;
    outer.SetBaseInfo("outer");
    ASSERT_NE(outer.OpenErrFile(), nullptr);
    ASSERT_LE(0, fprintf(stderr, "Error 1:1:1:1:0:\n"));
    {
        CCompiler::COutputErrMgr inner;
        inner.SetBaseInfo("inner");
        // An inner capture opened while the outer one is open reads only its own line.
        ASSERT_NE(inner.OpenErrFile(), nullptr);
        ASSERT_LE(0, fprintf(stderr, "inner line\n"));
        EXPECT_EQ(inner.ReadLines(), std::vector<std::string>{"inner line"});
    }
    // The outer capture is opened again after the inner one ends and still holds the line written
    // before it.
    ASSERT_NE(outer.OpenErrFile(), nullptr);
    ASSERT_LE(0, fprintf(stderr, "Error 8:4:2:0:1: \n"));
    EXPECT_EQ(outer.ReadLines(), (std::vector<std::string>{"Error 1:1:1:1:0:", "Error 8:4:2:0:1: "}));
    outer.CloseErrFile();
    ASSERT_LE(0, fprintf(stderr, "own\n"));
    // Nothing written while captured reached the probe file.
    EXPECT_EQ(probe.Text(), "own\n");
}

TEST(DiagnosticsCompile, NothingToCompile)
{
    CCompiler compiler;
    // No text at all and an empty text both end as CR_NO_SYNTAX_TREE, with no errors and no code.
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_NO_SYNTAX_TREE);
    auto pText = std::make_shared<CMacroText>();
    compiler.SetMacroText(pText);
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_NO_SYNTAX_TREE);
    EXPECT_TRUE(compiler.GetListCompileError().empty());
    EXPECT_FALSE(compiler.GetMacroCode());
}

TEST(DiagnosticsCompile, NoTreeClosesTheCapture)
{
    CStderrToFile probe;
    CCompiler compiler;
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = "\n' comment only\n\n";
    compiler.SetMacroText(pText);
    // A comment-only script builds no tree, yet the capture is still closed: later stderr output
    // reaches the probe and no capture file remains.
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_NO_SYNTAX_TREE);
    ASSERT_LE(0, fprintf(stderr, "mine\n"));
    EXPECT_EQ(probe.Text(), "mine\n");
    EXPECT_EQ(CountFiles("mrv_err_file"), 0);
}

// A long operator chain is a deep tree; it is refused, not a stack overflow.
TEST(DiagnosticsCompile, DeepExpressionIsRefused)
{
    std::string script = "Dim x\nx = 1";
    for (int i = 0; i < 100000; ++i)
        script += "+1";
    SCompileListing listing = CompileScriptText(script + "\n", false, 0);
    EXPECT_EQ(listing.m_nResult, CCompiler::CR_COMPILE_ERRORS);
    EXPECT_EQ(listing.m_vecErrors, std::vector<std::string>{"错误：第2行：无法计算取值。错误码=48:1650"});
}

// Scripts the front end must not see: one error line each, no code.
TEST(DiagnosticsCompile, RefusedScripts)
{
    struct SCase
    {
        std::string m_strScript;
        std::string m_strError;
    };
    const SCase cases[] = {
        // A NUL byte would end the text early: refused at its place.
        {std::string("KeyPress 65, 1\n\0KeyPress 66, 1\n", 31), "词法错误：第2行，第1个字符：（错误码0）无法正确识别。"},
        {std::string("\0", 1), "词法错误：第1行，第0个字符：（错误码0）无法正确识别。"},
        {std::string("a = 1\r\nb = 2\n  \0\0c\n", 20), "词法错误：第3行，第3个字符：（错误码0）无法正确识别。"},
    };
    for (const SCase& c : cases)
    {
        SCompileListing listing = CompileScriptText(c.m_strScript, false, 0);
        EXPECT_EQ(listing.m_nResult, CCompiler::CR_COMPILE_ERRORS);
        EXPECT_EQ(listing.m_vecErrors, std::vector<std::string>{c.m_strError});
        EXPECT_TRUE(listing.m_vecLuaLines.size() <= 2u);
        EXPECT_FALSE(listing.m_pCode);
    }
}

// A NUL byte is placed where the lexer places any byte that begins no token:
// its first line for "!" in the same place is the NUL's line.
TEST(DiagnosticsCompile, NulColumnAsTheLexerCountsIt)
{
    const char* const texts[] = {"TAB@x\n", "a@\n", "x = 1\nTAB@x\n", "x = 1\na@\n", "\n\n  a @\n"};
    for (const char* pText : texts)
    {
        std::string strNul = pText;
        std::string strBang = pText;
        size_t nAt = strNul.find('@');
        strNul[nAt] = '\0';
        strBang[nAt] = '!';
        SCompileListing nul = CompileScriptText(strNul, false, 0);
        SCompileListing bang = CompileScriptText(strBang, false, 0);
        ASSERT_EQ(nul.m_vecErrors.size(), 1u) << pText;
        ASSERT_FALSE(bang.m_vecErrors.empty()) << pText;
        EXPECT_EQ(nul.m_vecErrors[0], bang.m_vecErrors[0]) << pText;
    }
    SCompileListing first = CompileScriptText(std::string("TAB\0x\n", 6), false, 0);
    EXPECT_EQ(first.m_vecErrors, std::vector<std::string>{"词法错误：第1行，第3个字符：（错误码0）无法正确识别。"});
    SCompileListing second = CompileScriptText(std::string("x = 1\nTAB\0x\n", 12), false, 0);
    EXPECT_EQ(second.m_vecErrors, std::vector<std::string>{"词法错误：第2行，第4个字符：（错误码0）无法正确识别。"});
}

// Sets the compiler's memory bound for one test and puts the old one back.
class CMemoryBound
{
public:
    explicit CMemoryBound(size_t nBytes) { CCompiler::m_nMemoryBound = nBytes; }
    ~CMemoryBound() { CCompiler::m_nMemoryBound = m_nSaved; }

private:
    // Members are set before the constructor body, so this takes the bound in force before the
    // constructor overwrites it.
    size_t m_nSaved = CCompiler::m_nMemoryBound;
};

// The text-size limit counts the text without its final line end: a text of
// exactly the limit compiles with or without one, a byte more is refused.
TEST(DiagnosticsCompile, ScriptTextSizeLimit)
{
    CMemoryBound bound(128u << 20);
    // With a bound of 128 MiB the text limit is 1 MiB.
    const size_t nLimit = CCompiler::MaxScriptBytes();
    ASSERT_EQ(nLimit, 1u << 20);
    const std::string strHead = "Delay 1\n'";
    // The head's quote opens a comment, and the 'x' fill makes the text exactly nBytes long.
    auto text = [&](size_t nBytes) { return strHead + std::string(nBytes - strHead.size(), 'x'); };
    const std::string strRefused = "错误：第0行：脚本文本太大，超过上限1MB。错误码=1660";
    struct SCase
    {
        std::string m_strScript;
        bool m_bAccepted;
    };
    const SCase cases[] = {
        {text(nLimit), true},
        {text(nLimit) + "\n", true},
        {text(nLimit + 1), false},
        {text(nLimit + 1) + "\n", false},
    };
    for (const SCase& c : cases)
    {
        SCompileListing listing = CompileScriptText(c.m_strScript, false, 0);
        if (c.m_bAccepted)
        {
            EXPECT_EQ(listing.m_nResult, 0) << c.m_strScript.size();
            EXPECT_TRUE(listing.m_vecErrors.empty()) << c.m_strScript.size();
        }
        else
        {
            EXPECT_EQ(listing.m_nResult, CCompiler::CR_COMPILE_ERRORS) << c.m_strScript.size();
            EXPECT_EQ(listing.m_vecErrors, std::vector<std::string>{strRefused}) << c.m_strScript.size();
            EXPECT_FALSE(listing.m_pCode);
        }
    }

    // The default limit is named in MB.
    CCompiler::m_nMemoryBound = CCompiler::COMPILE_MEMORY_BOUND;
    // MAX_SCRIPT_BYTES newlines plus "x\n" is past the default limit, whose message names 8MB.
    SCompileListing big = CompileScriptText(std::string(CCompiler::MAX_SCRIPT_BYTES, '\n') + "x\n", false, 0);
    EXPECT_EQ(big.m_vecErrors, std::vector<std::string>{"错误：第0行：脚本文本太大，超过上限8MB。错误码=1660"});
}

TEST(DiagnosticsCompile, MemoryBoundWhileParsing)
{
    // Within the size limit but above the memory bound while parsing: one
    // statement of many tokens, inside a block, is parsed whole before it is
    // made compact.
    CMemoryBound bound(4u << 20);
    std::string strSub = "If x Then\nx = 1";
    for (int i = 0; i < 14000; ++i)
        strSub += i % 10 == 0 ? "+1 ! " : "+1"; // lexical errors give no line either
    strSub += "\nEnd If\n";
    // Under a 128th of the bound, the ratio that gave 1 MiB for 128 MiB above, so the error
    // expected is the memory one, not the text size one.
    ASSERT_LT(strSub.size(), CCompiler::m_nMemoryBound / 128);
    SCompileListing listing = CompileScriptText(strSub, false, 0);
    EXPECT_EQ(listing.m_nResult, CCompiler::CR_COMPILE_ERRORS);
    EXPECT_EQ(listing.m_vecErrors, std::vector<std::string>{"错误：第0行：脚本太大，编译所需内存超过上限4MB。错误码=1661"});
    EXPECT_FALSE(listing.m_pCode);
}

// An operator chain deeper than the loader's nesting limit keeps its text and
// is reported as an expression the compiler cannot evaluate, on its own line.
TEST(DiagnosticsCompile, ChainBeyondTheLoadersNestingLimit)
{
    auto chain = [](int nOperators) {
        std::string strScript = "1";
        std::string strLua = "1";
        for (int i = 0; i < nOperators; ++i)
        {
            strScript += "+1";
            // The expected Lua wraps each operator in parentheses: two operators give ((1+1)+1).
            strLua = "(" + strLua + "+1)";
        }
        return std::make_pair(strScript, strLua);
    };
    for (int nOperators : {150, 198, 250})
    {
        auto texts = chain(nOperators);
        for (bool bInSub : {false, true})
        {
            std::string strScript = bInSub ? "Sub S(x)\n  Delay 1\n  x = " + texts.first + "\nEnd Sub\nS 1\n"
                                           : "Dim x\nDelay 1\nx = " + texts.first + "\nDelay 2\n";
            SCompileListing listing = CompileScriptText(strScript, false, 0);
            std::string strAssign = (bInSub ? "id533a58=" : "id58=") + texts.second;
            bool bFound = false;
            for (const auto& line : listing.m_vecLuaLines)
                bFound = bFound || (line.first == 3 && line.second == strAssign);
            EXPECT_TRUE(bFound) << nOperators;
            if (nOperators < 198)
            {
                EXPECT_EQ(listing.m_nResult, CCompiler::CR_SUCCESS) << nOperators;
                continue;
            }
            EXPECT_EQ(listing.m_nResult, CCompiler::CR_LUA_LOAD_FAILED) << nOperators;
            EXPECT_EQ(listing.m_vecErrors, std::vector<std::string>{"错误：第3行：无法计算取值。错误码=200:1651"});
            ASSERT_EQ(listing.m_vecErrorRecords.size(), 1u);
            EXPECT_EQ(listing.m_vecErrorRecords[0].m_nLineNum, 3u);
            EXPECT_EQ(listing.m_vecErrorRecords[0].m_nErrorKind, CCompiler::EK_SEMANTIC);
        }
    }
}

TEST(DiagnosticsCompile, SecondCompileStartsClean)
{
    CCompiler compiler;
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = "Rem L1\nGoto L1\nDim a\nKeyGroup 1\n";
    compiler.SetMacroText(pText);
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_SUCCESS);
    // The second compile of the same text starts from empty lists: still no errors, and one
    // warning, for KeyGroup 1, not two.
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_SUCCESS);
    EXPECT_TRUE(compiler.GetListCompileError().empty());
    EXPECT_EQ(compiler.GetListCompileWarning().size(), 1u);
}

} // namespace
} // namespace test
} // namespace VelmarLua
