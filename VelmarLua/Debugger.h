#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Executor.h"

namespace VelmarLua {

class _CompiledCode;

// The breakpoints of one debug run: script lines. Never changed once made.
struct SDebuggerData
{
    explicit SDebuggerData(const std::set<uint32_t>& setBreakpoints)
        : m_setBreakpoints(setBreakpoints)
    {
    }

    std::set<uint32_t> m_setBreakpoints;
};

// The script's line table ready for look-ups: entry 0 is 0, entry n the
// script line of generated Lua line n.
class CDebugInfoTranslator
{
public:
    void Initialize(const _CompiledCode& code);
    // The script line of Lua line n; 0 for a line outside the table.
    uint32_t ScriptLine(int nLuaLine) const;

private:
    std::vector<uint32_t> m_vecLineTable;
};

// The executor of a debug run: watches every line of the script's code,
// stops at breakpoints and carries out step into and step over.
class CDebugger : public CExecutor
{
public:
    enum PAUSED_POS_TYPE
    {
        PAUSED_POS_STEP_OVER = 1,
        PAUSED_POS_STEP_INTO = 2,
        PAUSED_POS_BREAKPOINT = 3,
    };

    CDebugger();
    ~CDebugger() override;

    void LuaSetHook() override;
    void CheckSignal(lua_State* L, void* pDebug) override;
    int Load(unsigned long long nCodeKey) override;

    void StepInto();
    void StepOver();

    static void LuaExecuteHook(lua_State* L, lua_Debug* ar);
    // Decides, at a line event of the script's code, whether the script stops.
    void CheckLineBreak();

private:
    void SendPausedPos(PAUSED_POS_TYPE eReason);
    // At the return or tail call of the running function: when it set
    // m_iLinesCallLevel, its caller's value comes back.
    void LeaveFunction();
    // A pause request, unless a stop request is pending: a stop is never
    // turned into a pause.
    bool RequestPause();

    int32_t m_nCurLineInSrc;
    std::atomic<int32_t> m_iCallLevel;
    std::atomic<int32_t> m_iStepOverCallLevel;
    // The call depth of the innermost function the debugger can stop in
    // (one that has reached a script line), so that a step over asked for
    // inside a command, or inside a plug-in's or a library's function,
    // stops at the next line of the script. Set at such a line event and
    // taken back when that function returns or makes a tail call.
    std::atomic<int32_t> m_iLinesCallLevel;
    // The values m_iLinesCallLevel had before each deeper function set it;
    // strictly increasing.
    std::vector<int32_t> m_vecOuterLinesCallLevels;
    lua_Debug* m_pDebug;
    std::shared_ptr<SDebuggerData> m_pDebuggerData;
    CDebugInfoTranslator m_translator;
};

} // namespace VelmarLua
