// Command libraries: calls into them, their diagnostics, nested and circular
// imports, the description file, the cache file and the library chunk.

#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "CmdLibTestEnv.h"
#include "Compiler.h"
#include "Macro.h"
#include "VelmarLua.pb.h"

namespace VelmarLua {
namespace test {
namespace {

// The library text behind every CmdLibTest: a top-level Dim, one Sub, one Function and a top-level
// KeyPress command. The chunk listed for it keeps the Dim as a local and the two routines, and has
// no KeyPress line.
const char* const TOOLS =
    "Dim count\n"
    "Sub Greet(name)\n"
    "TracePrint name\n"
    "End Sub\n"
    "Function Add(a, b)\n"
    "Add = a + b\n"
    "End Function\n"
    "KeyPress Undefined, 1\n";

// The description file the compiler writes for TOOLS when none exists: null for every text, tab
// indents, keys in the order shown. DescriptionKeptTest reuses it as a file that is already
// complete.
const char* const TOOLS_INFO =
    "{\n"
    "\t\"Add\" : \n"
    "\t{\n"
    "\t\t\"Description\" : null,\n"
    "\t\t\"TranslateTemplate\" : null\n"
    "\t},\n"
    "\t\"Description\" : null,\n"
    "\t\"Greet\" : \n"
    "\t{\n"
    "\t\t\"Description\" : null,\n"
    "\t\t\"TranslateTemplate\" : null\n"
    "\t}\n"
    "}\n";

// Every test of this fixture starts with tools.rvl written as a command library in the fresh
// engine folder.
class CmdLibTest : public CEngineFolderTest
{
protected:
    void SetUp() override
    {
        CEngineFolderTest::SetUp();
        WriteLibrary("tools.rvl", TOOLS);
    }

    // A missing or unparsable file fails the test through EXPECT_TRUE, but whatever was parsed is
    // still returned.
    _CmdLibCompiledCode ReadCache(const std::string& strName)
    {
        _CmdLibCompiledCode cache;
        std::ifstream in(m_strDir + strName, std::ios::binary);
        EXPECT_TRUE(cache.ParseFromIstream(&in));
        return cache;
    }

    void WriteCache(const std::string& strName, const _CmdLibCompiledCode& cache)
    {
        std::ofstream out(m_strDir + strName, std::ios::binary | std::ios::trunc);
        // SerializePartialToOstream writes even when required fields are unset, so a hand-edited
        // message still reaches the file.
        ASSERT_TRUE(cache.SerializePartialToOstream(&out));
    }

    // Sets a file's modification time nSeconds back from now.
    void Age(const std::string& strName, int nSeconds)
    {
        struct utimbuf times;
        // Both times are set to now minus nSeconds, so tests can order files by age. A negative
        // value, as in FromTheFuture, puts the time ahead of the clock.
        times.actime = times.modtime = time(nullptr) - nSeconds;
        ASSERT_EQ(utime((m_strDir + strName).c_str(), &times), 0);
    }

    time_t ModTime(const std::string& strName)
    {
        struct stat st;
        // A missing file reads as time 0, so a comparison fails visibly instead of reading an
        // unset stat.
        return stat((m_strDir + strName).c_str(), &st) == 0 ? st.st_mtime : 0;
    }
};

// Library and routine names match regardless of case: Tools.Greet and TOOLS.add both resolve, and
// main calls each routine through the library's table.
TEST_F(CmdLibTest, RoutinesAreCalledThroughTheLibraryTable)
{
    SCompileListing listing = Compile("Import \"tools.rvl\"\nDim y\nTools.Greet \"x\"\ny = TOOLS.add(1, 2)\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(LuaText(listing),
              "function main()\n"
              "do id544f4f4c53.id4752454554(\"x\") end\n"
              "id59=id544f4f4c53.id414444(1,2)\n"
              "end\n");
    // m_pCode has one compiled-info entry per imported library, named by the upper-cased file name
    // without extension.
    ASSERT_TRUE(listing.m_pCode);
    ASSERT_EQ(listing.m_pCode->cmd_lib_compiled_info_size(), 1);
    EXPECT_EQ(listing.m_pCode->cmd_lib_compiled_info(0).cmd_lib_name(), "TOOLS");

    // The chunk, as listed in the working folder.
    EXPECT_EQ(ReadFile("d:\\TOOLS.lua"),
              "id544f4f4c53={}\n"
              "local id434f554e54\n"
              "function id544f4f4c53.id4752454554(id47524545543a4e414d45)\n"
              "do LuaAuxLib.TracePrint(\"TOOLS_3:\", id47524545543a4e414d45) end\n"
              " end \n"
              "function id544f4f4c53.id414444(id4144443a41,id4144443a42) local ReturnValueVar\n"
              "ReturnValueVar=(id4144443a41+id4144443a42)\n"
              "return ReturnValueVar end \n");
    // No tools.info existed before this compile, so the compiler wrote TOOLS_INFO itself.
    EXPECT_EQ(ReadFile("tools.info"), TOOLS_INFO);
}

// Three call mistakes are each reported on the script's own line with no library prefix: a wrong
// argument count, an unknown routine, and the library name used alone as a value.
TEST_F(CmdLibTest, CallsAreChecked)
{
    SCompileListing listing = Compile("Import \"tools.rvl\"\nTools.Greet 1, 2\nTools.Nope 1\nDim z\nz = Tools\n");
    EXPECT_EQ(Errors(listing),
              "错误：第2行：参数个数不匹配。错误码=66:2013\n"
              "错误：第3行：没有找到命令库函数Nope。错误码=1842\n"
              "错误：第5行：名称Tools后面需要有函数名。错误码=1857\n");
}

TEST_F(CmdLibTest, LibraryDiagnosticsCarryItsName)
{
    // The syntax error inside the library comes first, under <BAD.rvl> with the library's own
    // line. The script's Import line fails last. Only the first record carries m_strFileMacro
    // "BAD".
    WriteLibrary("bad.rvl", "Sub A\nx = = 1\nEnd Sub\n");
    SCompileListing listing = Compile("Import \"bad.rvl\"\n");
    // Throughout these tests, result 3 goes with a listing that has errors and result 0 with a
    // clean compile.
    EXPECT_EQ(listing.m_nResult, 3);
    ASSERT_GE(listing.m_vecErrorRecords.size(), 2u) << Errors(listing);
    EXPECT_EQ(listing.m_vecErrors.front().find("<BAD.rvl>: 语法错误：第2行"), 0u) << Errors(listing);
    EXPECT_EQ(listing.m_vecErrorRecords.front().m_strFileMacro, "BAD");
    EXPECT_EQ(listing.m_vecErrors.back(), "错误：第1行：引用命令库bad.rvl失败。错误码=910");
    EXPECT_EQ(listing.m_vecErrorRecords.back().m_strFileMacro, "");
}

// One refused import: the name given to the test case and the path written in the Import line.
struct SUnreadable
{
    const char* m_pName;
    const char* m_pImport;
};

class UnreadableLibraryTest : public CmdLibTest, public ::testing::WithParamInterface<SUnreadable>
{
};

TEST_P(UnreadableLibraryTest, FailsWithTheLoadError)
{
    // plain.rvl is written as raw text, not through WriteLibrary, so it is not in the script file
    // format.
    WriteFile("plain.rvl", "Sub A\nEnd Sub\n");
    std::string strImport = GetParam().m_pImport;
    SCompileListing listing = Compile("Import \"" + strImport + "\"\n");
    // The expected prefix is the file name without folder or extension, upper-cased.
    // "sub/../tools.rvl" gives TOOLS. "sub\\tools.rvl" has no '/', so rfind gives npos, npos+1
    // wraps to 0, and the prefix is SUB\TOOLS.
    std::string strName = strImport.substr(strImport.rfind('/') + 1);
    strName = strName.substr(0, strName.rfind('.'));
    for (char& c : strName)
        c = static_cast<char>(toupper(c));
    // The load error names the path as m_strDir followed by the import text unchanged, so even
    // "/tmp/tools.rvl" is shown appended to the engine folder.
    EXPECT_EQ(Errors(listing), "<" + strName + ".rvl>: 错误：第0行：加载命令库文件" + m_strDir + strImport +
                                   "失败。错误码=44\n错误：第1行：引用命令库" + strImport + "失败。错误码=910\n");
}

// The five spellings the loader refuses, each test named from m_pName.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableLibraryTest,
                         ::testing::Values(SUnreadable{"Missing", "nope.rvl"},
                                           SUnreadable{"NotAScriptFile", "plain.rvl"},
                                           SUnreadable{"ParentPart", "sub/../tools.rvl"},
                                           SUnreadable{"Absolute", "/tmp/tools.rvl"},
                                           SUnreadable{"Backslash", "sub\\tools.rvl"}),
                         [](const ::testing::TestParamInfo<SUnreadable>& info) {
                             return std::string(info.param.m_pName);
                         });

// The cycle guard goes by library name. sub/A.rvl is a different file from a.rvl, yet importing it
// inside b while library A is in progress counts as circular. Each enclosing Import line then
// fails in turn, innermost first.
TEST_F(CmdLibTest, CircularImportsAreReportedNotFollowed)
{
    WriteLibrary("a.rvl", "Import \"b.rvl\"\nSub A\nEnd Sub\n");
    WriteLibrary("b.rvl", "Import \"sub/A.rvl\"\nSub B\nEnd Sub\n");
    WriteLibrary("sub/A.rvl", "Sub A2\nEnd Sub\n");
    WriteLibrary("self.rvl", "Import \"self.rvl\"\n");
    SCompileListing listing = Compile("Import \"a.rvl\"\nImport \"self.rvl\"\n");
    EXPECT_EQ(Errors(listing),
              "<B.rvl>: 错误：第1行：命令库循环引用。错误码=894:0\n"
              "<A.rvl>: 错误：第1行：引用命令库b.rvl失败。错误码=910\n"
              "<SELF.rvl>: 错误：第1行：命令库循环引用。错误码=894:0\n"
              "错误：第1行：引用命令库a.rvl失败。错误码=910\n"
              "错误：第2行：引用命令库self.rvl失败。错误码=910\n");

    // The guard is empty again: the same libraries import fine once the cycle is gone.
    WriteLibrary("b.rvl", "Sub B\nEnd Sub\n");
    // Once b.rvl no longer imports, a.rvl compiles with b. The importing library is listed before
    // the one it imports: A, then B.
    SCompileListing again = Compile("Import \"a.rvl\"\n");
    EXPECT_EQ(again.m_nResult, 0) << Errors(again);
    ASSERT_TRUE(again.m_pCode);
    ASSERT_EQ(again.m_pCode->cmd_lib_compiled_info_size(), 2);
    EXPECT_EQ(again.m_pCode->cmd_lib_compiled_info(0).cmd_lib_name(), "A");
    EXPECT_EQ(again.m_pCode->cmd_lib_compiled_info(1).cmd_lib_name(), "B");
}

// An error in a nested library shows up once under the innermost library, then once for each
// enclosing Import line, with the script's own line last.
TEST_F(CmdLibTest, NestedLibraryErrorsReachTheScript)
{
    WriteLibrary("outer.rvl", "Import \"inner.rvl\"\nSub O\nEnd Sub\n");
    WriteLibrary("inner.rvl", "Sub I\nGoto Nowhere\nEnd Sub\n");
    SCompileListing listing = Compile("Import \"outer.rvl\"\n");
    EXPECT_EQ(Errors(listing),
              "<INNER.rvl>: 错误：第2行：名称Nowhere没有定义。错误码=1304\n"
              "<OUTER.rvl>: 错误：第1行：引用命令库inner.rvl失败。错误码=910\n"
              "错误：第1行：引用命令库outer.rvl失败。错误码=910\n");
}

TEST_F(CmdLibTest, TwoLibrariesOfOneNameNeverShareCode)
{
    WriteLibrary("wrap.rvl", "Import \"sub/tools.rvl\"\nSub W\nEnd Sub\n");
    WriteLibrary("sub/tools.rvl", "Sub Other\nEnd Sub\n");
    SCompileListing listing = Compile("Import \"tools.rvl\"\nImport \"wrap.rvl\"\n");
    EXPECT_EQ(listing.m_nResult, 3);
    EXPECT_EQ(Errors(listing),
              "<TOOLS.rvl>: 错误：第0行：名称TOOLS有重复。错误码=928\n"
              "<WRAP.rvl>: 错误：第1行：引用命令库sub/tools.rvl失败。错误码=910\n"
              "错误：第2行：引用命令库wrap.rvl失败。错误码=910\n");
}

// The script's own imports: a second file of the same NAME is a duplicate
// name as it is inside a library; the same file again, in any letter case,
// is the library compiled already.
TEST_F(CmdLibTest, TwoLibraryFilesOfOneNameAtTheScriptsLevel)
{
    WriteLibrary("a/x.rvl", "Sub FromA\nEnd Sub\n");
    WriteLibrary("b/x.rvl", "Sub FromB\nEnd Sub\n");
    // The second x.rvl is refused. X.FromA still raises no error, because X is the first import's
    // library.
    SCompileListing listing = Compile("Import \"a/x.rvl\"\nImport \"b/x.rvl\"\nX.FromA\n");
    EXPECT_EQ(listing.m_nResult, 3);
    EXPECT_EQ(Errors(listing),
              "<X.rvl>: 错误：第0行：名称X有重复。错误码=928\n"
              "错误：第2行：引用命令库b/x.rvl失败。错误码=910\n");

    // The second import differs from the first only in letter case. It is taken as the library
    // already compiled, so the output has one library and no error.
    SCompileListing same = Compile("Import \"a/x.rvl\"\nImport \"A/X.RVL\"\nX.FromA\n");
    EXPECT_EQ(same.m_nResult, 0) << Errors(same);
    ASSERT_TRUE(same.m_pCode);
    EXPECT_EQ(same.m_pCode->cmd_lib_compiled_info_size(), 1);
}

// One file is one library however its path is spelled; two files of one
// NAME are two libraries, whatever their texts, and the second is refused.
TEST_F(CmdLibTest, ImportSpellingsOfOneFileAndOfTwoFiles)
{
    // Replaces the fixture's tools.rvl with a library that holds only S.
    WriteLibrary("tools.rvl", "Sub S\nEnd Sub\n");
    WriteLibrary("a/x.rvl", "Sub FromA\nEnd Sub\n");
    WriteLibrary("c/y.rvl", "Sub Same\nEnd Sub\n");
    WriteLibrary("d/y.rvl", "Sub Same\nEnd Sub\n");
    WriteLibrary("D/y.rvl", "Sub Same\nEnd Sub\n");
    WriteLibrary("wrapa.rvl", "Import \"a/x.rvl\"\nSub W\nEnd Sub\n");
    WriteLibrary("wrapc.rvl", "Import \"c/y.rvl\"\nSub W\nEnd Sub\n");
    struct SCase
    {
        const char* m_pScript;
        const char* m_pErrors; // "" when it compiles
        int m_nLibraries;      // libraries in the output when it compiles
    };
    // "./", doubled slashes, ".." and "." segments all reach the same file, which counts as one
    // library. Through wrapa the count is 2 because wrapa is a library as well.
    const SCase cases[] = {
        {"Import \"tools.rvl\"\nImport \"./tools.rvl\"\nTools.S\n", "", 1},
        {"Import \"./tools.rvl\"\nImport \"tools.rvl\"\nTools.S\n", "", 1},
        {"Import \"a/x.rvl\"\nImport \"a//x.rvl\"\nX.FromA\n", "", 1},
        {"Import \"a/x.rvl\"\nImport \"a/../a/x.rvl\"\nX.FromA\n", "", 1},
        {"Import \"a/x.rvl\"\nImport \"./a/./x.rvl\"\nX.FromA\n", "", 1},
        // The same file through a library and by the script itself.
        {"Import \"./a//x.rvl\"\nImport \"wrapa.rvl\"\nX.FromA\n", "", 2},
        {"Import \"wrapa.rvl\"\nImport \"a//x.rvl\"\nX.FromA\n", "", 2},
        // Two files of identical text.
        {"Import \"c/y.rvl\"\nImport \"d/y.rvl\"\nY.Same\n",
         "<Y.rvl>: 错误：第0行：名称Y有重复。错误码=928\n"
         "错误：第2行：引用命令库d/y.rvl失败。错误码=910\n",
         0},
        // Folders whose names differ in case only are two folders here.
        {"Import \"d/y.rvl\"\nImport \"D/y.rvl\"\nY.Same\n",
         "<Y.rvl>: 错误：第0行：名称Y有重复。错误码=928\n"
         "错误：第2行：引用命令库D/y.rvl失败。错误码=910\n",
         0},
        {"Import \"d/y.rvl\"\nImport \"wrapc.rvl\"\nY.Same\n",
         "<Y.rvl>: 错误：第0行：名称Y有重复。错误码=928\n"
         "<WRAPC.rvl>: 错误：第1行：引用命令库c/y.rvl失败。错误码=910\n"
         "错误：第2行：引用命令库wrapc.rvl失败。错误码=910\n",
         0},
        // Y is the library of the script's own import only, which failed.
        {"Import \"wrapc.rvl\"\nImport \"d/y.rvl\"\nY.Same\n",
         "<Y.rvl>: 错误：第0行：名称Y有重复。错误码=928\n"
         "错误：第2行：引用命令库d/y.rvl失败。错误码=910\n"
         "错误：第3行：名称Y没有定义。错误码=1889\n",
         0},
    };
    // A non-empty expected text means the compile must fail with result 3, and the library count
    // is not checked. Otherwise the result must be 0 and the count must match.
    for (const SCase& c : cases)
    {
        SCompileListing listing = Compile(c.m_pScript);
        EXPECT_EQ(Errors(listing), c.m_pErrors) << c.m_pScript;
        if (*c.m_pErrors != '\0')
        {
            EXPECT_EQ(listing.m_nResult, 3) << c.m_pScript;
            continue;
        }
        EXPECT_EQ(listing.m_nResult, 0) << c.m_pScript;
        ASSERT_TRUE(listing.m_pCode) << c.m_pScript;
        EXPECT_EQ(listing.m_pCode->cmd_lib_compiled_info_size(), c.m_nLibraries) << c.m_pScript;
    }
}

// A NUL byte in a library is refused where the lexer would refuse any byte
// that begins no token, under the library's name; the import then fails.
TEST_F(CmdLibTest, LibraryWithANulByte)
{
    WriteLibrary("nz.rvl", "Sub A\nEnd Sub\n  @Sub B\nEnd Sub\n");
    // The text as a plain XML text node, where "&#0;" stands for the NUL.
    std::string strFile = ReadFile("nz.rvl");
    // Finds the script text in the file's XML. +8 skips "<Script>", +9 skips "<![CDATA[" and +3
    // skips "]]>", so the CDATA wrapper is removed and the text stands as a plain node.
    size_t nScript = strFile.find("<Script>") + 8;
    size_t nOpen = strFile.find("<![CDATA[", nScript);
    size_t nClose = strFile.find("]]>", nOpen);
    ASSERT_NE(nClose, std::string::npos);
    std::string strText = strFile.substr(nOpen + 9, nClose - nOpen - 9);
    strText.replace(strText.find('@'), 1, "&#0;");
    WriteFile("nz.rvl", strFile.substr(0, nScript) + strText + strFile.substr(nClose + 3));

    SCompileListing listing = Compile("Import \"nz.rvl\"\nNz.B\n");
    EXPECT_EQ(listing.m_nResult, 3);
    std::string strErrors = Errors(listing);
    // rfind from position 0 only tests whether strErrors begins with this text. It returns 0 on a
    // match, so messages after it do not affect the check.
    EXPECT_EQ(strErrors.rfind("<NZ.rvl>: 词法错误：第3行，第3个字符：（错误码0）无法正确识别。\n"
                              "错误：第1行：引用命令库nz.rvl失败。错误码=910\n",
                              0),
              0u)
        << strErrors;
}

TEST_F(CmdLibTest, TopLevelKeepsOnlyDimSubAndFunctionAndTheTextGetsItsLineFeed)
{
    // The text has an If block at top level and no final line feed. The chunk keeps the Dim as a
    // local plus its assignment of 2, and the routine S, and drops the If block.
    WriteLibrary("lean.rvl", "Dim n = 2\nIf Nothing Then\nBoom\nEnd If\nSub S\nEnd Sub");
    SCompileListing listing = Compile("Import \"lean.rvl\"\nLean.S\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(ReadFile("d:\\LEAN.lua"), "id4c45414e={}\nlocal id4e\nid4e=2\nfunction id4c45414e.id53()\n end \n");
}

// A plug-in that ends with a return loads alone but not once embedded.
TEST_F(CmdLibTest, LoaderErrorOfTheLibraryChunkNamesTheLibrary)
{
    WriteFile("Ret.lua", "RVPlugin.A = function() end return");
    WriteLibrary("uses.rvl", "Import \"Ret.lua\"\nSub S\nRet.A\nEnd Sub\n");
    SCompileListing listing = Compile("Import \"uses.rvl\"\n");
    EXPECT_EQ(Errors(listing),
              "<USES.rvl>: 第0行：外部错误： <eof> expected near '='。错误码=3\n"
              "错误：第1行：引用命令库uses.rvl失败。错误码=910\n");
    ASSERT_EQ(listing.m_vecErrorRecords.size(), 2u);
    EXPECT_EQ(listing.m_vecErrorRecords[0].m_strFileMacro, "USES");
    EXPECT_EQ(listing.m_vecErrorRecords[0].m_nErrorKind, CCompiler::EK_SEMANTIC);
}

// A library chunk the loader refuses as a whole: the loader's reason, with
// no line, under the library's name.
TEST_F(CmdLibTest, LibraryTheLoaderRefusesAsAWholeSaysWhy)
{
    std::string strSub = "Sub S\n";
    for (int i = 0; i < 8200; ++i)
        strSub += "For i = 1 To 2\nNext\n";
    WriteLibrary("big.rvl", strSub + "End Sub\n");
    SCompileListing listing = Compile("Import \"big.rvl\"\n");
    EXPECT_EQ(listing.m_nResult, 3);
    EXPECT_EQ(Errors(listing), "<BIG.rvl>: 错误：第0行：脚本太大或太复杂，无法编译：too many local variables (limit is "
                               "32767)。错误码=1662\n"
                               "错误：第1行：引用命令库big.rvl失败。错误码=910\n");
}

// An operator chain past the loader's nesting limit in a library routine:
// the expression message, on the library's line.
TEST_F(CmdLibTest, ChainPastTheLoadersNestingLimitInALibrary)
{
    std::string strChain = "1";
    for (int i = 0; i < 200; ++i)
        strChain += "+1";
    WriteLibrary("deep.rvl", "Sub S(a)\n  a = " + strChain + "\nEnd Sub\n");
    SCompileListing listing = Compile("Import \"deep.rvl\"\nDeep.S 1\n");
    EXPECT_EQ(listing.m_nResult, 3);
    EXPECT_EQ(Errors(listing),
              "<DEEP.rvl>: 错误：第2行：无法计算取值。错误码=200:1651\n"
              "错误：第1行：引用命令库deep.rvl失败。错误码=910\n"
              "错误：第2行：名称Deep没有定义。错误码=1889\n");
}

TEST_F(CmdLibTest, ListingGoesToStandardOutput)
{
    WriteLibrary("one.rvl", "Sub S\nEnd Sub\n");
    // Capture must start before Compile and be read right after it. The listing shows the chunk
    // text, then each chunk line again behind "(0):\t".
    testing::internal::CaptureStdout();
    SCompileListing listing = Compile("Import \"one.rvl\"\n");
    std::string strOut = testing::internal::GetCapturedStdout();
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_NE(strOut.find("\nid4f4e45={}\nfunction id4f4e45.id53()\n end \n\n"
                          "(0):\tid4f4e45={}\n(0):\tfunction id4f4e45.id53()\n(0):\t end \n"),
              std::string::npos)
        << strOut;
}

// Description file.

TEST_F(CmdLibTest, DescriptionTextsReachTheRecordsAndMissingMembersAreAdded)
{
    // The file has a comment line, a lower-case "greet" and a boolean TranslateTemplate. The
    // compile keeps the comment and "greet" and adds a "Greet" entry whose texts are null.
    WriteFile("tools.info",
              "// kept\n{ \"Description\" : \"Handy\", \"greet\" : { \"Description\" : \"lower\" },\n"
              "  \"Add\" : { \"Description\" : \"Adds\", \"TranslateTemplate\" : true } }\n");
    SCompileListing listing = Compile("Import \"tools.rvl\"\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    _CmdLibCompiledCode cache = ReadCache("TOOLS.mbl");
    EXPECT_EQ(cache.cmd_lib_desc(), "Handy");
    ASSERT_EQ(cache.fun_info_table_size(), 2);
    // Routine records come in the order Add, Greet. TranslateTemplate true is stored as the text
    // "true". "greet" does not supply Greet's description, because its name differs in case.
    EXPECT_EQ(cache.fun_info_table(0).name(), "Add");
    EXPECT_EQ(cache.fun_info_table(0).param_num(), 2u);
    EXPECT_EQ(cache.fun_info_table(0).lua_fun_name(), "id414444");
    EXPECT_EQ(cache.fun_info_table(0).fun_desc(), "Adds");
    EXPECT_EQ(cache.fun_info_table(0).fun_tran_temp(), "true");
    EXPECT_EQ(cache.fun_info_table(1).name(), "Greet");
    EXPECT_EQ(cache.fun_info_table(1).fun_desc(), "");

    std::string strInfo = ReadFile("tools.info");
    EXPECT_NE(strInfo.find("// kept"), std::string::npos) << strInfo;
    EXPECT_NE(strInfo.find("\"greet\""), std::string::npos) << strInfo;
    EXPECT_NE(strInfo.find("\"Greet\" : \n\t{\n\t\t\"Description\" : null"), std::string::npos) << strInfo;
}

struct SDescriptionCase
{
    const char* m_pName;
    const char* m_pText;
};

class DescriptionKeptTest : public CmdLibTest, public ::testing::WithParamInterface<SDescriptionCase>
{
};

// Complete, wrong-shaped or broken files read as far as they can and are
// never rewritten.
TEST_P(DescriptionKeptTest, IsNotRewritten)
{
    // Aging the file by 100 seconds first means any rewrite would show as a newer modification
    // time, even within the same second.
    WriteFile("tools.info", GetParam().m_pText);
    Age("tools.info", 100);
    time_t nBefore = ModTime("tools.info");
    SCompileListing listing = Compile("Import \"tools.rvl\"\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(ReadFile("tools.info"), GetParam().m_pText);
    EXPECT_EQ(ModTime("tools.info"), nBefore);
    // Every case expects an empty library description, DoesNotParse included, even though its text
    // starts with a Description of "x".
    EXPECT_EQ(ReadCache("TOOLS.mbl").cmd_lib_desc(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionKeptTest,
    ::testing::Values(SDescriptionCase{"Complete", TOOLS_INFO},
                      SDescriptionCase{"NumberDescription",
                                       "{\"Description\":5,\"Add\":{\"Description\":[1],\"TranslateTemplate\":{}},"
                                       "\"Greet\":{\"Description\":null,\"TranslateTemplate\":null}}"},
                      SDescriptionCase{"ArrayAtTheTop", "[1, 2]"},
                      SDescriptionCase{"TextAtTheTop", "\"just a text\""},
                      SDescriptionCase{"RoutinesNotObjects", "{\"Description\":null,\"Add\":3,\"Greet\":[]}"},
                      SDescriptionCase{"DoesNotParse", "{\"Description\": \"x\", \"Add\": "}),
    [](const ::testing::TestParamInfo<SDescriptionCase>& info) { return std::string(info.param.m_pName); });

TEST_F(CmdLibTest, DescriptionNestedTooDeeplyIsKept)
{
    // 5000 nested arrays. The compile still succeeds and the file stays exactly as written.
    std::string strText = std::string(5000, '[') + std::string(5000, ']');
    WriteFile("tools.info", strText);
    SCompileListing listing = Compile("Import \"tools.rvl\"\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(ReadFile("tools.info"), strText);
}

// Cache file.

TEST_F(CmdLibTest, CurrentCacheGivesRoutineRecordsButNeverCode)
{
    // The first compile writes a cache stamped with this build. The cache then gets bogus code and
    // a marker description, and the sources are aged 20 s and the cache 10 s, so the cache is
    // newer than both.
    ASSERT_EQ(Compile("Import \"tools.rvl\"\n").m_nResult, 0);
    _CmdLibCompiledCode cache = ReadCache("TOOLS.mbl");
    EXPECT_EQ(cache.compiler_build_date_time(), CCompiler::GetCompilerBuildDateTime());
    cache.set_cmd_lib_lua_code("stale bytes");
    cache.mutable_fun_info_table(1)->set_fun_desc("cached");
    WriteCache("TOOLS.mbl", cache);
    Age("tools.rvl", 20);
    Age("tools.info", 20);
    Age("TOOLS.mbl", 10);

    // The marker survives, so routine records came from the cache. Both the output and the
    // rewritten cache carry freshly compiled code instead of "stale bytes".
    SCompileListing listing = Compile("Import \"tools.rvl\"\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    ASSERT_EQ(listing.m_pCode->cmd_lib_compiled_info_size(), 1);
    _CmdLibCompiledCode fresh = ReadCache("TOOLS.mbl");
    EXPECT_EQ(listing.m_pCode->cmd_lib_compiled_info(0).cmd_lib_lua_code(), fresh.cmd_lib_lua_code());
    EXPECT_NE(fresh.cmd_lib_lua_code(), "stale bytes");
    EXPECT_EQ(fresh.fun_info_table(1).fun_desc(), "cached");
}

// Ages in seconds for tools.rvl and TOOLS.mbl, plus two edits that make the cache's build stamp or
// routine list differ from the real ones.
struct SStaleCase
{
    const char* m_pName;
    int m_nSourceAge;
    int m_nCacheAge;
    bool m_bOtherStamp;
    bool m_bOtherRoutines;
};

class StaleCacheTest : public CmdLibTest, public ::testing::WithParamInterface<SStaleCase>
{
};

TEST_P(StaleCacheTest, GivesNothing)
{
    // Any one of these makes the cache stale, so the "cached" marker must be gone after the
    // rewrite: cache 11 s old against a 10 s source, a cache time 100 s ahead, a build stamp with
    // "X" in front, or Add's parameter count set to 3.
    const SStaleCase& c = GetParam();
    ASSERT_EQ(Compile("Import \"tools.rvl\"\n").m_nResult, 0);
    _CmdLibCompiledCode cache = ReadCache("TOOLS.mbl");
    cache.mutable_fun_info_table(1)->set_fun_desc("cached");
    if (c.m_bOtherStamp)
        cache.set_compiler_build_date_time(std::string("X") + CCompiler::GetCompilerBuildDateTime());
    if (c.m_bOtherRoutines)
        cache.mutable_fun_info_table(0)->set_param_num(3);
    WriteCache("TOOLS.mbl", cache);
    Age("tools.info", 100);
    Age("tools.rvl", c.m_nSourceAge);
    Age("TOOLS.mbl", c.m_nCacheAge);

    SCompileListing listing = Compile("Import \"tools.rvl\"\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(ReadCache("TOOLS.mbl").fun_info_table(1).fun_desc(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleCacheTest,
                         ::testing::Values(SStaleCase{"OlderThanSource", 10, 11, false, false},
                                           SStaleCase{"FromTheFuture", 10, -100, false, false},
                                           SStaleCase{"OtherBuild", 10, 5, true, false},
                                           SStaleCase{"OtherRoutines", 10, 5, false, true}),
                         [](const ::testing::TestParamInfo<SStaleCase>& info) {
                             return std::string(info.param.m_pName);
                         });

class DamagedCacheTest : public CmdLibTest, public ::testing::WithParamInterface<std::string>
{
};

// Any text on standard error would fail the compile.
TEST_P(DamagedCacheTest, IsSilentlyNotCurrent)
{
    ASSERT_EQ(Compile("Import \"tools.rvl\"\n").m_nResult, 0);
    std::string strGood = ReadFile("TOOLS.mbl");
    // The parameter "truncated" stands for the first half of the good cache. Every other parameter
    // is written as the cache bytes directly.
    std::string strText = GetParam() == "truncated" ? strGood.substr(0, strGood.size() / 2) : GetParam();
    WriteFile("TOOLS.mbl", strText);
    Age("tools.rvl", 20);
    Age("tools.info", 20);

    SCompileListing listing = Compile("Import \"tools.rvl\"\nTools.Greet 1\n");
    EXPECT_EQ(listing.m_nResult, 0) << Errors(listing);
    // The rewritten cache equals the first one byte for byte, so for unchanged sources the cache
    // bytes are the same on each compile.
    EXPECT_EQ(ReadFile("TOOLS.mbl"), strGood);
}

// The literal is split because a hex escape takes every hex digit that follows, so "\x03abc" would
// not end the escape at 03. The explicit length 5 keeps all five bytes.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedCacheTest,
                         ::testing::Values(std::string(), std::string("truncated"), std::string("\xff\xff\xff\x0f"),
                                           std::string("\x0a\x03"
                                                       "abc",
                                                       5)));

TEST_F(CmdLibTest, UnwritableCacheStillImports)
{
    // A folder named TOOLS.mbl blocks both reading and writing the cache. The import must still
    // give one library and no error.
    ASSERT_EQ(mkdir((m_strDir + "TOOLS.mbl").c_str(), 0755), 0);
    SCompileListing listing = Compile("Import \"tools.rvl\"\nTools.Greet 1\n");
    EXPECT_EQ(listing.m_nResult, 0) << Errors(listing);
    ASSERT_TRUE(listing.m_pCode);
    EXPECT_EQ(listing.m_pCode->cmd_lib_compiled_info_size(), 1);
}

TEST_F(CmdLibTest, DebugCompileCarriesTheLibraryTables)
{
    SCompileListing listing = Compile("Import \"tools.rvl\"\n", true);
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    const _CmdLibCompiledInfo& lib = listing.m_pCode->cmd_lib_compiled_info(0);
    std::vector<uint32_t> lines(lib.line_num_table().begin(), lib.line_num_table().end());
    EXPECT_EQ(lines, (std::vector<uint32_t>{0, 1, 0, 3, 0, 0, 6, 0}));
    ASSERT_GE(lib.var_name_table_size(), 1);
    EXPECT_EQ(lib.var_name_table(0).key(), "ADD:A");
    _CmdLibCompiledCode cache = ReadCache("TOOLS.mbl");
    EXPECT_EQ(cache.line_num_table_size(), 8);
    EXPECT_EQ(cache.var_name_table_size(), lib.var_name_table_size());
}

} // namespace
} // namespace test
} // namespace VelmarLua
