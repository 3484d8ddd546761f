/*
 * Gives each cmdlib test its own temporary engine folder, which is also the process's working
 * folder and g_strLocalPath, plus helpers that write, read and check files there and compile a
 * script and flatten its listing. SetUp must run before any helper, since every path is m_strDir
 * plus a relative name. TearDown moves back to the old working folder and deletes the whole
 * temporary tree.
 */
#include "CmdLibTestEnv.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Macro.h"

namespace VelmarLua {
namespace test {

void CEngineFolderTest::SetUp()
{
    char szCwd[PATH_MAX];
    if (getcwd(szCwd, sizeof(szCwd)) != nullptr)
        m_strOldCwd = szCwd;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char szTemplate[] = "/tmp/rv_cmdlib_test.XXXXXX";
    const char* p = mkdtemp(szTemplate);
    ASSERT_NE(p, nullptr);
    // The trailing slash lets the helpers append plain relative names such as "a/x.rvl".
    m_strDir = std::string(p) + "/";
    g_strLocalPath = m_strDir;
    ASSERT_EQ(chdir(m_strDir.c_str()), 0);
}

void CEngineFolderTest::TearDown()
{
    if (!m_strOldCwd.empty() && chdir(m_strOldCwd.c_str()) != 0)
        ADD_FAILURE() << "cannot go back to " << m_strOldCwd;
    std::string cmd = "rm -rf '" + m_strDir + "'";
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << m_strDir;
}

void CEngineFolderTest::WriteFile(const std::string& strName, const std::string& strText)
{
    std::string strPath = m_strDir + strName;
    // rfind always finds at least the slash that ends m_strDir. So "a/x.rvl" makes mkdir -p create
    // m_strDir+"a", while "x.rvl" just names the existing folder.
    size_t nSlash = strPath.rfind('/');
    std::string cmd = "mkdir -p '" + strPath.substr(0, nSlash) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(strPath, std::ios::binary) << strText;
}

void CEngineFolderTest::WriteLibrary(const std::string& strName, const std::string& strText)
{
    // The empty write first makes the parent folders exist, so CMacroText::WriteFile gets a full
    // path into a real folder. It must return 1.
    WriteFile(strName, "");
    CMacroText text;
    text.m_strScript = strText;
    ASSERT_EQ(text.WriteFile(m_strDir + strName), 1);
}

std::string CEngineFolderTest::ReadFile(const std::string& strName)
{
    std::ifstream in(m_strDir + strName, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

bool CEngineFolderTest::Exists(const std::string& strName)
{
    struct stat st;
    return stat((m_strDir + strName).c_str(), &st) == 0;
}

SCompileListing CEngineFolderTest::Compile(const std::string& strScript, bool bDebug, uint64_t nKey)
{
    return CompileScriptText(strScript, bDebug, nKey);
}

std::string CEngineFolderTest::Errors(const SCompileListing& listing)
{
    std::string strOut;
    for (const std::string& strError : listing.m_vecErrors)
        strOut += strError + "\n";
    return strOut;
}

std::string CEngineFolderTest::LuaText(const SCompileListing& listing)
{
    std::string strOut;
    for (const auto& line : listing.m_vecLuaLines)
        strOut += line.second + "\n";
    return strOut;
}

} // namespace test
} // namespace VelmarLua
