/*
 * Decides whether an import name taken from script text may be read from the engine folder, and
 * gives files an identity so two spellings of one path compare equal. The folder check first
 * rejects by text: absolute names, backslashes, zero bytes and ".." parts. It then resolves both
 * the folder and the file with realpath. The file's real path must start with the folder's real
 * path plus a slash, and it must name a regular file. An identity is a device and inode pair from
 * stat.
 */
#include "ImportPath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace VelmarLua {

namespace {

bool HasParentPart(const std::string& strFile)
{
    size_t nStart = 0;
    while (true)
    {
        // Splits on '/', so "a/../b" yields the parts a, .., b and is refused, while "a..b" is a
        // single part and passes.
        size_t nEnd = strFile.find('/', nStart);
        std::string strPart = strFile.substr(nStart, nEnd == std::string::npos ? std::string::npos : nEnd - nStart);
        if (strPart == "..")
            return true;
        if (nEnd == std::string::npos)
            return false;
        nStart = nEnd + 1;
    }
}

std::string RealPath(const std::string& strPath)
{
    // realpath with a null buffer allocates its result, which free releases; a path that reaches
    // no file gives an empty string.
    std::unique_ptr<char, decltype(&free)> p(realpath(strPath.c_str(), nullptr), &free);
    return p ? std::string(p.get()) : std::string();
}

} // namespace

bool IsImportFileInFolder(const std::string& strFolder, const std::string& strFile)
{
    if (strFile.empty() || strFolder.empty() || strFile[0] == '/')
        return false;
    if (strFile.find('\\') != std::string::npos || strFile.find('\0') != std::string::npos)
        return false;
    if (HasParentPart(strFile))
        return false;

    std::string strRealFolder = RealPath(strFolder);
    std::string strRealFile = RealPath(strFolder + (strFolder.back() == '/' ? "" : "/") + strFile);
    if (strRealFolder.empty() || strRealFile.empty())
        return false;
    // The trailing slash keeps a folder "/x/lib" from accepting a file under "/x/library".
    if (strRealFolder.back() != '/')
        strRealFolder += "/";
    if (strRealFile.compare(0, strRealFolder.size(), strRealFolder) != 0)
        return false;

    struct stat st;
    return stat(strRealFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SImportFile ImportFileOf(const std::string& strPath)
{
    SImportFile file;
    struct stat st;
    if (stat(strPath.c_str(), &st) == 0)
    {
        file.m_nDevice = static_cast<unsigned long long>(st.st_dev);
        file.m_nInode = static_cast<unsigned long long>(st.st_ino);
        file.m_bKnown = true;
    }
    return file;
}

bool IsSameImportFile(const SImportFile& a, const SImportFile& b)
{
    return a.m_bKnown && b.m_bKnown && a.m_nDevice == b.m_nDevice && a.m_nInode == b.m_nInode;
}

} // namespace VelmarLua
