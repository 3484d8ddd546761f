/*
 * Implements the client registry singleton: each source id maps to one shared CClientHelper, which
 * stays attached as a hotkey observer for as long as it is registered. RegMacroEnv must run before
 * any compile or run that needs the code key. It sets the local path, loads the settings, copies
 * their encryption rows into CClientHelper's shared table and hands the product's row key to the
 * executor. Compiles go through CompileText, which turns errors and warnings into answer entries
 * and writes the cache file on success.
 */
#include "MacroHelper.h"

#include "Compiler.h"
#include "DOVivoze.pb.h"
#include "Debugger.h"
#include "ExecutorMgr.h"
#include "FileHelper.h"
#include "GlobalVarriable.h"
#include "Logger.h"
#include "Macro.h"
#include "PluginMgr.h"

namespace RVServer {

CMacroHelper& CMacroHelper::GetInstance()
{
    // Lives to the end of the process: detached runs may still raise notices.
    static CMacroHelper* s_pInstance = new CMacroHelper();
    return *s_pInstance;
}

void CMacroHelper::AddClient(uint32_t dwSourceID)
{
    boost::unique_lock<boost::shared_mutex> lock(m_mtxClient);
    // A second AddClient with the same id keeps the existing session and does not attach it again.
    if (m_mapClient.find(dwSourceID) != m_mapClient.end())
        return;
    std::shared_ptr<CClientHelper> pClient = std::make_shared<CClientHelper>(dwSourceID);
    // Attached before it is stored, both under the client lock, so no session is ever in the map
    // without also being an observer.
    CHotkeySubject::Attach(pClient.get());
    m_mapClient[dwSourceID] = pClient;
}

void CMacroHelper::DelClient(uint32_t dwSourceID)
{
    boost::unique_lock<boost::shared_mutex> lock(m_mtxClient);
    auto it = m_mapClient.find(dwSourceID);
    if (it == m_mapClient.end())
        return;
    // Detached before the map drops its reference; a caller still holding a pointer from GetClient
    // keeps the session alive after this.
    CHotkeySubject::Detach(it->second.get());
    m_mapClient.erase(it);
}

std::shared_ptr<CClientHelper> CMacroHelper::GetClient(uint32_t dwSourceID)
{
    boost::shared_lock<boost::shared_mutex> lock(m_mtxClient);
    auto it = m_mapClient.find(dwSourceID);
    // Returns a copy of the shared pointer, so the session stays valid for the caller even if
    // DelClient runs meanwhile; the pointer is empty when the id is unknown.
    return it == m_mapClient.end() ? std::shared_ptr<CClientHelper>() : it->second;
}

size_t CMacroHelper::ClientCount()
{
    boost::shared_lock<boost::shared_mutex> lock(m_mtxClient);
    return m_mapClient.size();
}

void CMacroHelper::StopAllMacro(int iIncludeFormixThreads)
{
    VelmarLua::CExecutorMgr::StopAllMacro(iIncludeFormixThreads);
}

int CMacroHelper::RowOfProduct(int nProductID)
{
    // E.g. PRODUCT_ID_PELNOR gives the RVN row; a product not listed gives -1, and RegMacroEnv
    // then returns false.
    switch (nProductID) {
    case RVClient::PRODUCT_ID_RAVLIN:
    case RVClient::PRODUCT_ID_KELDERIN:
        return RVClient::ENCRYPT_MACRO_TYPE_RVE;
    case RVClient::PRODUCT_ID_PELNOR:
    case RVClient::PRODUCT_ID_HALVEXA:
    case RVClient::PRODUCT_ID_VALPINE:
        return RVClient::ENCRYPT_MACRO_TYPE_RVN;
    case RVClient::PRODUCT_ID_TISKAR:
        return RVClient::ENCRYPT_MACRO_TYPE_TKE;
    case RVClient::PRODUCT_ID_SORNIK:
        return RVClient::ENCRYPT_MACRO_TYPE_SNE;
    default:
        return -1;
    }
}

bool CMacroHelper::RegMacroEnv()
{
    g_strLocalPath = VoveDer::CFileHelper::GetExePathName();
    VelmarLua::CPluginMgr::GetInstance().InitPluginFilePath();
    RVLOG_DEBUG("Runner FilePath: %s", g_strLocalPath.c_str());

    std::vector<std::string> vecProblems;
    // Load reports problems as text and goes on; each one is logged and that setting is skipped.
    m_settings.Load(g_strLocalPath, vecProblems);
    for (const std::string& strProblem : vecProblems)
        RVLOG_ERROR("setting ignored: %s", strProblem.c_str());
    // Overwrites the shared table with all ENCRYPT_ROW_COUNT rows whatever the product, which is
    // the size OnMakeEncryptMacro bounds its type against.
    CClientHelper::m_encryptMacroTable.assign(m_settings.m_rows,
                                              m_settings.m_rows + CEngineSettings::ENCRYPT_ROW_COUNT);

    int nRow = RowOfProduct(CGlobalVarriable::m_eProductID);
    // The path, plug-in folder and table are already set when this returns false.
    if (nRow < 0)
        return false;
    // Published with an atomic store because executor threads read it.
    VelmarLua::CExecutorMgr::m_codeEncryptKey.store(CClientHelper::m_encryptMacroTable[nRow].m_nCodeKey);
    return true;
}

int CMacroHelper::CompileText(const std::shared_ptr<VelmarLua::CMacroText>& pText, RVProto::_CompileMacro_A& ans)
{
    VelmarLua::CCompiler compiler;
    compiler.SetMacroText(pText);
    // Compiled with key 0; any non-zero result is reported as 23, with diagnostics taken from both
    // lists.
    if (compiler.Compile(0) != 0) {
        // Errors come first, then warnings, each as one compile_result entry holding its line,
        // position in the line, file and message.
        for (const std::list<VelmarLua::CCompiler::SCompileError>* pList :
             {&compiler.GetListCompileError(), &compiler.GetListCompileWarning()}) {
            for (const VelmarLua::CCompiler::SCompileError& error : *pList) {
                RVProto::_CompileResult* pResult = ans.add_compile_result();
                pResult->set_line_num(error.m_nLineNum);
                pResult->set_chars_in_line(error.m_nCharsInLine);
                pResult->set_file_macro(error.m_strFileMacro);
                pResult->set_error_message(error.m_strErrorMessage);
            }
        }
        return 23;
    }
    std::shared_ptr<VelmarLua::CMacroCode> pCode = compiler.GetMacroCode();
    // A successful compile that yields no code writes no cache file but still returns 0.
    if (pCode)
        pCode->WriteFile(pText->GetCacheFilePath());
    return 0;
}

int CMacroHelper::CompileMacro(const RVProto::_CompileMacro_R& req, RVProto::_CompileMacro_A& ans)
{
    std::shared_ptr<VelmarLua::CMacroText> pText = std::make_shared<VelmarLua::CMacroText>();
    // A ReadFile result of 0 counts as failure, and the answer then carries no diagnostics.
    if (pText->ReadFile(req.file_macro()) == 0)
        return 23;
    return CompileText(pText, ans);
}

void CMacroHelper::AttachBreakpoints(const std::shared_ptr<VelmarLua::CMacroCode>& pCode,
                                     const std::shared_ptr<CBreakpointData>& pBreakpoints)
{
    // The debugger reads its data without a lock and never expects it to
    // change, so each debug run gets the set as it is now, in an object of
    // its own.
    std::shared_ptr<VelmarLua::CMacroCodeDebug> pDebugCode = std::dynamic_pointer_cast<VelmarLua::CMacroCodeDebug>(pCode);
    if (pDebugCode && pBreakpoints)
        pDebugCode->m_pDebuggerData = std::make_shared<VelmarLua::SDebuggerData>(*pBreakpoints->Get());
}

}  // namespace RVServer
