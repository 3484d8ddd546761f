#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CaseInsensitiveCompare.h"

struct lua_State;
struct lua_Debug;

namespace VelmarLua {

class CMacroCode;

// Runs one run of one compiled script in a Lua state of its own: loads the
// code each turn, calls main, and obeys the run's status word in its hook.
class CExecutor
{
public:
    // Requests (0, 2, 4, 6, 7) are written by other threads; the run reaches
    // the states 1, 3 and 5, and only those are reported.
    enum EXECUTING_STATUS
    {
        EXECUTING_STATUS_RESUME = 0,
        EXECUTING_STATUS_RUNED = 1,
        EXECUTING_STATUS_STOP = 2,
        EXECUTING_STATUS_STOPED = 3,
        EXECUTING_STATUS_PAUSE = 4,
        EXECUTING_STATUS_PAUSED = 5,
        EXECUTING_STATUS_STEP_INTO = 6,
        EXECUTING_STATUS_STEP_OVER = 7,
    };

    enum EXECUTE_RESULT
    {
        EXECUTE_RESULT_OK = 0,
        EXECUTE_RESULT_NO_LUA_STATE = 101,
        EXECUTE_RESULT_BAD_CODE = 103,
        EXECUTE_RESULT_LOAD_FAILED = 104,
        EXECUTE_RESULT_RUNTIME_ERROR = 105,
    };

    // One command library of the current turn.
    struct SCmdLibDebugInfo
    {
        std::string m_strCmdLibName;
        std::vector<uint32_t> m_vecLineNumTable;
    };

    // Where a paused hook and a waiting command wait; every request wakes
    // it. Shared with the executors of script threads.
    struct SWakeUp
    {
        std::mutex m_mtx;
        std::condition_variable m_cv;
    };

    // The script-thread library, opened in every executor's state as the
    // global ThreadHelper.
    class CThreadHelper
    {
    public:
        static int InitLib(lua_State* L);
        // Called in a turn whose script defined the global table Thread.
        static void SetUpLanes(lua_State* L);
    };

    // Instructions between two stop checks of the count hook, so that a
    // loop without calls still stops.
    static const int STOP_CHECK_INSTRUCTIONS = 1000;

    CExecutor();
    CExecutor(const CExecutor& other);
    CExecutor& operator=(const CExecutor&) = delete;
    virtual ~CExecutor();

    void SetMacroCode(std::shared_ptr<CMacroCode> pMacroCode);
    std::shared_ptr<CMacroCode> GetMacroCode() const;

    int Create();
    int Run(unsigned long long nCodeKey);
    // Whether the last turn failed to load or ended with an error of any
    // value (not EndScript).
    bool TurnFailed() const { return m_bTurnFailed; }
    // Closes the state this executor owns; the run thread's last step.
    void CloseState();

    virtual void LuaSetHook();
    virtual void CheckSignal(lua_State* L, void* pDebug);
    virtual void CtrlExecuteStatus(EXECUTING_STATUS eExecutingStatus);
    virtual int Load(unsigned long long nCodeKey);

    // A stop request is final: once asked for, later requests leave it
    // pending, and none reaches a run that has ended.
    void Stop();
    void Pause();
    void Resume();

    // On the run's thread, in the hook and between the repeats of a command:
    // a pause request is reported and waited out until continued or stopped,
    // a continue is reported; true when a stop is pending (a command then
    // leaves the rest undone). Steps are left to the line events. A script
    // thread's executor has nothing to obey: false.
    bool ObeyRequests();
    // Waits tWait inside a command, waking only for a request; false as
    // soon as a stop is pending. With bPausable a pause request pauses the
    // run in the wait, and the time paused does not count. A script thread
    // waits the whole time.
    bool WaitInCommand(std::chrono::steady_clock::duration tWait, bool bPausable);

    // Sets the status whatever it was, reporting a reached state.
    void SetExecutingStatus(EXECUTING_STATUS eExecutingStatus);
    EXECUTING_STATUS GetExecutingStatus() const;
    // The run thread's first status: running, keeping a stop or pause that
    // was requested before the thread started.
    void MarkRunStarted();
    // The run thread's last status: stopped, and reported. When a stop had
    // been requested, onStopped runs first, before the report; one that comes
    // later finds the status stopped.
    void MarkRunEnded(const std::function<void()>& onStopped);

    // 0 when the message was reported as a trace line, -1 when declined (a stop).
    int ReportRuntimeError(int iResultCode, std::string strMsg);

    static CExecutor* GetExecutor(lua_State* L);
    // The executor of L, or for a coroutine that of its state's main thread.
    static CExecutor* RunnerOf(lua_State* L);
    static void LuaExecuteHook(lua_State* L, lua_Debug* ar);

    void GetGlobalNames(std::set<std::string>& setNames);
    int OpenAuxLibs();

    lua_State* GetLuaState() const { return m_pLuaState; }
    const std::set<std::string>& GetAddedGlobals() const { return m_setAddedGlobals; }

    // Both scrambling steps undone in place: the key step from byte 18 on,
    // then the complement of every byte other than 0x00 and 0xFF.
    static void Unscramble(unsigned char* pBuffer, size_t nLength, unsigned long long nCodeKey);

protected:
    // A stop request raises "EndScript" here; nothing else is checked.
    void CheckStop(lua_State* L);
    // Logs the change and reports reached states to the run manager.
    void ReportStatus(EXECUTING_STATUS eExecutingStatus);

    std::shared_ptr<SWakeUp> m_pWakeUp;
    int32_t m_iOwnsState;
    lua_State* m_pLuaState;
    std::shared_ptr<CMacroCode> m_pMacroCode;
    std::vector<uint32_t> m_vecMainLineTable;
    std::map<std::string, SCmdLibDebugInfo, CaseInsensitiveCompare> m_mapCmdLibDebugInfo;
    std::set<std::string> m_setAddedGlobals;
    std::atomic<int32_t> m_eExecutingStatus;
    bool m_bTurnFailed = false;
    // The executor of a script thread: the run's requests are not for it, so
    // its commands neither obey nor wait on the status word it copied.
    bool m_bScriptThread = false;
};

} // namespace VelmarLua
