// The engine client's requests and its observers; the messaging side is in
// RVRunHelperWire.cpp.

#include "RVRunHelper.h"

#include "DOVivoze.pb.h"

#include <boost/thread/locks.hpp>

#include <algorithm>

namespace RVClient {

namespace {

// Message ids of the engine protocol that the client sends.
enum : unsigned char {
    // Each id travels through SyncDeal into the pack head's msg_type, or to the request hook in
    // tests, so a value here must match the engine's id for that request and must not be
    // renumbered.
    MSG_RUN_MACRO = 3,
    MSG_ADD_MACRO = 4,
    MSG_DEL_MACRO = 5,
    MSG_STOP_MACRO = 6,
    MSG_PAUSE_MACRO = 7,
    MSG_COMPILE_MACRO = 9,
    MSG_CONTINUE_MACRO = 12,
    MSG_STOP_ALL_MACRO = 13,
    MSG_FLIP_MACRO_STATE = 21,
    MSG_DEBUG_MACRO = 100,
    MSG_STEP_INTO = 101,
    MSG_STEP_OVER = 102,
    MSG_RESET_BREAKPOINT = 107,
};

// A compile answer with this result still carries diagnostics: CompileMacro reads them exactly as
// on success but still returns false.
const int kCompileFailed = 23;

// Flattens the engine's record into SMacroSimple: booleans become 0 or 1, and each hotkey and
// modifier is narrowed to unsigned short modulo 65536, so 70000 would arrive as 4464.
void CopyInfo(const RVProto::_MacroInfo& from, CRVRunHelper::SMacroSimple& to) {
    to.enable = from.enable() ? 1 : 0;
    to.run_once = from.run_once() ? 1 : 0;
    to.begin_hotkey = static_cast<unsigned short>(from.begin_hotkey());
    to.begin_hotkey_mod = static_cast<unsigned short>(from.begin_hotkey_mod());
    to.pause_hotkey = static_cast<unsigned short>(from.pause_hotkey());
    to.pause_hotkey_mod = static_cast<unsigned short>(from.pause_hotkey_mod());
    to.stop_hotkey = static_cast<unsigned short>(from.stop_hotkey());
    to.stop_hotkey_mod = static_cast<unsigned short>(from.stop_hotkey_mod());
    to.auto_run = from.auto_run();
    to.run_speed = from.run_speed();
    to.repeat_time = from.repeat_time();
    to.repeat_type = from.repeat_type();
    to.setup_ui_type = from.setup_ui_type();
    to.formix_width = static_cast<int>(from.formix_width());
    to.formix_height = static_cast<int>(from.formix_height());
    to.macro_type = static_cast<int>(from.macro_type());
    to.script_syntax_version = static_cast<int>(from.script_syntax_version());
    to.macro_name = from.macro_name();
    to.macro_id = from.macro_id();
    to.macro_description = from.macro_description();
    to.last_write_time = from.last_write_time();
    to.runner_version = from.runner_version();
}

// Builds a request that carries only the macro id; any record type with set_macro_id fits.
template <typename TRecord>
TRecord WithMacroID(const std::string& strMacroID) {
    TRecord record;
    record.set_macro_id(strMacroID);
    return record;
}

// For requests aimed at one thread of a script; the thread id is narrowed to 32 bits, so on a
// 64-bit unsigned long only the low half is sent.
template <typename TRecord>
TRecord WithThread(const std::string& strMacroID, unsigned long dwThreadID) {
    TRecord record;
    record.set_macro_id(strMacroID);
    record.set_thread_id(static_cast<uint32_t>(dwThreadID));
    return record;
}

}  // namespace

// Built on first use and thread-safe to initialise; destroyed at program exit, when the destructor
// stops and unregisters the client.
CRVRunHelper& CRVRunHelper::GetInstance() {
    static CRVRunHelper instance;
    return instance;
}

CRVRunHelper::CRVRunHelper() = default;

void CRVRunHelper::Attach(CMacroObserver* pObserver) {
    // Exclusive lock: Attach waits until no notice is being delivered, and a pointer already
    // attached is not added again, so each observer hears each notice once.
    boost::unique_lock<boost::shared_mutex> lock(m_observerLock);
    if (std::find(m_listObserver.begin(), m_listObserver.end(), pObserver) == m_listObserver.end())
        m_listObserver.push_back(pObserver);
}

void CRVRunHelper::Detach(CMacroObserver* pObserver) {
    // Every delivery loop holds the shared lock, so once Detach returns no loop can still call the
    // removed observer; a pointer never attached is ignored.
    boost::unique_lock<boost::shared_mutex> lock(m_observerLock);
    auto it = std::find(m_listObserver.begin(), m_listObserver.end(), pObserver);
    if (it != m_listObserver.end())
        m_listObserver.erase(it);
}

void CRVRunHelper::NoteStatus(const std::string& strMacroID, RUNNING_STATUS eStatus) {
    std::lock_guard<std::mutex> lock(m_mtxKnown);
    // Feeds the list that OnEngineGone reports as stopped: every status other than stopped,
    // running or paused, adds the id, and stopped removes it.
    if (eStatus == RUNNING_STATUS_STOPPED)
        m_setRunning.erase(strMacroID);
    else
        m_setRunning.insert(strMacroID);
}

void CRVRunHelper::NotifyStatus(const std::string& strMacroID, unsigned long dwThreadID, RUNNING_STATUS eStatus) {
    // The set is updated first and its lock released before the observer lock is taken, so
    // m_mtxKnown and m_observerLock are never held together here.
    NoteStatus(strMacroID, eStatus);
    boost::shared_lock<boost::shared_mutex> lock(m_observerLock);
    for (CMacroObserver* observer : m_listObserver)
        observer->OnStatusUpdate(strMacroID, dwThreadID, eStatus);
}

int CRVRunHelper::SyncDeal(unsigned char nMsgID, const google::protobuf::Message& request,
                           google::protobuf::Message* answer) {
    // With a hook set, the messaging layer is skipped entirely, the engine-gone guard in
    // SendRequest included.
    if (m_requestHook)
        return m_requestHook(nMsgID, request, answer);
    // A null answer picks the overload that reads only the reply head's result code.
    return answer ? DoOneSyncDeal(nMsgID, request, *answer) : DoOneSyncDeal(nMsgID, request);
}

bool CRVRunHelper::AddMacro(std::string strFilePath, int nCompiled, SMacroSimple& info) {
    {
        // The pair is remembered before the request and kept even when the request fails, so
        // RestartIfGone announces it to a fresh engine; the same path with the other flag is a
        // second entry, an identical pair is kept once.
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        const std::pair<std::string, int> entry(strFilePath, nCompiled);
        if (std::find(m_listAnnounced.begin(), m_listAnnounced.end(), entry) == m_listAnnounced.end())
            m_listAnnounced.push_back(entry);
    }
    RVProto::_AddMacro_R request;
    request.mutable_macro_run_data()->set_file_name(strFilePath);
    // Any non-zero nCompiled sends the file as compiled code; zero sends it as source text.
    request.mutable_macro_run_data()->set_macro_data_type(nCompiled ? RVProto::MDT_FILE_CODE : RVProto::MDT_FILE_TEXT);
    RVProto::_AddMacro_A answer;
    // On failure info is left as the caller passed it.
    if (SyncDeal(MSG_ADD_MACRO, request, &answer) != 0)
        return false;
    CopyInfo(answer.macro_info(), info);
    return true;
}

bool CRVRunHelper::DelMacro(std::string strMacroID) {
    return SyncDeal(MSG_DEL_MACRO, WithMacroID<RVProto::_DelMacro_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::RunMacro(std::string strMacroID) {
    // Only run, debug run and compile try to restart a gone engine; the other requests fail at
    // once through SendRequest's guard.
    if (!RestartIfGone())
        return false;
    return SyncDeal(MSG_RUN_MACRO, WithMacroID<RVProto::_RunMacro_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::StopMacro(std::string strMacroID, unsigned long dwThreadID) {
    return SyncDeal(MSG_STOP_MACRO, WithThread<RVProto::_StopMacro_R>(strMacroID, dwThreadID), nullptr) == 0;
}

bool CRVRunHelper::PauseMacro(std::string strMacroID, unsigned long dwThreadID) {
    return SyncDeal(MSG_PAUSE_MACRO, WithThread<RVProto::_PauseMacro_R>(strMacroID, dwThreadID), nullptr) == 0;
}

bool CRVRunHelper::ContinueMacro(std::string strMacroID, unsigned long dwThreadID) {
    return SyncDeal(MSG_CONTINUE_MACRO, WithThread<RVProto::_ContinueMacro_R>(strMacroID, dwThreadID), nullptr) == 0;
}

bool CRVRunHelper::FlipMacroState(std::string strMacroID) {
    return SyncDeal(MSG_FLIP_MACRO_STATE, WithMacroID<RVProto::_FlipMacroState_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::StopAllMacro(int nIncludeFormix) {
    RVProto::_StopAllMacro_R request;
    // Only exactly 1 includes the formix threads; 2 or -1 count as not including them.
    request.set_include_formix_threads(nIncludeFormix == 1);
    return SyncDeal(MSG_STOP_ALL_MACRO, request, nullptr) == 0;
}

bool CRVRunHelper::CompileMacro(std::string strFilePath, std::list<SCompileResult>& results) {
    RVProto::_CompileMacro_R request;
    request.set_file_macro(strFilePath);
    // A failed restart returns false with results untouched.
    if (!RestartIfGone())
        return false;
    RVProto::_CompileMacro_A answer;
    const int nResult = SyncDeal(MSG_COMPILE_MACRO, request, &answer);
    // Diagnostics are read on success and on a failed compile alike; any other result leaves
    // results as it was.
    if (nResult == 0 || nResult == kCompileFailed) {
        for (const RVProto::_CompileResult& one : answer.compile_result()) {
            SCompileResult result;
            result.line_num = one.line_num();
            result.chars_in_line = one.chars_in_line();
            result.file_macro = one.file_macro();
            result.error_message = one.error_message();
            // Prepended, so the diagnostics end up in the reverse of the answer's order, ahead of
            // anything results already held.
            results.push_front(result);
        }
    }
    return nResult == 0;
}

bool CRVRunHelper::DebugMacro(std::string strMacroID) {
    if (!RestartIfGone())
        return false;
    return SyncDeal(MSG_DEBUG_MACRO, WithMacroID<RVProto::_Debug_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::StepInto(std::string strMacroID) {
    return SyncDeal(MSG_STEP_INTO, WithMacroID<RVProto::_SingleStep_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::StepOver(std::string strMacroID) {
    return SyncDeal(MSG_STEP_OVER, WithMacroID<RVProto::_StepOver_R>(strMacroID), nullptr) == 0;
}

bool CRVRunHelper::ResetBreakpoint(std::string strMacroID, std::list<unsigned> lines) {
    RVProto::_ResetBreakpoint_R request;
    request.set_macro_id(strMacroID);
    // An empty list sends the request with no lines at all.
    for (unsigned line : lines)
        request.add_line_num(line);
    return SyncDeal(MSG_RESET_BREAKPOINT, request, nullptr) == 0;
}

}  // namespace RVClient
