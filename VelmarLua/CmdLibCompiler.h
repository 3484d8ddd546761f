#pragma once

#include <ctime>
#include <string>

#include "CmdLibMgr.h"
#include "Compiler.h"

namespace VelmarLua {

extern const char* const CMD_DESC_PROPERTY_NAME;
extern const char* const CMD_TRAN_TEMP_PROPERTY_NAME;

// Compiles one command library for its manager: the routines become members
// of one global Lua table named after the library, its top-level Dims locals
// of the library chunk, and only Dim, Sub and Function count at top level.
class CCmdLibCompiler final : public CCompiler
{
public:
    CCmdLibCompiler();
    ~CCmdLibCompiler();

    void Init(CCmdLibMgr::CCmdLib& lib);
    // Nonzero when the library's script file was read.
    int LoadCommandLibText(std::string strPath, std::string& strText);
    int CompileCmdLib(CCmdLibMgr::CCmdLib& lib);

    // Description file.
    void FillFunctionListInfo(CCmdLibMgr::CCmdLib& lib);
    // The description file is read, checked and written at one path: the
    // library's own path with the extension "info".
    std::string GenerateCmdLibInfoFilePath(const CCmdLibMgr::CCmdLib& lib);

    // Cache file and freshness check.
    std::string GenerateOutPutFilePath(std::string strName);
    static time_t GetFileLastWriteTime(std::string strPath);
    int IsSubCommandLibUpToDate();
    int IsCurCommandLibUpToDate(CCmdLibMgr::CCmdLib& lib);
    // Stores the info under the library's NAME unless one is there; false
    // when the stored one is of another file (another library of that NAME).
    bool InsertGlobalLuaCodeList(CCmdLibMgr::CCmdLib& lib, SCmdLibCompiledInfo& info);

    // Library chunk.
    int GenerateCommandLibLuaCode(CCmdLibMgr::CCmdLib& lib);
    // Error 928 for a library whose NAME another file holds in the compile.
    void AddLibNameConflictError(CCmdLibMgr::CCmdLib& lib);

protected:
    int IsNeedGenerateCodeBlock() override;
    void ReplaceFileSymbol(std::string& strText) override;
    void GenerateGlobalDimStatement(void* pNode, std::string& strName) override;
    std::string GetStdFunNameInLua(std::string strName) override;

private:
    std::string AssembleLibraryChunk(const CCmdLibMgr::CCmdLib& lib, std::vector<uint32_t>& vecLineTable);
    void AddLibLoadError(CCmdLibMgr::CCmdLib& lib, const std::string& strMessage,
                         const std::vector<uint32_t>& vecLineTable);
    std::string MessagePrefix() const;

    std::string m_strName;
    std::string m_strTableName;
};

} // namespace VelmarLua
