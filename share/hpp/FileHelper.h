// Small path helpers; paths are byte strings with "/" as separator.
#ifndef VOVEDER_FILEHELPER_H
#define VOVEDER_FILEHELPER_H

#include "ExePath.h"

#include <unistd.h>

#include <string>

namespace VoveDer {

// Splits "/"-separated paths with rfind, all as static templates over a string type that defaults
// to std::string. GetExePathName combines the executable path from GetExecutablePath with
// GetPathName, GetBaseName builds on GetFileName, and ReplaceExtName builds on EraseExtName.
// GetExtName and EraseExtName search the whole path for the dot, so a dot in a folder name counts;
// GetBaseName looks only inside the file name. PathFileExists asks access() with F_OK and returns
// 1 or 0.
class CFileHelper
{
    // Keeps the string type out of deduction, so literals give std::string.
    template <typename T>
    struct Same
    {
        typedef T type;
    };

public:
    template <typename TString = std::string>
    static TString GetExeFilePath()
    {
        return TString(GetExecutablePath());
    }

    template <typename TString = std::string>
    static TString GetPathName(typename Same<TString>::type strPath)
    {
        typename TString::size_type nPos = strPath.rfind('/');
        if (nPos == TString::npos)
            return strPath;
        // Keeps the trailing slash, so "/usr/bin/tool" gives "/usr/bin/"; a path with no slash
        // comes back whole.
        return strPath.substr(0, nPos + 1);
    }

    template <typename TString = std::string>
    static TString GetExePathName()
    {
        return GetPathName<TString>(GetExeFilePath<TString>());
    }

    template <typename TString = std::string>
    static TString GetFileName(typename Same<TString>::type strPath)
    {
        typename TString::size_type nPos = strPath.rfind('/');
        if (nPos == TString::npos)
            return strPath;
        // A path ending in "/" gives an empty name.
        return strPath.substr(nPos + 1);
    }

    // Name after the last "/" and before the last "." that follows it.
    template <typename TString = std::string>
    static TString GetBaseName(typename Same<TString>::type strPath)
    {
        TString strName = GetFileName<TString>(strPath);
        typename TString::size_type nDot = strName.rfind('.');
        if (nDot == TString::npos)
            return strName;
        return strName.substr(0, nDot);
    }

    // Text after the last "." of the whole path; empty when there is none.
    template <typename TString = std::string>
    static TString GetExtName(typename Same<TString>::type strPath)
    {
        // Because the dot is sought across the whole path, "a.b/c" gives "b/c".
        typename TString::size_type nDot = strPath.rfind('.');
        if (nDot == TString::npos)
            return TString();
        return strPath.substr(nDot + 1);
    }

    template <typename TString = std::string>
    static TString EraseExtName(typename Same<TString>::type strPath)
    {
        typename TString::size_type nDot = strPath.rfind('.');
        if (nDot == TString::npos)
            return strPath;
        return strPath.substr(0, nDot);
    }

    template <typename TString = std::string>
    static TString ReplaceExtName(typename Same<TString>::type strPath,
                                  typename Same<TString>::type strExt)
    {
        // The dot is added even for an empty strExt, so "name" with "" gives "name.".
        TString strResult = EraseExtName<TString>(strPath);
        strResult += '.';
        strResult += strExt;
        return strResult;
    }

    template <typename TString = std::string>
    static int PathFileExists(typename Same<TString>::type strPath)
    {
        // access follows symbolic links, so a dangling link reports 0.
        return access(strPath.c_str(), F_OK) == 0 ? 1 : 0;
    }
};

}  // namespace VoveDer

#endif
