// rvcompile [--debug] [--key HEX] [--dir DIR] [--out FILE] SCRIPT
// Compiles the text of SCRIPT and lists the result on standard output.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "CheckedIo.h"
#include "CompileListing.h"
#include "Macro.h"

namespace {

// Usage errors exit with 2, which keeps them apart from 1 for a failed compile.
int Usage()
{
    std::cerr << "usage: rvcompile [--debug] [--key HEX] [--dir DIR] [--out FILE] SCRIPT\n";
    return 2;
}

// Takes an optional 0x prefix followed by 1 to 16 hex digits, so the value always fits 64 bits:
// "0x1F" gives 31. A bare "0x" is refused, because the prefix is only stripped when digits follow
// it.
bool ParseKey(const std::string& strText, uint64_t& nKey)
{
    std::string s = strText;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s = s.substr(2);
    if (s.empty() || s.size() > 16 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    nKey = std::strtoull(s.c_str(), nullptr, 16);
    return true;
}

// The script file's text: the script section of an XML script file, or the
// file's bytes as they are.
bool ReadScript(const std::string& strPath, std::string& strScript)
{
    // The file is opened in binary mode, so its bytes reach the compiler unchanged.
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buf;
    buf << in.rdbuf();
    strScript = buf.str();
    // A file containing "<RVScript" is read a second time through CMacroText. If that read does
    // not return 1, the raw bytes are kept.
    if (strScript.find("<RVScript") != std::string::npos)
    {
        VelmarLua::CMacroText text;
        if (text.ReadFile(strPath) == 1)
            strScript = text.m_strScript;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool bDebug = false;
    uint64_t nKey = 0;
    std::string strDir, strOut, strScriptPath;
    // An option that needs a value but is the last argument falls through to the dash check and
    // gives the usage message. A second script path also gives the usage message.
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--debug")
            bDebug = true;
        else if (arg == "--key" && i + 1 < argc)
        {
            if (!ParseKey(argv[++i], nKey))
                return Usage();
        }
        else if (arg == "--dir" && i + 1 < argc)
            strDir = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            strOut = argv[++i];
        else if (!arg.empty() && arg[0] == '-')
            return Usage();
        else if (strScriptPath.empty())
            strScriptPath = arg;
        else
            return Usage();
    }
    if (strScriptPath.empty())
        return Usage();

    std::string strScript;
    if (!ReadScript(strScriptPath, strScript))
    {
        std::cerr << "rvcompile: cannot read " << strScriptPath << ": " << std::strerror(errno) << "\n";
        return 2;
    }

    std::string strTempDir;
    if (strDir.empty())
    {
        char szTemplate[] = "/tmp/rvcompile.XXXXXX";
        if (mkdtemp(szTemplate) == nullptr)
        {
            std::cerr << "rvcompile: cannot make a temporary folder\n";
            return 2;
        }
        strTempDir = strDir = szTemplate;
    }
    // strDir is never empty here, because an empty --dir takes the temporary-folder branch.
    if (strDir.back() != '/')
        strDir += "/";
    g_strLocalPath = strDir;

    // The compiler prints each error on standard output as well; keep the
    // listing to the lines below.
    VoveDer::FlushStream(stdout);
    // Descriptor 1 is swapped for /dev/null for the length of the compile. The flush before the
    // swap sends buffered text to the real output, and the flush after it sends the compiler's
    // text to /dev/null. If dup or open fails, the compile runs with standard output unchanged.
    int nSavedOut = dup(STDOUT_FILENO);
    int nNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nSavedOut >= 0 && nNull >= 0)
        dup2(nNull, STDOUT_FILENO);
    VelmarLua::SCompileListing listing = VelmarLua::CompileScriptText(strScript, bDebug, nKey);
    VoveDer::FlushStream(stdout);
    if (nSavedOut >= 0)
    {
        dup2(nSavedOut, STDOUT_FILENO);
        close(nSavedOut);
    }
    if (nNull >= 0)
        close(nNull);

    std::cout << VelmarLua::FormatListing(listing);
    std::cout.flush();

    // Exit codes are 0 for success, 1 for a failed compile, and 2 when --out cannot be written.
    // --out is only attempted when code exists.
    int nExit = listing.m_nResult == VelmarLua::CCompiler::CR_SUCCESS ? 0 : 1;
    if (!strOut.empty() && listing.m_pCode)
    {
        if (listing.m_pCode->WriteFile(strOut) != 1)
        {
            std::cerr << "rvcompile: cannot write " << strOut << "\n";
            nExit = 2;
        }
    }
    // rmdir only removes the temporary folder if the compile left it empty.
    if (!strTempDir.empty())
        rmdir(strTempDir.c_str());
    return nExit;
}
