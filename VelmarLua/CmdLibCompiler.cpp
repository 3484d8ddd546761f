// The command-library compiler: its compile around the shared passes and its
// four virtual operations.

#include "CmdLibCompiler.h"

#include <google/protobuf/stubs/logging.h>

#include "CompilerFrontEnd.h"
#include "CompilerImportState.h"
#include "CompilerTreeNode.h"
#include "ImportPath.h"
#include "Logger.h"
#include "Macro.h"

namespace VelmarLua {

namespace {

// Protocol-buffer messages would reach the capture and fail the compile: a
// damaged cache file must stay silent.
class CSilentProtobufLog
{
public:
    // Clearing the handler discards protobuf log output while this object lives, and the
    // destructor puts the previous handler back. Copies are deleted so the restore happens exactly
    // once.
    CSilentProtobufLog()
        : m_pOld(google::protobuf::SetLogHandler(nullptr))
    {
    }
    ~CSilentProtobufLog() { google::protobuf::SetLogHandler(m_pOld); }
    CSilentProtobufLog(const CSilentProtobufLog&) = delete;
    CSilentProtobufLog& operator=(const CSilentProtobufLog&) = delete;

private:
    google::protobuf::LogHandler* m_pOld;
};

} // namespace

CCmdLibCompiler::CCmdLibCompiler()
{
    m_bTrimWhenDestroyed = false;
}

CCmdLibCompiler::~CCmdLibCompiler() = default;

// For library "util" this gives "<util." followed by CMD_LIB_TEXT_EXT_NAME and ">: ".
std::string CCmdLibCompiler::MessagePrefix() const
{
    return "<" + m_strName + "." + CMD_LIB_TEXT_EXT_NAME + ">: ";
}

// Resets all per-compile state so one compiler object can compile several libraries in turn. The
// generated table name is written back into lib as well as kept here.
void CCmdLibCompiler::Init(CCmdLibMgr::CCmdLib& lib)
{
    m_nDebugMode = lib.m_nDebugMode;
    m_strName = lib.m_strName;
    lib.m_strTableName = GenerateStdName(m_strName);
    m_strTableName = lib.m_strTableName;
    m_pMapCmdLibCompiledInfo = lib.m_pMapCmdLibCompiledInfo;
    m_nUniqueId = 1;
    m_strScopePrefix.clear();
    m_vecReportTexts.clear();
    m_mapSymbol.clear();
    m_mapStdName.clear();
    ResetImportState();
    m_setDeclaredVariables.clear();
    m_setDeclaredRoutines.clear();
    m_listLoopStack.clear();
    m_listStatement.clear();
    m_setHoistedLocals.clear();
}

// The path must begin with the folder string and its remainder must pass IsImportFileInFolder,
// otherwise 0 is returned without reading. strText is set only when ReadFile returns nonzero.
int CCmdLibCompiler::LoadCommandLibText(std::string strPath, std::string& strText)
{
    // Only a file inside the engine folder is read for an import.
    const std::string& strFolder = m_pImportState->m_pCmdLibMgr->GetFolder();
    if (strPath.compare(0, strFolder.size(), strFolder) != 0 ||
        !IsImportFileInFolder(strFolder, strPath.substr(strFolder.size())))
        return 0;
    CMacroText text;
    int nResult = text.ReadFile(strPath);
    if (nResult != 0)
        strText = text.m_strScript;
    return nResult;
}

int CCmdLibCompiler::CompileCmdLib(CCmdLibMgr::CCmdLib& lib)
{
    // The lock and the silenced log both cover the whole compile, including the cache check that
    // parses the cache file.
    std::lock_guard<std::recursive_mutex> lock(GetCompileMutex());
    CSilentProtobufLog silentLog;

    Init(lib);

    m_errMgr.SetBaseInfo(lib.m_strTableName);
    if (m_errMgr.OpenErrFile() == nullptr)
    {
        RVLOG_ERROR("CompileCommandLib---->Redirect the stderr to tmpfile failed!");
        ReportCompileError(0, CE_UNKNOWN, 33, 0);
        return CR_ERROR_FILE_FAILED;
    }

    std::string strText;
    void* pRoot = nullptr;
    int nRefused = CR_SUCCESS;
    // A load failure is reported as an error, so the result below becomes a compile error rather
    // than a NUL refusal.
    bool bLoaded = LoadCommandLibText(lib.m_strPath, strText) != 0;
    if (!bLoaded)
        ReportCompileError(0, CE_CMD_LIB_LOAD_FAILED, lib.m_strPath, 44);
    else
        nRefused = RefuseNul(strText); // with the lexer's line at the NUL byte, as a script is
    if (bLoaded && nRefused == CR_SUCCESS)
    {
        // A library's text ends with a line feed, as a script's does.
        if (strText.empty() || strText.back() != '\n')
            strText += "\n";
        ParseWithinBound(strText);
        if (m_pSyntaxTreeContext != nullptr)
            pRoot = SyntaxTreeRoot(m_pSyntaxTreeContext);

        // IsCurCommandLibUpToDate compares the cache against the declared routines and symbol map
        // this step fills, so the cache check must come after it.
        GenerateSymbolList(pRoot);
        // The cache is consulted only while no error output has been captured.
        if (!m_errMgr.HasOutput())
            IsCurCommandLibUpToDate(lib);
        AddDefaultPlugins();
        GenerateCodeBlock(pRoot, 0);
        FillFunctionListInfo(lib);
        ReadUsedPluginTexts();
    }

    // Errors of the libraries this one imports come first, then its own.
    if (lib.m_pListCompileError != nullptr)
        lib.m_pListCompileError->splice(lib.m_pListCompileError->end(), m_listCompileError);

    int nResult = CR_SUCCESS;
    // Captured errors take precedence over a NUL refusal code.
    if (m_errMgr.HasOutput())
    {
        nResult = CR_COMPILE_ERRORS;
        std::list<SCompileError> listHarvest;
        HarvestCompileErrors(m_strName, MessagePrefix(), listHarvest);
        if (lib.m_pListCompileError != nullptr)
            lib.m_pListCompileError->splice(lib.m_pListCompileError->end(), listHarvest);
    }
    if (nResult == CR_SUCCESS)
        nResult = nRefused;

    // The syntax tree is freed on every path before an early return.
    if (m_pSyntaxTreeContext != nullptr)
    {
        CleanupSyntaxTree(m_pSyntaxTreeContext);
        m_pSyntaxTreeContext = nullptr;
    }
    if (nResult != CR_SUCCESS)
        return nResult;
    // Lua code is generated only for a library that compiled without errors.
    return GenerateCommandLibLuaCode(lib);
}

int CCmdLibCompiler::IsNeedGenerateCodeBlock()
{
    // Returns 1 only inside a scope, where the prefix is non-empty.
    return m_strScopePrefix.empty() ? 0 : 1;
}

void CCmdLibCompiler::ReplaceFileSymbol(std::string& strText)
{
    // Only the first "__FILE__" is replaced, by the library name.
    size_t nPos = strText.find("__FILE__");
    if (nPos != std::string::npos)
        strText.replace(nPos, 8, m_strName);
}

void CCmdLibCompiler::GenerateGlobalDimStatement(void* pNode, std::string& strName)
{
    strName = GenerateStdName(strName);
    InsertStatement("local " + strName, pNode != nullptr ? TreeNode::Line(pNode) : 0);
}

std::string CCmdLibCompiler::GetStdFunNameInLua(std::string strName)
{
    return m_strTableName + "." + GenerateStdName(strName);
}

} // namespace VelmarLua
