// The plug-in manager: loading Lua plug-in files in a scratch state, their
// command lists, and the imports it refuses.

#include <unistd.h>

#include "CmdLibTestEnv.h"
#include "PluginMgr.h"

namespace VelmarLua {
namespace test {
namespace {

using Status = CPluginMgr::StatusList;

class PluginMgrTest : public CEngineFolderTest
{
protected:
    void SetUp() override
    {
        CEngineFolderTest::SetUp();
        // m_mgr is built before SetUp runs, so its plug-in path is set here, after the base
        // fixture; the tests expect plug-in paths under m_strDir.
        m_mgr.InitPluginFilePath();
    }

    CPluginMgr m_mgr;
};

TEST_F(PluginMgrTest, LoadsCommandsOnceByCaseInsensitiveName)
{
    // Commands come from both the assignment form and the function-statement form; the chunk's
    // return value adds none, as the map size of 2 shows.
    WriteFile("Tools.lua", "RVPlugin.Beep = function() end\nfunction RVPlugin.Wait(n) end\nreturn 5\n");
    Status status;
    auto pPlugin = m_mgr.AddPlugin("Tools.lua", &status);
    ASSERT_TRUE(pPlugin);
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(pPlugin->m_strName, "Tools");
    EXPECT_EQ(pPlugin->m_strDescription, "Tools");
    EXPECT_EQ(pPlugin->m_strPath, m_strDir + "Tools.lua");
    EXPECT_EQ(pPlugin->m_nLoaded, 1);
    EXPECT_EQ(pPlugin->m_nHasCommands, 1);
    ASSERT_EQ(pPlugin->m_mapCmd.size(), 2u);
    // WAIT finds Wait, so command names are looked up without regard to case.
    EXPECT_EQ(pPlugin->m_mapCmd.begin()->first, "Beep");
    EXPECT_TRUE(pPlugin->m_mapCmd.count("WAIT"));

    // A second name in other letter case finds the plug-in loaded already.
    unlink((m_strDir + "Tools.lua").c_str());
    // The file is gone, so getting the same pointer back shows the name is matched without reading
    // the file again.
    EXPECT_EQ(m_mgr.AddPlugin("tools.lua", nullptr), pPlugin);
    EXPECT_EQ(m_mgr.FindPlugin("TOOLS"), pPlugin);
}

TEST_F(PluginMgrTest, PluginWithoutCommandsLoads)
{
    WriteFile("sub/Empty.lua", "local x = 1\n");
    // The plug-in name drops both the folder part and the extension.
    auto pPlugin = m_mgr.AddPlugin("sub/Empty.lua", nullptr);
    ASSERT_TRUE(pPlugin);
    EXPECT_EQ(pPlugin->m_strName, "Empty");
    EXPECT_EQ(pPlugin->m_nHasCommands, 0);
    EXPECT_EQ(pPlugin->m_nLoaded, 1);
}

struct SFailCase
{
    const char* m_pName;
    const char* m_pFile; // written when not null
    const char* m_pText;
    // Name handed to AddPlugin and later to FindPlugin.
    const char* m_pImport;
    // Expected code of the first status entry.
    int m_nCode;
    const char* m_pStatusText; // "@" stands for the engine folder + the import
};

class PluginFailTest : public PluginMgrTest, public ::testing::WithParamInterface<SFailCase>
{
};

TEST_P(PluginFailTest, GivesNoPluginAndOneStatus)
{
    const SFailCase& c = GetParam();
    if (c.m_pFile != nullptr)
        WriteFile(c.m_pFile, c.m_pText);
    Status status;
    EXPECT_FALSE(m_mgr.AddPlugin(c.m_pImport, &status));
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front().first, c.m_nCode);
    std::string strExpected = c.m_pStatusText;
    if (strExpected == "@")
        strExpected = m_strDir + c.m_pImport;
    // Load failures carry Lua's own message, so only a fragment is searched for; an empty
    // expectation, as in Empty, falls to the exact check and so needs an empty message.
    if (c.m_nCode == CPluginMgr::RSC_LOAD_FAILED && !strExpected.empty())
        EXPECT_NE(status.front().second.find(strExpected), std::string::npos) << status.front().second;
    else
        EXPECT_EQ(status.front().second, strExpected);
    // A failed load leaves nothing for FindPlugin to find under the import name.
    EXPECT_FALSE(m_mgr.FindPlugin(c.m_pImport));
}

// Empty text, syntax and run errors, an RVPlugin that is no table, use of the string library, a
// non-string key and an endless loop all fail the load; a .dll, a parent part, a root path or a
// backslash is refused as not opened, even where the file exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginFailTest,
    ::testing::Values(
        SFailCase{"Missing", nullptr, "", "Nope.lua", CPluginMgr::RSC_FILE_NOT_OPENED, "@"},
        SFailCase{"Empty", "E.lua", "", "E.lua", CPluginMgr::RSC_LOAD_FAILED, ""},
        SFailCase{"SyntaxError", "S.lua", "RVPlugin.x = = 1\n", "S.lua", CPluginMgr::RSC_LOAD_FAILED,
                  "unexpected symbol"},
        SFailCase{"RunError", "R.lua", "error('boom')\n", "R.lua", CPluginMgr::RSC_LOAD_FAILED, "boom"},
        SFailCase{"NotATable", "N.lua", "RVPlugin = 5\n", "N.lua", CPluginMgr::RSC_LOAD_FAILED, "pairs"},
        SFailCase{"OnlyBaseLibrary", "B.lua", "local s = string.upper('a')\n", "B.lua",
                  CPluginMgr::RSC_LOAD_FAILED, "string"},
        SFailCase{"BadKey", "K.lua", "RVPlugin[true] = 1\n", "K.lua", CPluginMgr::RSC_LOAD_FAILED,
                  "concatenate"},
        SFailCase{"NeverEnds", "L.lua", "while true do end\n", "L.lua", CPluginMgr::RSC_LOAD_FAILED,
                  "runs too long"},
        SFailCase{"Dll", "D.dll", "x", "D.dll", CPluginMgr::RSC_DLL_NOT_LOADED, "@"},
        SFailCase{"ParentPart", "P.lua", "RVPlugin.A = 1\n", "sub/../P.lua", CPluginMgr::RSC_FILE_NOT_OPENED,
                  "@"},
        SFailCase{"Absolute", nullptr, "", "/etc/hostname.lua", CPluginMgr::RSC_FILE_NOT_OPENED, "@"},
        SFailCase{"Backslash", "a\\b.lua", "RVPlugin.A = 1\n", "a\\b.lua", CPluginMgr::RSC_FILE_NOT_OPENED,
                  "@"}),
    [](const ::testing::TestParamInfo<SFailCase>& info) { return std::string(info.param.m_pName); });

// Out.lua in the folder is a symbolic link to a file in a fresh folder under /tmp; following it
// would leave the engine folder, and AddPlugin refuses it as not opened with a single status.
TEST_F(PluginMgrTest, LinkLeadingOutOfTheFolderIsRefused)
{
    char szTemplate[] = "/tmp/rv_cmdlib_outside.XXXXXX";
    ASSERT_NE(mkdtemp(szTemplate), nullptr);
    std::string strOutside = std::string(szTemplate) + "/Out.lua";
    FILE* pFile = fopen(strOutside.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    ASSERT_LE(0, fputs("RVPlugin.A = 1\n", pFile));
    ASSERT_EQ(0, fclose(pFile));
    ASSERT_EQ(symlink(strOutside.c_str(), (m_strDir + "Out.lua").c_str()), 0);

    Status status;
    EXPECT_FALSE(m_mgr.AddPlugin("Out.lua", &status));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status.front().first, CPluginMgr::RSC_FILE_NOT_OPENED);
    unlink(strOutside.c_str());
    rmdir(szTemplate);
}

} // namespace
} // namespace test
} // namespace VelmarLua
