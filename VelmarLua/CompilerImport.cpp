// Imports of the script compiler. This form loads no plug-in and compiles no
// command library: Import statements add nothing, and a reference through a
// plug-in or library name reports that it is not loaded.

#include "Compiler.h"
#include "CompilerTreeNode.h"

namespace VelmarLua {

std::map<std::string, bool, CaseInsensitiveCompare> CCompiler::m_mapCurCompilingCmdLibs;

struct CCompiler::SImportState
{
};

void CCompiler::SImportStateDeleter::operator()(SImportState* p) const
{
    delete p;
}

void CCompiler::InitImportState()
{
    m_pImportState.reset(new SImportState);
}

void CCompiler::ResetImportState()
{
}

void CCompiler::AddDefaultPlugins()
{
}

void CCompiler::ProcessImport(void*)
{
}

void CCompiler::ReadUsedPluginTexts()
{
}

std::string CCompiler::GenerateUsedPluginLuaCode()
{
    return std::string();
}

bool CCompiler::ResolvePluginCommand(const std::string& strKey, void*, uint32_t nLine, std::string& strText,
                                     uint32_t&)
{
    ReportCompileError(nLine, CE_PLUGIN_CALL_ERROR, 0, 1803);
    strText = strKey;
    return false;
}

bool CCompiler::ResolveCmdLibFunction(const std::string& strKey, void*, uint32_t nLine, std::string& strText,
                                      uint32_t&)
{
    ReportCompileError(nLine, CE_CMD_LIB_CALL_ERROR, 0, 1849);
    strText = strKey;
    return false;
}

} // namespace VelmarLua
