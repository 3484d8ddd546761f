#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "CaseInsensitiveCompare.h"
#include "Compiler.h"

namespace VelmarLua {

extern const char* const CMD_LIB_TEXT_EXT_NAME;
extern const char* const CMD_LIB_BINARY_EXT_NAME;
extern const char* const CMD_LIB_INFO_EXT_NAME;

// The command libraries that one compile imports: each is compiled on its
// first import and kept, with its routines, for the rest of the compile.
class CCmdLibMgr
{
public:
    // One routine of a library.
    struct SFunInfo
    {
        uint32_t m_nParamNum = 0;
        std::string m_strDescription;
        std::string m_strName;
        std::string m_strLuaFunName;
        std::string m_strTranslateTemplate;
    };

    // One library. The three pointers belong to the importing compile.
    class CCmdLib
    {
    public:
        void AddFunInfo(std::string strName, uint32_t nParamNum, std::string strLuaFunName,
                        std::string strDescription, std::string strTranslateTemplate);

        int m_nDebugMode = 0;
        int m_nUpToDate = 0;
        std::string m_strPath;
        SImportFile m_file; // the file the path reaches
        std::string m_strName;
        std::string m_strDescription;
        std::string m_strTableName;
        std::map<std::string, SFunInfo, CaseInsensitiveCompare> m_mapFunInfo;
        std::list<CCompiler::SCompileError>* m_pListCompileError = nullptr;
        std::list<CCompiler::SCompileError>* m_pListCompileWarning = nullptr;
        CCompiler::CmdLibCompiledInfoMap* m_pMapCmdLibCompiledInfo = nullptr;
    };

    CCmdLibMgr() = default;

    void InitCmdLibFilePath();
    const std::string& GetFolder() const { return m_strFolder; }

    // The library of the file's NAME, compiled now when this manager has not
    // compiled it yet; null when it did not compile.
    CCmdLib* AddCmdLib(std::string strFile, int nDebugMode, std::list<CCompiler::SCompileError>* pListWarning,
                       std::list<CCompiler::SCompileError>* pListError,
                       CCompiler::CmdLibCompiledInfoMap* pMapCompiledInfo);
    CCmdLib* FindCmdLib(std::string strName);

    void Clear() { m_mapCmdLib.clear(); }
    const std::map<std::string, CCmdLib, CaseInsensitiveCompare>& GetCmdLibs() const { return m_mapCmdLib; }

    // The upper-cased base name of a library file.
    static std::string GetCmdLibName(const std::string& strFile);

private:
    std::string m_strFolder;
    std::map<std::string, CCmdLib, CaseInsensitiveCompare> m_mapCmdLib;
};

} // namespace VelmarLua
