// Plug-in imports in a script compile: symbols, the embedded plug-in text,
// the default plug-ins and the reports of failed imports.

#include <unistd.h>

#include "CmdLibTestEnv.h"
#include "Compiler.h"
#include "Macro.h"

namespace VelmarLua {
namespace test {
namespace {

// Fixture whose tests all find Foo.lua in the engine folder, written after the base SetUp: a
// plug-in that adds Beep to RVPlugin and sums its argument into beeps.
class ImportTest : public CEngineFolderTest
{
protected:
    void SetUp() override
    {
        CEngineFolderTest::SetUp();
        WriteFile("Foo.lua", "RVPlugin.Beep = function(n) beeps = (beeps or 0) + n end");
    }
};

TEST_F(ImportTest, PluginCommandsAreCalledAndTheTextEmbeddedOnce)
{
    SCompileListing listing = Compile("Foo.beep 1\nImport \"Foo.lua\"\nDim x\nx = FOO.BEEP(2)\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(LuaText(listing),
              "RVPlugin={}\n"
              "RVPlugin.Beep = function(n) beeps = (beeps or 0) + n end\n"
              "Foo=RVPlugin RVPlugin=null\n"
              "function main()\n"
              "do Foo.Beep(1) end\n"
              "id58=Foo.Beep(2)\n"
              "end\n");
    EXPECT_EQ(listing.m_vecLuaLines[0].first, 0u);
    EXPECT_EQ(listing.m_vecLuaLines[4].first, 1u);
}

TEST_F(ImportTest, PluginImportedButNotCalledIsNotEmbedded)
{
    WriteFile("File.lua", "RVPlugin.Read = function() end\n");
    // Two imports, the second named in upper case, but only Delay is called, so neither plug-in
    // text reaches the output.
    SCompileListing listing = Compile("Import \"Foo.lua\"\nImport \"FILE.LUA\"\nDelay 1\n");
    ASSERT_EQ(listing.m_nResult, 0) << Errors(listing);
    EXPECT_EQ(LuaText(listing), "function main()\ndo LuaAuxLib.Sleep(1) end\nend\n");
}

TEST_F(ImportTest, DefaultPluginsTakeTheirNamesOnlyWhenThere)
{
    SCompileListing free = Compile("Dim File\nFile = 1\n");
    EXPECT_EQ(free.m_nResult, 0) << Errors(free);

    WriteFile("File.lua", "RVPlugin.Read = function() return 'r' end\n");
    WriteFile("Thread.lua", "RVPlugin.Start = function() end\n");
    // Once File.lua exists the name is taken by the default plug-in, so the same Dim that passed
    // above is now a duplicate.
    SCompileListing taken = Compile("Dim File\n");
    EXPECT_EQ(Errors(taken), "错误：第1行：名称File有重复。错误码=2127\n");

    // A broken default plug-in is passed over without a word.
    WriteFile("DateTime.lua", "this is not lua");
    // file.read() in lower case resolves to the default plug-in File, whose text is embedded,
    // while Thread.lua, present but never called, is not.
    SCompileListing used = Compile("Dim x\nx = file.read()\n");
    ASSERT_EQ(used.m_nResult, 0) << Errors(used);
    EXPECT_NE(LuaText(used).find("File=RVPlugin RVPlugin=null\n"), std::string::npos);
    EXPECT_EQ(LuaText(used).find("Thread=RVPlugin"), std::string::npos);
}

// One failed-import case; m_pName becomes the gtest instance name through the lambda closing the
// instantiation.
struct SReportCase
{
    const char* m_pName;
    const char* m_pScript;
    const char* m_pErrors; // "@" stands for the engine folder
};

class ImportReportTest : public ImportTest, public ::testing::WithParamInterface<SReportCase>
{
};

TEST_P(ImportReportTest, Reports)
{
    WriteFile("Bad.lua", "RVPlugin.x = = 1\n");
    // Level 0 keeps Lua from adding a position to the message, so the report reads just boom.
    WriteFile("Boom.lua", "error('boom', 0)\n");
    SCompileListing listing = Compile(GetParam().m_pScript);
    std::string strExpected = GetParam().m_pErrors;
    // Swaps each '@' for the engine folder path, so '@Nope.lua' becomes m_strDir followed by
    // Nope.lua.
    for (size_t n; (n = strExpected.find('@')) != std::string::npos;)
        strExpected.replace(n, 1, m_strDir);
    EXPECT_EQ(Errors(listing), strExpected);
    // Result 3 whenever any report is expected, 0 for the cases that expect none.
    EXPECT_EQ(listing.m_nResult, strExpected.empty() ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportReportTest,
    ::testing::Values(
        SReportCase{"MissingFile", "Delay 1\nImport \"Nope.lua\"\n",
                    "错误：第2行：没有找到文件@Nope.lua。错误码=1058\n"},
        SReportCase{"OutsideTheFolder", "Import \"../Foo.lua\"\n",
                    "错误：第1行：没有找到文件@../Foo.lua。错误码=1058\n"},
        SReportCase{"AbsoluteName", "Import \"/tmp/Foo.lua\"\n",
                    "错误：第1行：没有找到文件@/tmp/Foo.lua。错误码=1058\n"},
        SReportCase{"LoadError", "Import \"Boom.lua\"\n", "错误：第0行：外部错误：boom。错误码=1062\n"},
        SReportCase{"Dll", "Import \"Foo.dll\"\n", "错误：第0行：加载DLL插件文件@Foo.dll失败。错误码=1111\n"},
        SReportCase{"NameTaken", "Dim Foo\nImport \"Foo.lua\"\n", "错误：第2行：名称Foo有重复。错误码=1088\n"},
        SReportCase{"NoSuchCommand", "Import \"Foo.lua\"\nFoo.Honk 1\n",
                    "错误：第2行：没有找到插件函数Honk。错误码=1773\n"},
        SReportCase{"NoCommandName", "Import \"Foo.lua\"\nDim x\nx = Foo\n",
                    "错误：第3行：名称Foo后面需要有函数名。错误码=1811\n"},
        SReportCase{"NoParentheses", "Import \"Foo.lua\"\nDim x\nx = Foo.Beep\n",
                    "错误：第3行：函数Beep后面需要括号。错误码=2045\n"},
        SReportCase{"OtherExtension", "Import \"Foo.txt\"\nImport \"\"\nImport \"Foo.lua \"\n", ""},
        SReportCase{"RepeatedImport", "Import \"Foo.lua\"\nImport \"foo.LUA\"\nFoo.Beep 1\n", ""}),
    [](const ::testing::TestParamInfo<SReportCase>& info) { return std::string(info.param.m_pName); });

TEST_F(ImportTest, SyntaxErrorLineSurvivesTheImports)
{
    SCompileListing listing = Compile("Dim x\nx = = 1\nImport \"Nope.lua\"\n");
    ASSERT_GE(listing.m_vecErrors.size(), 2u) << Errors(listing);
    EXPECT_EQ(listing.m_vecErrors[0].find("语法错误：第2行"), 0u);
    EXPECT_EQ(listing.m_vecErrors[1], "错误：第3行：没有找到文件" + m_strDir + "Nope.lua。错误码=1058");
}

// Deletes the plug-in file while the compile translates, after the call
// into it and before the chunk takes its text.
class CVanishingCompiler : public CCompiler
{
public:
    std::string m_strFile;

protected:
    std::string GetStdFunNameInLua(std::string strName) override
    {
        unlink(m_strFile.c_str());
        return CCompiler::GetStdFunNameInLua(strName);
    }
};

TEST_F(ImportTest, PluginFileGoneBeforeItsTextIsTakenIsNotFound)
{
    auto pText = std::make_shared<CMacroText>();
    pText->m_strScript = "Import \"Foo.lua\"\nFoo.Beep 1\nSub S\nEnd Sub\n";
    CVanishingCompiler compiler;
    compiler.m_strFile = m_strDir + "Foo.lua";
    compiler.SetMacroText(pText);
    EXPECT_EQ(compiler.Compile(0), CCompiler::CR_COMPILE_ERRORS);
    ASSERT_EQ(compiler.GetListCompileError().size(), 1u);
    EXPECT_EQ(compiler.GetListCompileError().front().m_strErrorMessage,
              "错误：第2行：没有找到文件" + m_strDir + "Foo.lua。错误码=1058");
}

} // namespace
} // namespace test
} // namespace VelmarLua
