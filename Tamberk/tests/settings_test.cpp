/*
 * Tests CEngineSettings defaults for the four encryption rows, each a code key and an extension.
 * ApplyText parses key = value lines, where trailing "#" comments are allowed and refused lines
 * keep their defaults and are reported with a "file:line: " prefix. Load reads the settings file
 * from a folder and then lets environment variables override it.
 */
#include "EngineSettings.h"
#include "TestScripts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using RVServer::CEngineSettings;

TEST(EngineSettings, DefaultsAreTheProductKeys)
{
    CEngineSettings s;
    const struct
    {
        uint64_t nKey;
        const char* pszExt;
    } expected[] = {{0x5C2E7B14, "rve"}, {0x5C2E7B15, "rvn"}, {0x5C2E7B16, "tke"}, {0x5C2E7B17, "sne"}};
    for (unsigned int i = 0; i < CEngineSettings::ENCRYPT_ROW_COUNT; ++i) {
        // The row index runs over ENCRYPT_ROW_COUNT, so the four expected rows must match that
        // count.
        EXPECT_EQ(expected[i].nKey, s.m_rows[i].m_nCodeKey) << i;
        EXPECT_EQ(expected[i].pszExt, s.m_rows[i].m_strExtName) << i;
    }
}

TEST(EngineSettings, FileLinesAppliedAndBadOnesReported)
{
    CEngineSettings s;
    std::vector<std::string> problems;
    s.ApplyText("# keys\n"
                "code_key1 = 0x1234   # hex\n"
                "extension2=abc\n"
                "notice_ack_timeout_ms = 250\n"
                "extension3 = ../etc\n"   // refused: not a plain extension
                "code_key0 = -5\n"        // refused: sign
                "shutdown_wait_ms = 0\n"  // refused: zero
                "no equals sign\n"
                "colour = blue\n",
                "Tamberk.conf", problems);
    EXPECT_EQ(0x1234u, s.m_rows[1].m_nCodeKey);
    EXPECT_EQ("abc", s.m_rows[2].m_strExtName);
    EXPECT_EQ(250u, s.m_nNoticeAckTimeoutMs);
    EXPECT_EQ("sne", s.m_rows[3].m_strExtName);
    EXPECT_EQ(0x5C2E7B14u, s.m_rows[0].m_nCodeKey);
    EXPECT_EQ(3000u, s.m_nShutdownWaitMs);
    ASSERT_EQ(5u, problems.size());
    EXPECT_EQ(0u, problems[0].find("Tamberk.conf:5: "));
}

TEST(EngineSettings, EnvironmentOverridesFile)
{
    std::string strDir = tktest::MakeTempDir("settings");
    ASSERT_FALSE(strDir.empty());
    {
        std::ofstream out(strDir + CEngineSettings::SETTINGS_FILE_NAME);
        out << "code_key2 = 77\nextension2 = one\n";
    }
    // The environment value "two" overrides the file's extension2, while the file's code_key2 of
    // 77 stands. The bad "x" is the one problem reported and leaves 3000. Both variables are unset
    // before any check can stop the test.
    setenv("TAMBERK_EXTENSION2", "two", 1);
    setenv("TAMBERK_SHUTDOWN_WAIT_MS", "x", 1);
    CEngineSettings s;
    std::vector<std::string> problems;
    s.Load(strDir, problems);
    unsetenv("TAMBERK_EXTENSION2");
    unsetenv("TAMBERK_SHUTDOWN_WAIT_MS");
    EXPECT_EQ(77u, s.m_rows[2].m_nCodeKey);
    EXPECT_EQ("two", s.m_rows[2].m_strExtName);
    EXPECT_EQ(3000u, s.m_nShutdownWaitMs);
    EXPECT_EQ(1u, problems.size());
    tktest::RemoveTree(strDir);
}

TEST(EngineSettings, MissingFileKeepsDefaults)
{
    CEngineSettings s;
    std::vector<std::string> problems;
    // A folder without the settings file is not a problem, and defaults stay.
    s.Load("/nonexistent-folder/", problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ("rve", s.m_rows[0].m_strExtName);
}
