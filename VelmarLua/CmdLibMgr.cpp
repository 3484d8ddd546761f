#include "CmdLibMgr.h"

#include <strings.h>

#include <memory>

#include "CmdLibCompiler.h"
#include "FileHelper.h"
#include "Macro.h"

namespace VelmarLua {

const char* const CMD_LIB_TEXT_EXT_NAME = "rvl";
const char* const CMD_LIB_BINARY_EXT_NAME = "mbl";
const char* const CMD_LIB_INFO_EXT_NAME = "info";

void CCmdLibMgr::CCmdLib::AddFunInfo(std::string strName, uint32_t nParamNum, std::string strLuaFunName,
                                     std::string strDescription, std::string strTranslateTemplate)
{
    if (m_mapFunInfo.find(strName) != m_mapFunInfo.end())
        return;
    SFunInfo info;
    info.m_nParamNum = nParamNum;
    info.m_strDescription = strDescription;
    info.m_strName = strName;
    info.m_strLuaFunName = strLuaFunName;
    info.m_strTranslateTemplate = strTranslateTemplate;
    m_mapFunInfo.emplace(strName, info);
}

void CCmdLibMgr::InitCmdLibFilePath()
{
    m_strFolder = g_strLocalPath;
}

std::string CCmdLibMgr::GetCmdLibName(const std::string& strFile)
{
    std::string strName = VoveDer::CFileHelper::GetBaseName(strFile);
    for (char& c : strName)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return strName;
}

CCmdLibMgr::CCmdLib* CCmdLibMgr::AddCmdLib(std::string strFile, int nDebugMode,
                                           std::list<CCompiler::SCompileError>* pListWarning,
                                           std::list<CCompiler::SCompileError>* pListError,
                                           CCompiler::CmdLibCompiledInfoMap* pMapCompiledInfo)
{
    std::string strName = GetCmdLibName(strFile);
    std::string strPath = m_strFolder + strFile;
    SImportFile file = ImportFileOf(strPath);
    CCmdLib* pFound = FindCmdLib(strName);
    // The same file again, however its path is spelled, is the library
    // compiled already. Another file of the same NAME is compiled on its own
    // and cannot join the compile, whose map holds the NAME already (928).
    // Paths that differ in case only are one file only where no identity
    // can be read: a file system that tells them apart holds two files.
    bool bIdentities = pFound != nullptr && pFound->m_file.m_bKnown && file.m_bKnown;
    if (pFound != nullptr &&
        (IsSameImportFile(pFound->m_file, file) ||
         (!bIdentities && strcasecmp(pFound->m_strPath.c_str(), strPath.c_str()) == 0)))
        return pFound;

    CCmdLib lib;
    lib.m_nDebugMode = nDebugMode;
    lib.m_nUpToDate = 0;
    lib.m_strPath = strPath;
    lib.m_file = file;
    lib.m_strName = strName;
    lib.m_pListCompileError = pListError;
    lib.m_pListCompileWarning = pListWarning;
    lib.m_pMapCmdLibCompiledInfo = pMapCompiledInfo;

    {
        // Its capture of standard error ends when it goes.
        std::unique_ptr<CCmdLibCompiler> pCompiler(new CCmdLibCompiler);
        if (pCompiler->CompileCmdLib(lib) != CCompiler::CR_SUCCESS)
            return nullptr;
        if (pFound != nullptr)
        {
            pCompiler->AddLibNameConflictError(lib);
            return nullptr;
        }
        m_mapCmdLib.emplace(strName, lib);
    }
    return FindCmdLib(strName);
}

CCmdLibMgr::CCmdLib* CCmdLibMgr::FindCmdLib(std::string strName)
{
    auto it = m_mapCmdLib.find(strName);
    return it == m_mapCmdLib.end() ? nullptr : &it->second;
}

} // namespace VelmarLua
