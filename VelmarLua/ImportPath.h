#pragma once

#include <string>

namespace VelmarLua {

// An import name comes from script text and names a file relative to the
// engine folder. It is taken only when it is relative, has no backslash and
// no ".." part, and the regular file it names lies inside the folder once
// links are followed. Nothing else is read for an import.
bool IsImportFileInFolder(const std::string& strFolder, const std::string& strFile);

// The file a path reaches, links followed: one file under any spelling of
// its path has one identity.
struct SImportFile
{
    unsigned long long m_nDevice = 0;
    unsigned long long m_nInode = 0;
    bool m_bKnown = false; // false when the path reaches no file
};
SImportFile ImportFileOf(const std::string& strPath);
// True when both reach one file; false when either reaches none.
bool IsSameImportFile(const SImportFile& a, const SImportFile& b);

} // namespace VelmarLua
