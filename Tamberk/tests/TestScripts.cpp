/*
 * Holds file helpers for the tests: writing script files, making and removing temporary folders,
 * reading files whole, and converting text to GBK. WriteScript lays out a version-3 script with
 * its general, hotkey, repeat and script parts, and replaces the target file in one rename.
 * MakeTempDir's folder names contain "tamberk_", the only kind that RemoveTree will delete.
 */
#include "TestScripts.h"

#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tktest {

bool WriteScript(const std::string& strPath, const SScriptSpec& spec)
{
    std::ostringstream x;
    x << "<RVScript SyntaxVersion=\"3\">\n\t<General>\n";
    if (!spec.strMacroID.empty())
        x << "\t\t<MacroID>" << spec.strMacroID << "</MacroID>\n";
    x << "\t\t<MacroName>" << spec.strName << "</MacroName>\n"
      << "\t\t<MacroDesc/>\n"
      << "\t\t<Enable>" << spec.nEnable << "</Enable>\n"
      << "\t\t<RunOnce>" << spec.nRunOnce << "</RunOnce>\n"
      << "\t\t<AutoRun>0</AutoRun>\n\t</General>\n\t<Hotkey>\n"
      << "\t\t<BeginHotkey>" << spec.nHotkeys[0] << "</BeginHotkey>\n"
      << "\t\t<BeginHotkeyMod>" << spec.nHotkeys[1] << "</BeginHotkeyMod>\n"
      << "\t\t<PauseHotkey>" << spec.nHotkeys[2] << "</PauseHotkey>\n"
      << "\t\t<PauseHotkeyMod>" << spec.nHotkeys[3] << "</PauseHotkeyMod>\n"
      << "\t\t<StopHotkey>" << spec.nHotkeys[4] << "</StopHotkey>\n"
      << "\t\t<StopHotkeyMod>" << spec.nHotkeys[5] << "</StopHotkeyMod>\n"
      << "\t</Hotkey>\n\t<Repeat>\n"
      << "\t\t<Number>" << spec.nRepeatNumber << "</Number>\n"
      << "\t\t<Type>" << spec.nRepeatType << "</Type>\n"
      << "\t</Repeat>\n\t<Script>\n\t\t<![CDATA[" << spec.strText << "]]>\n\t</Script>\n</RVScript>\n";
    std::string strTmp = strPath + ".tmp";
    {
        std::ofstream out(strTmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << x.str();
        if (!out)
            return false;
    }
    // The file is written under ".tmp" and then renamed, so a reader sees either the old file or
    // the whole new one.
    return std::rename(strTmp.c_str(), strPath.c_str()) == 0;
}

std::string MakeTempDir(const std::string& strTag)
{
    const char* pszBase = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and not empty, otherwise /tmp. mkdtemp replaces the XXXXXX,
    // and the result ends in "/", or is empty on failure.
    std::string strTemplate = std::string(pszBase && *pszBase ? pszBase : "/tmp") + "/tamberk_" + strTag + "_XXXXXX";
    std::vector<char> buf(strTemplate.begin(), strTemplate.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        return std::string();
    return std::string(buf.data()) + "/";
}

void RemoveTree(const std::string& strPath)
{
    // Only paths that contain "tamberk_" and are at least 8 characters long are removed. The
    // single quotes keep spaces in the path as one shell argument.
    if (strPath.size() < 8 || strPath.find("tamberk_") == std::string::npos)
        return;
    std::string strCmd = "rm -rf '" + strPath + "'";
    if (std::system(strCmd.c_str()) != 0) {
    }
}

// A missing file gives an empty string.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& strPath)
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0;
}

std::string ToGbk(const std::string& strUtf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return strUtf8;
    std::string strIn = strUtf8;
    // The output gets twice the input size plus 16 bytes. If conversion stops early, the text
    // converted up to that point is returned, and when GBK is unavailable the input is returned as
    // it is.
    std::vector<char> out(strIn.size() * 2 + 16);
    char* pIn = &strIn[0];
    size_t nIn = strIn.size();
    char* pOut = out.data();
    size_t nOut = out.size();
    iconv(cd, &pIn, &nIn, &pOut, &nOut);
    iconv_close(cd);
    return std::string(out.data(), out.size() - nOut);
}

}  // namespace tktest
