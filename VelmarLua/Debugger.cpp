/*
 * Runs a compiled script under a Lua debug hook, pauses it at breakpoints and for step into and
 * step over, and reports the script position to the executor manager. Load resets the call-depth
 * counters and takes the line table and the breakpoint set from the loaded code.
 * CDebugInfoTranslator maps Lua chunk lines back to script lines through that table. The hook
 * counts call depth on call and return events, and CheckLineBreak decides at each line event of
 * the main chunk whether to pause. m_iLinesCallLevel, together with the stack
 * m_vecOuterLinesCallLevels, remembers the depth at which lines last ran, and RequestPause
 * switches the status to pause under the wake-up mutex.
 */
#include "Debugger.h"

#include <cassert>

#include "ExecutorMgr.h"
#include "Logger.h"
#include "Macro.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace VelmarLua {

void CDebugInfoTranslator::Initialize(const _CompiledCode& code)
{
    m_vecLineTable.assign(1, 0);
    m_vecLineTable.insert(m_vecLineTable.end(), code.line_num_table().begin(), code.line_num_table().end());
}

uint32_t CDebugInfoTranslator::ScriptLine(int nLuaLine) const
{
    // Lines that are out of range give 0, which CheckLineBreak treats as a Lua line with no script
    // line.
    if (nLuaLine <= 0 || static_cast<size_t>(nLuaLine) >= m_vecLineTable.size())
        return 0;
    return m_vecLineTable[static_cast<size_t>(nLuaLine)];
}

CDebugger::CDebugger()
    : m_nCurLineInSrc(0)
    , m_iCallLevel(0)
    , m_iStepOverCallLevel(0)
    , m_iLinesCallLevel(0)
    , m_pDebug(nullptr)
{
}

CDebugger::~CDebugger() = default;

void CDebugger::StepInto()
{
    CtrlExecuteStatus(EXECUTING_STATUS_STEP_INTO);
}

void CDebugger::StepOver()
{
    // Records the depth at which lines currently run; CheckLineBreak later pauses a step over only
    // when the call depth equals this value again.
    m_iStepOverCallLevel.store(m_iLinesCallLevel.load());
    RVLOG_DEBUG("m_iStepOverCallLevel = %d", static_cast<int>(m_iStepOverCallLevel.load()));
    CtrlExecuteStatus(EXECUTING_STATUS_STEP_OVER);
}

int CDebugger::Load(unsigned long long nCodeKey)
{
    // Every turn starts afresh and takes the breakpoints the code carries now.
    m_iCallLevel.store(0);
    m_nCurLineInSrc = 0;
    m_iStepOverCallLevel.store(0);
    m_iLinesCallLevel.store(0);
    m_vecOuterLinesCallLevels.clear();
    m_pDebug = nullptr;
    m_pDebuggerData.reset();
    if (m_pMacroCode)
    {
        m_translator.Initialize(*m_pMacroCode);
        if (auto pDebugCode = std::dynamic_pointer_cast<CMacroCodeDebug>(m_pMacroCode))
            m_pDebuggerData = pDebugCode->m_pDebuggerData;
    }
    return CExecutor::Load(nCodeKey);
}

void CDebugger::LuaSetHook()
{
    // The count event only checks for a stop, so that a loop without calls
    // still ends; pause and steps act at call events.
    lua_sethook(m_pLuaState, &CDebugger::LuaExecuteHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                STOP_CHECK_INSTRUCTIONS);
}

void CDebugger::CheckSignal(lua_State* L, void* pDebug)
{
    CExecutor::CheckSignal(L, pDebug);
}

void CDebugger::LuaExecuteHook(lua_State* L, lua_Debug* ar)
{
    CDebugger* pExecutor = dynamic_cast<CDebugger*>(GetExecutor(L));
    if (!pExecutor)
    {
        // A coroutine has no executor: its loops still end on a stop.
        if (ar->event == LUA_HOOKCOUNT && !GetExecutor(L))
            CExecutor::LuaExecuteHook(L, ar);
        return;
    }
    if (ar->event == LUA_HOOKCOUNT)
    {
        pExecutor->CheckStop(L);
        return;
    }
    // Kept for CheckLineBreak; the pointer is only meaningful during this hook call.
    pExecutor->m_pDebug = ar;
    lua_getinfo(L, "Sln", ar);
    switch (ar->event)
    {
    case LUA_HOOKCALL:
        pExecutor->CheckSignal(L, ar);
        ++pExecutor->m_iCallLevel;
        break;
    case LUA_HOOKRET:
        assert(pExecutor->m_iCallLevel > 0);
        pExecutor->LeaveFunction();
        // Guarded so that the counter cannot go below zero where the assert is compiled out.
        if (pExecutor->m_iCallLevel.load() > 0)
            --pExecutor->m_iCallLevel;
        break;
    case LUA_HOOKTAILCALL:
        // The called function takes the place of the caller.
        pExecutor->LeaveFunction();
        break;
    case LUA_HOOKLINE:
        // The script's and the libraries' code is loaded under the empty
        // chunk name; the companion texts carry their own.
        if (ar->source == nullptr || ar->source[0] == '\0')
            pExecutor->CheckLineBreak();
        break;
    default:
        break;
    }
}

void CDebugger::CheckLineBreak()
{
    int32_t nPrevLine = m_nCurLineInSrc;
    int iCurLine = m_pDebug ? m_pDebug->currentline : 0;
    if (iCurLine > 0)
    {
        m_nCurLineInSrc = static_cast<int32_t>(m_translator.ScriptLine(iCurLine));
        // A Lua line with no script line leaves the current line at 0 and ends here. The next
        // mapped line then counts as a change of line.
        if (m_nCurLineInSrc == 0)
            return;
    }
    int32_t nCallLevel = m_iCallLevel.load();
    int32_t nLinesCallLevel = m_iLinesCallLevel.load();
    // When the depth changed since the last line, the old depth is saved for LeaveFunction. For
    // example, lines run at depth 1 and a routine's first line runs at depth 2: 1 is pushed and
    // the lines level becomes 2.
    if (nLinesCallLevel != nCallLevel)
    {
        m_vecOuterLinesCallLevels.push_back(nLinesCallLevel);
        m_iLinesCallLevel.store(nCallLevel);
    }
    RVLOG_DEBUG("OnLineBreak:\nm_nCurLineInSrc = %d iCurLine = %d\nm_iCallLevel = %d m_iStepOverCallLevel = %d",
                static_cast<int>(m_nCurLineInSrc), iCurLine, static_cast<int>(m_iCallLevel.load()),
                static_cast<int>(m_iStepOverCallLevel.load()));

    // Checked before the same-line test, so a breakpoint line requests a pause at every line event
    // on it, for instance on each pass of a one-line loop.
    if (m_pDebuggerData &&
        m_pDebuggerData->m_setBreakpoints.count(static_cast<uint32_t>(m_nCurLineInSrc)) != 0)
    {
        RVLOG_DEBUG("breakpoint stop");
        if (RequestPause())
            SendPausedPos(PAUSED_POS_BREAKPOINT);
        return;
    }
    // Steps act only on a change of script line, because several Lua lines can map to one script
    // line.
    if (m_nCurLineInSrc == nPrevLine)
        return;
    int32_t eStatus = m_eExecutingStatus.load();
    if (eStatus == EXECUTING_STATUS_STEP_INTO)
    {
        RVLOG_DEBUG("step into");
        if (RequestPause())
            SendPausedPos(PAUSED_POS_STEP_INTO);
        return;
    }
    if (eStatus == EXECUTING_STATUS_STEP_OVER && m_iCallLevel.load() == m_iStepOverCallLevel.load())
    {
        RVLOG_DEBUG("step over");
        if (RequestPause())
            SendPausedPos(PAUSED_POS_STEP_OVER);
    }
}

void CDebugger::LeaveFunction()
{
    // Restores the saved depth only when the function that is returning is the one whose lines
    // were tracked last, and only if a saved depth exists.
    if (m_iLinesCallLevel.load() != m_iCallLevel.load() || m_vecOuterLinesCallLevels.empty())
        return;
    m_iLinesCallLevel.store(m_vecOuterLinesCallLevels.back());
    m_vecOuterLinesCallLevels.pop_back();
}

// Returns false when the script is being stopped and true when it is now paused or already was.
// The status is read and changed under the wake-up mutex so that the check and the store happen
// together.
bool CDebugger::RequestPause()
{
    {
        std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
        int32_t eOld = m_eExecutingStatus.load();
        if (eOld == EXECUTING_STATUS_STOP)
            return false;
        if (eOld == EXECUTING_STATUS_PAUSE)
            return true;
        m_eExecutingStatus.store(EXECUTING_STATUS_PAUSE);
    }
    RVLOG_DEBUG("m_eExecutingStatus = %d", static_cast<int>(EXECUTING_STATUS_PAUSE));
    return true;
}

void CDebugger::SendPausedPos(PAUSED_POS_TYPE eReason)
{
    // An empty path is reported when no code is loaded.
    std::string strFilePath = m_pMacroCode ? m_pMacroCode->file_path() : std::string();
    CExecutorMgr::OnPausedPosUpdate(strFilePath, static_cast<unsigned int>(m_nCurLineInSrc),
                                    static_cast<unsigned int>(eReason));
}

} // namespace VelmarLua
