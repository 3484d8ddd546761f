// Imports of a compile: Lua plug-ins through the plug-in manager, command
// libraries compiled at once through the command-library manager, the
// default plug-ins, and the plug-in text that the chunk carries.

#include <strings.h>

#include <fstream>
#include <sstream>

#include "CmdLibMgr.h"
#include "CompilerImportState.h"
#include "CompilerTreeNode.h"
#include "FileHelper.h"
#include "Logger.h"
#include "PluginMgr.h"
#include "CaseInsensitiveCompare.h"

namespace VelmarLua {

namespace {

const char g_defaultPlugins[3][64] = {"File.lua", "Thread.lua", "DateTime.lua"};

} // namespace

// Static, so shared by every compiler: the keys of command libraries whose nested compile is in
// progress, used to spot circular imports.
std::map<std::string, bool, CaseInsensitiveCompare> CCompiler::m_mapCurCompilingCmdLibs;

void CCompiler::SImportStateDeleter::operator()(SImportState* p) const
{
    delete p;
}

// Must run before the other import methods, since they dereference m_pImportState and its
// command-library manager.
void CCompiler::InitImportState()
{
    m_pImportState.reset(new SImportState);
    m_pImportState->m_pluginMgr.InitPluginFilePath();
    m_pImportState->m_pCmdLibMgr.reset(new CCmdLibMgr);
    m_pImportState->m_pCmdLibMgr->InitCmdLibFilePath();
}

// Clears what one compile gathered, keeping both manager objects for the next compile.
void CCompiler::ResetImportState()
{
    m_pImportState->m_setUsedPlugins.clear();
    m_pImportState->m_mapFirstUseLine.clear();
    m_pImportState->m_mapPluginText.clear();
    m_pImportState->m_pluginMgr.ClearPlugin();
    m_pImportState->m_pCmdLibMgr->Clear();
}

void CCompiler::AddDefaultPlugins()
{
    for (const char* pName : g_defaultPlugins)
        ProcessLuaFileImport(pName, 0, 0);
}

void CCompiler::ProcessImport(void* pNode)
{
    if (pNode == nullptr)
        return;
    // The node's text keeps its quotes, so the first and last characters are dropped: a literal
    // "Thread.lua" gives Thread.lua.
    std::string strFile = GetTreeNodeString(pNode);
    if (!strFile.empty())
        strFile.erase(0, 1);
    if (!strFile.empty())
        strFile.erase(strFile.size() - 1);
    std::string strExt = VoveDer::CFileHelper::GetExtName(strFile);
    uint32_t nLine = TreeNode::Line(pNode);
    // Extensions compare case-insensitively; a file of any other extension is ignored without an
    // error.
    if (strcasecmp(strExt.c_str(), LUA_PLUGIN_EXT_NAME) == 0)
        ProcessLuaFileImport(strFile, nLine, 1);
    else if (strcasecmp(strExt.c_str(), DLL_PLUGIN_EXT_NAME) == 0)
        ProcessDllFileImport(strFile, nLine, 1);
    else if (strcasecmp(strExt.c_str(), CMD_LIB_TEXT_EXT_NAME) == 0)
        ProcessCmdLibFileImport(strFile, nLine);
}

void CCompiler::ProcessPluginImport(const std::string& strFile, uint32_t nLine, int nReport, bool bLua)
{
    CPluginMgr::StatusList listStatus;
    std::shared_ptr<CPluginMgr::CPlugin> pPlugin = m_pImportState->m_pluginMgr.AddPlugin(strFile, &listStatus);
    if (pPlugin)
    {
        RVLOG_DEBUG(bLua ? "Process Plugin Lua %s, FileName = %s" : "Process Plugin Dll %s, FileName = %s",
                    pPlugin->m_strName.c_str(), pPlugin->m_strPath.c_str());
        SYMBOL_TYPE eKind = GetSymbolType(UpperCase(pPlugin->m_strName));
        // A plug-in already registered under its name makes a repeated import a no-op; a name held
        // by another kind of symbol is a duplicate.
        if (eKind == ST_PLUGIN)
            return;
        if (eKind != ST_NONE)
        {
            if (nReport != 0)
                ReportCompileError(nLine, CE_DUPLICATE_NAME, pPlugin->m_strName, bLua ? 1088 : 1137);
            return;
        }
        InsertSymbolList(nullptr, pPlugin->m_strName, "", ST_PLUGIN, 0);
        return;
    }
    if (nReport == 0)
        return;
    for (const auto& status : listStatus)
    {
        if (bLua && status.first == CPluginMgr::RSC_FILE_NOT_OPENED)
            ReportCompileError(nLine, CE_FILE_NOT_FOUND, status.second, 1058);
        else if (bLua && status.first == CPluginMgr::RSC_LOAD_FAILED)
            ReportCompileError(0, CE_EXTERNAL_ERROR, status.second, 1062);
        else if (!bLua && status.first == CPluginMgr::RSC_DLL_NOT_LOADED)
            ReportCompileError(0, CE_DLL_PLUGIN_LOAD_FAILED, status.second, 1111);
    }
}

void CCompiler::ProcessLuaFileImport(std::string strFile, unsigned int nLine, int nReport)
{
    ProcessPluginImport(strFile, nLine, nReport, true);
}

void CCompiler::ProcessDllFileImport(std::string strFile, unsigned int nLine, int nReport)
{
    ProcessPluginImport(strFile, nLine, nReport, false);
}

void CCompiler::ProcessCmdLibFileImport(std::string strFile, unsigned int nLine)
{
    std::string strKey = GenerateStdName(VoveDer::CFileHelper::GetBaseName(strFile));
    // Keys come from GenerateStdName of the base name, so a library already on the current nesting
    // path is a circular import.
    if (m_mapCurCompilingCmdLibs.find(strKey) != m_mapCurCompilingCmdLibs.end())
    {
        // The library imports itself, directly or through others.
        ReportCompileError(nLine, CE_CMD_LIB_CIRCULAR_IMPORT, 894, 0);
        return;
    }
    // The key stays marked only while AddCmdLib compiles the library and its own imports, so
    // importing the same library twice in sequence is not taken as a cycle.
    m_mapCurCompilingCmdLibs[strKey] = true;
    CCmdLibMgr::CCmdLib* pLib = m_pImportState->m_pCmdLibMgr->AddCmdLib(
        strFile, m_nDebugMode, &m_listCompileWarning, &m_listCompileError, m_pMapCmdLibCompiledInfo);
    m_mapCurCompilingCmdLibs.erase(strKey);
    m_errMgr.OpenErrFile();

    if (pLib == nullptr)
    {
        ReportCompileError(nLine, CE_CMD_LIB_REFERENCE_FAILED, strFile, 910);
        return;
    }
    RVLOG_DEBUG("Process CmdLib %s, FileName = %s", pLib->m_strName.c_str(), pLib->m_strPath.c_str());
    SYMBOL_TYPE eKind = GetSymbolType(UpperCase(pLib->m_strName));
    // A repeated import of a registered library is a no-op.
    if (eKind == ST_CMD_LIB)
        return;
    if (eKind != ST_NONE)
    {
        ReportCompileError(nLine, CE_DUPLICATE_NAME, pLib->m_strName, 928);
        return;
    }
    InsertSymbolList(nullptr, pLib->m_strName, "", ST_CMD_LIB, 0);
}

void CCompiler::ReadUsedPluginTexts()
{
    // Runs once translation is done: each plug-in called during the compile is read whole into
    // m_mapPluginText, and one whose file cannot be opened is reported at the line of its first
    // call.
    for (const auto& pPlugin : m_pImportState->m_setUsedPlugins)
    {
        std::ifstream in(pPlugin->m_strPath, std::ios::binary);
        if (!in)
        {
            // The file went after its import: a chunk without it would fail only at run time.
            auto itLine = m_pImportState->m_mapFirstUseLine.find(pPlugin.get());
            uint32_t nLine = itLine != m_pImportState->m_mapFirstUseLine.end() ? itLine->second : 0;
            ReportCompileError(nLine, CE_FILE_NOT_FOUND, pPlugin->m_strPath, 1058);
            continue;
        }
        std::ostringstream buf;
        buf << in.rdbuf();
        m_pImportState->m_mapPluginText[pPlugin.get()] = buf.str();
    }
}

// Each used plug-in's text fills a fresh global RVPlugin, which is then bound to the plug-in's
// name: for a plug-in named File, "RVPlugin={}", its text, then "File=RVPlugin RVPlugin=null".
std::string CCompiler::GenerateUsedPluginLuaCode()
{
    std::string strOut;
    for (const auto& pPlugin : m_pImportState->m_setUsedPlugins)
    {
        auto itText = m_pImportState->m_mapPluginText.find(pPlugin.get());
        std::string strText;
        if (itText != m_pImportState->m_mapPluginText.end())
        {
            strText = itText->second;
        }
        else
        {
            // A plug-in whose text was not read beforehand is read now; an unreadable file
            // contributes empty text.
            std::ifstream in(pPlugin->m_strPath, std::ios::binary);
            std::ostringstream buf;
            if (in)
                buf << in.rdbuf();
            strText = buf.str();
        }
        strOut += "RVPlugin={}\n";
        strOut += strText;
        strOut += "\n";
        strOut += pPlugin->m_strName + "=RVPlugin RVPlugin=null\n";
    }
    return strOut;
}

bool CCompiler::ResolvePluginCommand(const std::string& strKey, void* pMemberNode, uint32_t nLine,
                                     std::string& strText, uint32_t& nRange)
{
    // On each failure strText is set to the name the caller emits instead, and false is returned
    // after the report.
    std::shared_ptr<CPluginMgr::CPlugin> pPlugin = m_pImportState->m_pluginMgr.FindPlugin(strKey);
    if (!pPlugin)
    {
        ReportCompileError(nLine, CE_PLUGIN_CALL_ERROR, 0, 1803);
        strText = strKey;
        return false;
    }
    std::string strMember = GetTreeNodeString(pMemberNode);
    auto itCmd = pPlugin->m_mapCmd.find(strMember);
    if (itCmd == pPlugin->m_mapCmd.end())
    {
        ReportCompileError(nLine, CE_PLUGIN_FUNCTION_NOT_FOUND, strMember, 1773);
        strText = pPlugin->m_strName;
        return false;
    }
    // insert succeeds only for the first call into a plug-in, so m_mapFirstUseLine keeps that
    // first line.
    if (m_pImportState->m_setUsedPlugins.insert(pPlugin).second)
        m_pImportState->m_mapFirstUseLine[pPlugin.get()] = nLine;
    strText = pPlugin->m_strName + "." + itCmd->first;
    // No required and 65535 optional arguments, so the range check accepts 0 to 65535 arguments.
    nRange = 65535u << 16;
    return true;
}

bool CCompiler::ResolveCmdLibFunction(const std::string& strKey, void* pMemberNode, uint32_t nLine,
                                      std::string& strText, uint32_t& nRange)
{
    CCmdLibMgr::CCmdLib* pLib = m_pImportState->m_pCmdLibMgr->FindCmdLib(strKey);
    if (pLib == nullptr)
    {
        ReportCompileError(nLine, CE_CMD_LIB_CALL_ERROR, 0, 1849);
        strText = strKey;
        return false;
    }
    std::string strMember = GetTreeNodeString(pMemberNode);
    auto itFun = pLib->m_mapFunInfo.find(strMember);
    if (itFun == pLib->m_mapFunInfo.end())
    {
        ReportCompileError(nLine, CE_CMD_LIB_FUNCTION_NOT_FOUND, strMember, 1842);
        strText = pLib->m_strName;
        return false;
    }
    // The call goes through the library's table name and its Lua function name; the range has no
    // optional part, so the argument count must equal m_nParamNum's low 16 bits.
    strText = pLib->m_strTableName + "." + itFun->second.m_strLuaFunName;
    nRange = itFun->second.m_nParamNum & 0xFFFF;
    return true;
}

} // namespace VelmarLua
