/*
 * Keeps one client session's scripts, file stamps, breakpoint sets and started runs, and turns
 * that client's requests into executor manager calls under a run key built from the macro id and
 * the session's source id. AddMacro loads a script file into the table. RunMacro and DebugMacro
 * compile text scripts on demand, with RunMacro first re-reading a changed file. Both record the
 * returned run thread, so a later pause, resume, stop or flip request with a non-zero thread id
 * only reaches runs this session started. The session's maps are guarded by one recursive mutex,
 * which the private helpers expect their callers to hold already.
 */
#include "ClientHelper.h"

#include "Compiler.h"
#include "DOVivoze.pb.h"
#include "ExecutorMgr.h"
#include "GlobalVarriable.h"
#include "Logger.h"
#include "Macro.h"
#include "MacroHelper.h"

#include <sys/stat.h>

namespace RVServer {

namespace {

// Bits of a set-macro request's alter flag. SetMacro changes a field only when its bit is set and
// ignores any other bits.
enum ALTER_FLAG
{
    ALTER_FLAG_ENABLE = 0x01,
    ALTER_FLAG_BEGIN_HOTKEY = 0x04,
    ALTER_FLAG_PAUSE_HOTKEY = 0x08,
    ALTER_FLAG_STOP_HOTKEY = 0x10,
    ALTER_FLAG_RUN_SPEED = 0x40,
};

// Copies the rows of a default-constructed settings object, so the shared table starts with the
// ENCRYPT_ROW_COUNT built-in rows.
std::vector<SEncryptMacro> DefaultEncryptTable()
{
    CEngineSettings defaults;
    return std::vector<SEncryptMacro>(defaults.m_rows, defaults.m_rows + CEngineSettings::ENCRYPT_ROW_COUNT);
}

}  // namespace

// Shared by every session; MakeEncryptMacro reads it by row index.
std::vector<SEncryptMacro> CClientHelper::m_encryptMacroTable = DefaultEncryptTable();

// The lines are copied into an immutable shared snapshot, and later changes go through Replace
// rather than editing it.
CBreakpointData::CBreakpointData(const std::set<uint32_t>& setLines)
    : m_pLines(std::make_shared<const std::set<uint32_t>>(setLines))
{
}

// The new snapshot is built before the lock, so the lock covers only the swap. After the swap,
// pNew holds the old set. The guard is destroyed before pNew, so the old set is released outside
// the lock, and only once no reader still holds a copy.
void CBreakpointData::Replace(const std::set<uint32_t>& setLines)
{
    std::shared_ptr<const std::set<uint32_t>> pNew = std::make_shared<const std::set<uint32_t>>(setLines);
    std::lock_guard<std::mutex> lock(m_mtx);
    m_pLines.swap(pNew);
}

// Returns a copy of the shared pointer, so a caller keeps reading the set it got even if Replace
// publishes a new one meanwhile.
std::shared_ptr<const std::set<uint32_t>> CBreakpointData::Get() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_pLines;
}

// A failed stat leaves the stamp invalid with zero time and size. The time joins seconds and
// nanoseconds: 2 s and 5 ns give 2000000005.
SFileStamp SFileStamp::Of(const std::string& strPath)
{
    SFileStamp stamp;
    struct stat st;
    if (::stat(strPath.c_str(), &st) != 0)
        return stamp;
    stamp.m_bValid = true;
    stamp.m_nMTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    stamp.m_nSize = static_cast<int64_t>(st.st_size);
    return stamp;
}

CClientHelper::CClientHelper(uint32_t dwSourceID)
    : m_dwSourceID(dwSourceID)
{
}

// Source id 12 and macro id abc give abc_12, so the same macro in two sessions gets two run keys.
std::string CClientHelper::GetVmwareKey(const std::string& strMacroID) const
{
    return strMacroID + "_" + std::to_string(m_dwSourceID);
}

// Reads the digits right after the last underscore and stops at the first non-digit: abc_12x gives
// 12, a_b gives 0, and a key with no underscore gives 0.
uint32_t CClientHelper::GetSourceID(const std::string& strRunKey)
{
    std::string::size_type nPos = strRunKey.rfind('_');
    if (nPos == std::string::npos)
        return 0;
    uint32_t nID = 0;
    for (std::string::size_type i = nPos + 1; i < strRunKey.size(); ++i) {
        char c = strRunKey[i];
        if (c < '0' || c > '9')
            break;
        nID = nID * 10u + static_cast<uint32_t>(c - '0');
    }
    return nID;
}

// A dot only counts when it lies in the last path part: /d/a.txt with ext gives /d/a.ext, while
// /d.x/a gives /d.x/a.ext.
std::string CClientHelper::ReplaceFileExt(const std::string& strPath, const std::string& strExt)
{
    std::string::size_type nSlash = strPath.rfind('/');
    std::string::size_type nNameStart = nSlash == std::string::npos ? 0 : nSlash + 1;
    std::string::size_type nDot = strPath.rfind('.');
    std::string strStem = (nDot == std::string::npos || nDot < nNameStart) ? strPath : strPath.substr(0, nDot);
    return strStem + "." + strExt;
}

// Only code and text script types are loaded. Any other type, or a read returning 0, logs a
// warning and returns 0 with the table untouched. The file is read before the lock, and a re-added
// id replaces the earlier entry.
int CClientHelper::AddMacro(const RVProto::_AddMacro_R& req, RVProto::_AddMacro_A& ans)
{
    const RVProto::_MacroRunData& data = req.macro_run_data();
    std::shared_ptr<VelmarLua::CMacro> pMacro;
    if (data.macro_data_type() == RVProto::MDT_FILE_CODE)
        pMacro = std::make_shared<VelmarLua::CMacroCode>();
    else if (data.macro_data_type() == RVProto::MDT_FILE_TEXT)
        pMacro = std::make_shared<VelmarLua::CMacroText>();

    int nRead = pMacro ? pMacro->ReadFile(data.file_name()) : 0;
    if (nRead == 0) {
        RVLOG_WARN("AddMacro Fail");
        return 0;
    }

    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    const std::string strMacroID = pMacro->macro_id();
    m_mapMacro[strMacroID] = pMacro;
    // Only text scripts keep a stamp, for RunMacro's re-read. A code script drops any stamp left
    // by an earlier text script with the same id.
    if (std::dynamic_pointer_cast<VelmarLua::CMacroText>(pMacro))
        m_mapFileStamp[strMacroID] = SFileStamp::Of(pMacro->file_path());
    else
        m_mapFileStamp.erase(strMacroID);

    // The answer is filled from the file's values before the product rule below changes the stored
    // enable flag.
    RVProto::_MacroInfo* pInfo = ans.mutable_macro_info();
    pInfo->set_enable(pMacro->enable());
    pInfo->set_run_once(pMacro->run_once());
    pInfo->set_auto_run(pMacro->auto_run());
    pInfo->set_run_speed(pMacro->run_speed());
    pInfo->set_repeat_time(static_cast<int32_t>(pMacro->repeat_time()));
    pInfo->set_repeat_type(static_cast<int32_t>(pMacro->repeat_type()));
    pInfo->set_script_syntax_version(pMacro->script_syntax_version());
    pInfo->set_begin_hotkey(pMacro->begin_hotkey());
    pInfo->set_begin_hotkey_mod(pMacro->begin_hotkey_mod());
    pInfo->set_pause_hotkey(pMacro->pause_hotkey());
    pInfo->set_pause_hotkey_mod(pMacro->pause_hotkey_mod());
    pInfo->set_stop_hotkey(pMacro->stop_hotkey());
    pInfo->set_stop_hotkey_mod(pMacro->stop_hotkey_mod());
    pInfo->set_macro_id(pMacro->macro_id());
    pInfo->set_macro_name(pMacro->macro_name());
    pInfo->set_enable_window(pMacro->enable_window());
    pInfo->set_macro_description(pMacro->macro_desc());
    // Fields this method has no source for are sent as zero or empty.
    pInfo->set_macro_type(0);
    pInfo->set_setup_ui_type(0);
    pInfo->set_formix_width(0);
    pInfo->set_formix_height(0);
    pInfo->set_last_write_time(std::string());
    pInfo->set_runner_version(std::string());

    // The stored object follows the product rule; the answer keeps the file's value.
    RVClient::PRODUCT_ID eProduct = CGlobalVarriable::m_eProductID;
    // Products RAVLIN and SORNIK store every added script disabled; any other product stores it
    // enabled.
    pMacro->set_enable(!(eProduct == RVClient::PRODUCT_ID_RAVLIN || eProduct == RVClient::PRODUCT_ID_SORNIK));
    return nRead;
}

// An unknown macro id is ignored. A hotkey pair is written only when its bit is set and the key or
// modifier differs. Enable and run speed are written whenever their bits are set. For example,
// flag 0x05 changes the begin hotkey and the enable flag.
void CClientHelper::SetMacro(const RVProto::_SetMacro_R& req)
{
    const RVProto::_MacroInfo& info = req.macro_info();
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(info.macro_id());
    if (it == m_mapMacro.end())
        return;
    VelmarLua::CMacro& macro = *it->second;
    const uint32_t nFlag = info.alter_flag();
    RVLOG_DEBUG("AlterFlag: %d Old Enable: %d New Enable: %d", static_cast<int>(nFlag),
                macro.enable() ? 1 : 0, info.enable() ? 1 : 0);
    RVLOG_DEBUG("begin_hotkey %d begin_hotkey_mod %d", static_cast<int>(info.begin_hotkey()),
                static_cast<int>(info.begin_hotkey_mod()));

    if ((nFlag & ALTER_FLAG_BEGIN_HOTKEY) &&
        (macro.begin_hotkey() != info.begin_hotkey() || macro.begin_hotkey_mod() != info.begin_hotkey_mod())) {
        macro.set_begin_hotkey(info.begin_hotkey());
        macro.set_begin_hotkey_mod(info.begin_hotkey_mod());
    }
    if ((nFlag & ALTER_FLAG_PAUSE_HOTKEY) &&
        (macro.pause_hotkey() != info.pause_hotkey() || macro.pause_hotkey_mod() != info.pause_hotkey_mod())) {
        macro.set_pause_hotkey(info.pause_hotkey());
        macro.set_pause_hotkey_mod(info.pause_hotkey_mod());
    }
    if ((nFlag & ALTER_FLAG_STOP_HOTKEY) &&
        (macro.stop_hotkey() != info.stop_hotkey() || macro.stop_hotkey_mod() != info.stop_hotkey_mod())) {
        macro.set_stop_hotkey(info.stop_hotkey());
        macro.set_stop_hotkey_mod(info.stop_hotkey_mod());
    }
    if (nFlag & ALTER_FLAG_ENABLE)
        macro.set_enable(info.enable());
    if (nFlag & ALTER_FLAG_RUN_SPEED)
        macro.set_run_speed(info.run_speed());
}

// Only the script and its stamp are removed. Its breakpoint set and recorded runs remain, so
// StopAllRuns still reaches its runs through m_mapOwnRuns.
void CClientHelper::DelMacro(const std::string& strMacroID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    m_mapMacro.erase(strMacroID);
    m_mapFileStamp.erase(strMacroID);
}

// Runs under the caller's session lock. When no stamp exists, operator[] creates an invalid one,
// which never equals a valid stamp, so a re-read follows.
void CClientHelper::RefreshText(const std::string& strMacroID,
                                const std::shared_ptr<VelmarLua::CMacroText>& pText)
{
    SFileStamp now = SFileStamp::Of(pText->file_path());
    // A file that is gone leaves the text held; the run uses it.
    if (!now.m_bValid)
        return;
    SFileStamp& last = m_mapFileStamp[strMacroID];
    if (now == last)
        return;
    // A failed re-read leaves object and stamp as they were: the next run tries again.
    if (pText->ReadFile(pText->file_path()) != 0)
        last = now;
}

// Caller holds the session lock. A reused thread id overwrites the earlier entry.
void CClientHelper::NoteRun(const std::string& strMacroID, unsigned long nRunThreadID)
{
    m_mapOwnRuns[nRunThreadID] = strMacroID;
}

// Caller holds the session lock. True only when this thread id was recorded for this same macro
// id.
bool CClientHelper::OwnsRun(const std::string& strMacroID, unsigned long nRunThreadID)
{
    auto it = m_mapOwnRuns.find(nRunThreadID);
    return it != m_mapOwnRuns.end() && it->second == strMacroID;
}

// Code scripts run as loaded. Text scripts are re-read when their file changed and are compiled
// anew with the engine's current code key on every run. A compile error, a missing result or a
// thread id of 0 returns false without recording a run.
bool CClientHelper::RunMacro(const std::string& strMacroID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(strMacroID);
    if (it == m_mapMacro.end())
        return false;

    std::shared_ptr<VelmarLua::CMacroCode> pCode = std::dynamic_pointer_cast<VelmarLua::CMacroCode>(it->second);
    if (!pCode) {
        std::shared_ptr<VelmarLua::CMacroText> pText = std::dynamic_pointer_cast<VelmarLua::CMacroText>(it->second);
        if (!pText)
            return false;
        RefreshText(strMacroID, pText);
        VelmarLua::CCompiler compiler;
        compiler.SetMacroText(pText);
        if (compiler.Compile(VelmarLua::CExecutorMgr::m_codeEncryptKey.load()) != 0)
            return false;
        pCode = compiler.GetMacroCode();
        if (!pCode)
            return false;
    }
    unsigned long nRunThreadID = VelmarLua::CExecutorMgr::RunMacro(GetVmwareKey(strMacroID), pCode);
    if (nRunThreadID == 0)
        return false;
    NoteRun(strMacroID, nRunThreadID);
    return true;
}

// Only text scripts can be debugged. They are compiled in debug mode and given this id's
// breakpoint holder, which is empty when ResetBreakpoint was never called for it. Unlike RunMacro,
// the file is not re-read here.
bool CClientHelper::DebugMacro(const std::string& strMacroID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(strMacroID);
    if (it == m_mapMacro.end())
        return false;
    VelmarLua::CCompiler compiler;
    std::shared_ptr<VelmarLua::CMacroText> pText = std::dynamic_pointer_cast<VelmarLua::CMacroText>(it->second);
    if (!pText)
        return false;
    compiler.SetDebugMode(1);
    compiler.SetMacroText(pText);
    if (compiler.Compile(VelmarLua::CExecutorMgr::m_codeEncryptKey.load()) != 0)
        return false;
    std::shared_ptr<VelmarLua::CMacroCode> pCode = compiler.GetMacroCode();
    if (!pCode)
        return false;
    CMacroHelper::AttachBreakpoints(pCode, FindBreakpoints(strMacroID));
    unsigned long nRunThreadID = VelmarLua::CExecutorMgr::DebugMacro(GetVmwareKey(strMacroID), pCode);
    if (nRunThreadID == 0)
        return false;
    NoteRun(strMacroID, nRunThreadID);
    return true;
}

// Thread id 0 skips the ownership check and is passed on as is. A non-zero id that this session
// did not record for this macro makes the request do nothing.
void CClientHelper::PauseMacro(const std::string& strMacroID, unsigned long nRunThreadID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    if (nRunThreadID != 0 && !OwnsRun(strMacroID, nRunThreadID))
        return;
    VelmarLua::CExecutorMgr::PauseMacro(GetVmwareKey(strMacroID), nRunThreadID);
}

// Same ownership rule as PauseMacro.
void CClientHelper::ContinueMacro(const std::string& strMacroID, unsigned long nRunThreadID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    if (nRunThreadID != 0 && !OwnsRun(strMacroID, nRunThreadID))
        return;
    VelmarLua::CExecutorMgr::ResumeMacro(GetVmwareKey(strMacroID), nRunThreadID);
}

// Same ownership rule as PauseMacro.
void CClientHelper::StopMacro(const std::string& strMacroID, unsigned long nRunThreadID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    if (nRunThreadID != 0 && !OwnsRun(strMacroID, nRunThreadID))
        return;
    VelmarLua::CExecutorMgr::StopMacro(GetVmwareKey(strMacroID), nRunThreadID);
}

void CClientHelper::StopAllRuns()
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    // By run key: every run of the session's scripts, and of scripts it ran
    // and deleted since.
    std::set<std::string> setIDs;
    for (const auto& entry : m_mapMacro)
        setIDs.insert(entry.first);
    for (const auto& entry : m_mapOwnRuns)
        setIDs.insert(entry.second);
    for (const std::string& strMacroID : setIDs)
        VelmarLua::CExecutorMgr::StopMacro(GetVmwareKey(strMacroID), 0);
}

// Same ownership rule as PauseMacro.
void CClientHelper::FlipMacroState(const std::string& strMacroID, unsigned long nRunThreadID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    if (nRunThreadID != 0 && !OwnsRun(strMacroID, nRunThreadID))
        return;
    VelmarLua::CExecutorMgr::FlipMacroState(GetVmwareKey(strMacroID), nRunThreadID);
}

// Takes no session lock and checks no ownership; only an executor result of 1 counts as running.
void CClientHelper::IsMacroRunning(const std::string& strMacroID, bool& bRunning)
{
    bRunning = VelmarLua::CExecutorMgr::IsMacroRunning(GetVmwareKey(strMacroID)) == 1;
}

// Like StepOver, goes straight to the executor by run key with no lock or ownership check.
void CClientHelper::StepInto(const std::string& strMacroID)
{
    VelmarLua::CExecutorMgr::StepInto(GetVmwareKey(strMacroID));
}

void CClientHelper::StepOver(const std::string& strMacroID)
{
    VelmarLua::CExecutorMgr::StepOver(GetVmwareKey(strMacroID));
}

void CClientHelper::ResetBreakpoint(const std::string& strMacroID, const std::vector<uint32_t>& vecLines)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    if (m_mapMacro.find(strMacroID) == m_mapMacro.end())
        return;
    std::set<uint32_t> setLines(vecLines.begin(), vecLines.end());
    auto it = m_mapDebuggerData.find(strMacroID);
    if (it != m_mapDebuggerData.end())
        it->second->Replace(setLines);
    else
        m_mapDebuggerData[strMacroID] = std::make_shared<CBreakpointData>(setLines);
}

// Returns 23 when the id is unknown or names a code script, and otherwise CompileText's result.
int CClientHelper::CompileMacro(const RVProto::_CompileMacro_R& req, RVProto::_CompileMacro_A& ans)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(req.file_macro());
    if (it == m_mapMacro.end())
        return 23;
    std::shared_ptr<VelmarLua::CMacroText> pText = std::dynamic_pointer_cast<VelmarLua::CMacroText>(it->second);
    if (!pText)
        return 23;
    return CMacroHelper::CompileText(pText, ans);
}

// Returns 0 on any failure and otherwise WriteFile's result. It compiles with the row's own code
// key rather than the engine key, and writes beside the compiled code's file path with the row's
// extension.
int CClientHelper::MakeEncryptMacro(const std::string& strMacroID, RVClient::ENCRYPT_MACRO_TYPE eType)
{
    // Only the table's rows exist; any other type makes no file.
    const unsigned int nRow = static_cast<unsigned int>(eType);
    // A negative type converts to a large unsigned value and fails this check as well.
    if (nRow >= m_encryptMacroTable.size())
        return 0;
    const SEncryptMacro& row = m_encryptMacroTable[nRow];

    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(strMacroID);
    if (it == m_mapMacro.end())
        return 0;
    std::shared_ptr<VelmarLua::CMacroText> pText = std::dynamic_pointer_cast<VelmarLua::CMacroText>(it->second);
    if (!pText)
        return 0;
    VelmarLua::CCompiler compiler;
    compiler.SetMacroText(pText);
    if (compiler.Compile(row.m_nCodeKey) != 0)
        return 0;
    std::shared_ptr<VelmarLua::CMacroCode> pCode = compiler.GetMacroCode();
    if (!pCode)
        return 0;
    return pCode->WriteFile(ReplaceFileExt(pCode->file_path(), row.m_strExtName));
}

// An empty pointer means no such id.
std::shared_ptr<VelmarLua::CMacro> CClientHelper::FindMacro(const std::string& strMacroID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapMacro.find(strMacroID);
    return it == m_mapMacro.end() ? std::shared_ptr<VelmarLua::CMacro>() : it->second;
}

size_t CClientHelper::MacroCount()
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    return m_mapMacro.size();
}

// An empty pointer means ResetBreakpoint has not been called for this id.
std::shared_ptr<CBreakpointData> CClientHelper::FindBreakpoints(const std::string& strMacroID)
{
    std::lock_guard<std::recursive_mutex> lock(m_mtxSession);
    auto it = m_mapDebuggerData.find(strMacroID);
    return it == m_mapDebuggerData.end() ? std::shared_ptr<CBreakpointData>() : it->second;
}

}  // namespace RVServer
