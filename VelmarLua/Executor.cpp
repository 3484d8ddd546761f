/*
 * Runs one compiled script per turn in a Lua state that the executor normally owns. Create opens
 * the standard and auxiliary libraries and stores the executor pointer as a global. Each Run then
 * calls Load, which unscrambles and loads the command libraries and the main chunk, runs the
 * chunk, sets up lanes when a Thread table exists, installs the hook and calls main. The hook and
 * the waits inside commands share one atomic status word with the request methods, which other
 * threads call. The SWakeUp mutex and condition variable guard that word, and a paused hook sleeps
 * on them until the next request. Error messages are turned back into script lines through the
 * line tables Load stored, then handed to the run manager as trace lines.
 */
#include "Executor.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "CheckedIo.h"
#include "ExecutorMgr.h"
#include "Logger.h"
#include "LuaAuxLib.h"
#include "LuaStringRunner.h"
#include "Macro.h"
#include "MacroEncrypt.h"
#include "ThreadHelper.h"
#include "Utf8.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "rvlua.h"
}

namespace VelmarLua {

namespace {

// Global names under which Create stores the local path and this executor's pointer.
const char* const LOCAL_PATH_GLOBAL_NAME = "__VAROROZ_LOCAL_PATH_GLOBAL_NAME__";
const char* const RUNNER_PTR_GLOBAL_NAME = "__VAROROZ_CURRENT_RUNNER_PTR_NAME__";
// The error text that CheckStop and CheckSignal raise to end a run. ReportRuntimeError declines a
// message that is exactly this, or one whose text after the position is this with a leading space.
const char* const END_SCRIPT = "EndScript";
// The script's own code is loaded under the empty chunk name.
const char* const SCRIPT_OWNER_NAME = "";
// Reports are cut to at most this many bytes by Utf8CutAt before they reach the run manager.
const size_t MAX_REPORT_BYTES = 1023;

// Text chunks are left to the parser.
bool LooksLikeMainChunk(const unsigned char* p, size_t n)
{
    // An empty buffer, or one that does not start with the escape byte that Lua precompiled chunks
    // begin with, is treated as text. For a binary chunk, rvlua_checkchunk decides.
    if (n == 0 || p[0] != 0x1B)
        return true;
    return rvlua_checkchunk(p, n) != 0;
}

// The companion text of LuaAuxLib, unscrambled.
std::string AuxLibText()
{
    size_t nLength = 0;
    const unsigned char* pData = LuaAuxLibScrambledText(nLength);
    std::string text(nLength, '\0');
    // Each byte is XORed with LUA_AUX_LIB_TEXT_KEY. The length comes back through nLength, so zero
    // bytes inside the text are kept.
    for (size_t i = 0; i < nLength; ++i)
        text[i] = static_cast<char>(pData[i] ^ LUA_AUX_LIB_TEXT_KEY);
    return text;
}

} // namespace

int CExecutor::CThreadHelper::InitLib(lua_State* L)
{
    return ThreadHelper::InitLib(L);
}

void CExecutor::CThreadHelper::SetUpLanes(lua_State* L)
{
    ThreadHelper::SetUpLanes(L);
}

// A new executor owns a fresh state, has its own wake-up object and starts stopped. luaL_newstate
// may give null, and Create, OpenAuxLibs, Load and Run then return EXECUTE_RESULT_NO_LUA_STATE.
CExecutor::CExecutor()
    : m_pWakeUp(std::make_shared<SWakeUp>())
    , m_iOwnsState(1)
    , m_pLuaState(luaL_newstate())
    , m_eExecutingStatus(EXECUTING_STATUS_STOPED)
{
    if (m_pLuaState)
    {
        // Required with glb set to 1, so the library is also stored as the global ThreadHelper
        // before Create runs. The module value left on the stack is popped.
        luaL_requiref(m_pLuaState, "ThreadHelper", &CThreadHelper::InitLib, 1);
        lua_pop(m_pLuaState, 1);
    }
}

// A copy shares the Lua state pointer, the wake-up object and the code, and takes the ownership
// flag as it is. m_bTurnFailed and m_bScriptThread start at their defaults, false.
CExecutor::CExecutor(const CExecutor& other)
    : m_pWakeUp(other.m_pWakeUp)
    , m_iOwnsState(other.m_iOwnsState)
    , m_pLuaState(other.m_pLuaState)
    , m_pMacroCode(other.m_pMacroCode)
    , m_vecMainLineTable(other.m_vecMainLineTable)
    , m_mapCmdLibDebugInfo(other.m_mapCmdLibDebugInfo)
    , m_setAddedGlobals(other.m_setAddedGlobals)
    , m_eExecutingStatus(other.m_eExecutingStatus.load())
{
}

CExecutor::~CExecutor()
{
    // Does nothing more if CloseState already ran, because that left the pointer null.
    CloseState();
}

void CExecutor::CloseState()
{
    // Only an owning executor closes the state, but the pointer is cleared either way, so a second
    // call does nothing.
    if (m_iOwnsState == 1 && m_pLuaState)
        lua_close(m_pLuaState);
    m_pLuaState = nullptr;
}

void CExecutor::SetMacroCode(std::shared_ptr<CMacroCode> pMacroCode)
{
    m_pMacroCode = std::move(pMacroCode);
}

std::shared_ptr<CMacroCode> CExecutor::GetMacroCode() const
{
    return m_pMacroCode;
}

int CExecutor::Create()
{
    if (!m_pLuaState)
        return EXECUTE_RESULT_NO_LUA_STATE;
    lua_State* L = m_pLuaState;
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    // The local path and the executor pointer are stored as globals before OpenAuxLibs, whose
    // companion text runs in this state.
    lua_pushstring(L, g_strLocalPath.c_str());
    lua_setglobal(L, LOCAL_PATH_GLOBAL_NAME);
    lua_pushlightuserdata(L, this);
    lua_setglobal(L, RUNNER_PTR_GLOBAL_NAME);
    // Once a state exists, OpenAuxLibs always gives EXECUTE_RESULT_OK, so Create succeeds whenever
    // it has a state.
    int iResult = OpenAuxLibs();
    if (iResult == EXECUTE_RESULT_OK)
        RVLOG_DEBUG("Executor %p Created Succ", static_cast<void*>(this));
    return iResult;
}

int CExecutor::OpenAuxLibs()
{
    if (!m_pLuaState)
        return EXECUTE_RESULT_NO_LUA_STATE;
    lua_State* L = m_pLuaState;
    // The C functions are registered before the companion text is loaded and run.
    RegLuaAuxLibCFuns(L);
    std::string text = AuxLibText();
    // Whatever the companion text does, the native commands stay.
    int nTop = lua_gettop(L);
    // A load or runtime error in the text is ignored. lua_settop back to nTop drops the error
    // message or any results alike.
    if (luaL_loadstring(L, text.c_str()) == LUA_OK)
        lua_pcall(L, 0, LUA_MULTRET, 0);
    lua_settop(L, nTop);
    return EXECUTE_RESULT_OK;
}

void CExecutor::Unscramble(unsigned char* pBuffer, size_t nLength, unsigned long long nCodeKey)
{
    // The key step gets the length narrowed to 32 bits, while the complement step takes the full
    // size_t length.
    CMacroEncrypt::EncryptCodeWithKey(pBuffer, static_cast<uint32_t>(nLength), nCodeKey, 18);
    CMacroEncrypt::ComplementCode(pBuffer, nLength);
}

// Loads each command library in the order the compiled code lists them and runs it at once, so its
// definitions land in the globals. It then leaves the main chunk loaded, but not called, on the
// stack top for Run. The first library that fails ends the load with EXECUTE_RESULT_LOAD_FAILED,
// and the definitions of earlier libraries stay in place.
int CExecutor::Load(unsigned long long nCodeKey)
{
    if (!m_pLuaState)
        return EXECUTE_RESULT_NO_LUA_STATE;
    if (!m_pMacroCode)
        return EXECUTE_RESULT_BAD_CODE;
    lua_State* L = m_pLuaState;
    const _CompiledCode& code = *m_pMacroCode;

    // The line tables are rebuilt every turn. m_mapCmdLibDebugInfo is cleared so that libraries of
    // an earlier turn no longer translate error lines.
    m_vecMainLineTable.assign(code.line_num_table().begin(), code.line_num_table().end());
    m_mapCmdLibDebugInfo.clear();
    for (const _CmdLibCompiledInfo& lib : code.cmd_lib_compiled_info())
    {
        // The bytes are unscrambled in this local copy, not in the compiled code.
        std::string piece = lib.cmd_lib_lua_code();
        unsigned char* p = reinterpret_cast<unsigned char*>(&piece[0]);
        Unscramble(p, piece.size(), nCodeKey);
        // A binary piece that rvlua_checkchunk rejects counts as a syntax error without reaching
        // the loader. Every piece is loaded under the empty chunk name, the same as the main
        // chunk.
        int iErrorCode = LooksLikeMainChunk(p, piece.size())
                             ? luaL_loadbufferx(L, piece.data(), piece.size(), "", nullptr)
                             : LUA_ERRSYNTAX;
        if (iErrorCode != LUA_OK)
        {
            RVLOG_DEBUG("luaL_loadbuffer error! iErrorCode=%d", iErrorCode);
            return EXECUTE_RESULT_LOAD_FAILED;
        }
        // Called with no results and no message handler. On error the message stays on the stack
        // until the next turn's lua_settop(L, 0) clears it.
        iErrorCode = lua_pcall(L, 0, 0, 0);
        if (iErrorCode != LUA_OK)
        {
            RVLOG_DEBUG("lua_pcall error! iErrorCode=%d", iErrorCode);
            return EXECUTE_RESULT_LOAD_FAILED;
        }
        SCmdLibDebugInfo info;
        info.m_strCmdLibName = lib.cmd_lib_name();
        info.m_vecLineNumTable.assign(lib.line_num_table().begin(), lib.line_num_table().end());
        // The first library of a name stays.
        m_mapCmdLibDebugInfo.emplace(lib.cmd_lib_name(), std::move(info));
    }

    std::vector<unsigned char> buffer;
    try
    {
        // If memory runs out while copying the main code, the result is EXECUTE_RESULT_BAD_CODE.
        buffer.assign(code.lua_code().begin(), code.lua_code().end());
    }
    catch (const std::bad_alloc&)
    {
        return EXECUTE_RESULT_BAD_CODE;
    }
    Unscramble(buffer.data(), buffer.size(), nCodeKey);
    // A binary main chunk that fails rvlua_checkchunk is refused before the loader and logged as
    // not matching the key. A text chunk is left to luaL_loadbufferx.
    if (!LooksLikeMainChunk(buffer.data(), buffer.size()))
    {
        RVLOG_DEBUG("script code does not match the code key");
        return EXECUTE_RESULT_LOAD_FAILED;
    }
    // On success the chunk's function stays on the stack top for Run's first lua_pcall.
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(buffer.data()), buffer.size(), "", nullptr) != LUA_OK)
        return EXECUTE_RESULT_LOAD_FAILED;
    return EXECUTE_RESULT_OK;
}

int CExecutor::Run(unsigned long long nCodeKey)
{
    if (!m_pLuaState)
        return EXECUTE_RESULT_NO_LUA_STATE;
    lua_State* L = m_pLuaState;
    // What a failed turn left behind goes now, so an endless failing run
    // keeps a bounded stack.
    lua_settop(L, 0);

    // Names present before the load are recorded, so globals that this turn's libraries and main
    // chunk define are added to m_setAddedGlobals. For example, if the first turn defines Foo and
    // main, both are added. In the second turn both exist beforehand, so nothing new is added, and
    // nothing is removed here.
    std::set<std::string> setBefore;
    GetGlobalNames(setBefore);

    int iResult = Load(nCodeKey);
    // Set before the early return, so a load failure marks the turn as failed for ThreadRunMacro.
    m_bTurnFailed = iResult != EXECUTE_RESULT_OK;
    if (iResult != EXECUTE_RESULT_OK)
        return iResult;

    // Runs the main chunk, which defines main and the script's other globals.
    int iCallResult = lua_pcall(L, 0, 0, 0);
    if (iCallResult == LUA_OK)
    {
        // The hook finds its executor through rvlua_getrunner, and the runner is set here, before
        // the hook is installed.
        rvlua_setrunner(L, this);
        // Lanes are set up only when the script defined a global that is a table named Thread.
        lua_getglobal(L, "Thread");
        bool bThreads = lua_istable(L, -1);
        lua_pop(L, 1);
        if (bThreads)
            CThreadHelper::SetUpLanes(L);
        std::set<std::string> setAfter;
        GetGlobalNames(setAfter);
        for (const std::string& name : setAfter)
        {
            if (setBefore.find(name) == setBefore.end())
                m_setAddedGlobals.insert(name);
        }
        // The hook goes on last: the stop it raises must land inside main's
        // call, not in the unprotected set-up of the lanes.
        LuaSetHook();
        // If main is not defined, lua_pcall fails on calling nil, and the turn is reported as a
        // runtime error.
        lua_getglobal(L, "main");
        iCallResult = lua_pcall(L, 0, 0, 0);
    }

    iResult = EXECUTE_RESULT_OK;
    // Any error but the script's own end fails the turn, whether or not its
    // value has a text to report.
    m_bTurnFailed = iCallResult != LUA_OK;
    if (iCallResult != LUA_OK)
    {
        iResult = EXECUTE_RESULT_RUNTIME_ERROR;
        // Every value left on the stack is logged and popped, top first. Only values that are
        // strings or numbers go to ReportRuntimeError.
        bool bTop = true;
        while (lua_gettop(L) > 0)
        {
            size_t nLength = 0;
            const char* pText = lua_isstring(L, -1) ? lua_tolstring(L, -1, &nLength) : nullptr;
            bool bHasText = pText != nullptr;
            std::string strText = bHasText ? std::string(pText, nLength) : std::string();
            RVLOG_DEBUG("run error msg: %s", bHasText ? strText.c_str() : "(null)");
            lua_pop(L, 1);
            bool bWasTop = bTop;
            bTop = false;
            if (!bHasText)
                continue;
            // A declined message means the script's own end. If it was the top value, the turn
            // does not count as failed. The loop stops, leaving any lower values until the next
            // turn's lua_settop.
            if (ReportRuntimeError(iCallResult, strText) < 0)
            {
                if (bWasTop)
                    m_bTurnFailed = false;
                break;
            }
        }
    }

    // ClearLuaAuxLib runs after every turn, failed or not, but only for an executor that owns its
    // state.
    if (m_iOwnsState == 1)
        ClearLuaAuxLib(L);
    CExecutorMgr::OnTracePrint("", 0, LuaString::Runner::RunScriptEnd);
    return iResult;
}

void CExecutor::LuaSetHook()
{
    // Hooks call and return events, plus a count event every STOP_CHECK_INSTRUCTIONS instructions.
    // The count event only checks for a stop, while call and return events go to CheckSignal,
    // which also obeys pause and resume. There are no line events, and CDebugger overrides this.
    lua_sethook(m_pLuaState, &CExecutor::LuaExecuteHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT,
                STOP_CHECK_INSTRUCTIONS);
}

CExecutor* CExecutor::GetExecutor(lua_State* L)
{
    return static_cast<CExecutor*>(rvlua_getrunner(L));
}

CExecutor* CExecutor::RunnerOf(lua_State* L)
{
    CExecutor* pExecutor = GetExecutor(L);
    if (pExecutor)
        return pExecutor;
    // When L has no runner of its own, it is taken as a coroutine: the main thread is read from
    // the registry and its runner is used. For the main thread itself this gives null instead of a
    // second look-up.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* pMain = lua_tothread(L, -1);
    lua_pop(L, 1);
    return (pMain && pMain != L) ? GetExecutor(pMain) : nullptr;
}

void CExecutor::LuaExecuteHook(lua_State* L, lua_Debug* ar)
{
    CExecutor* pExecutor = GetExecutor(L);
    if (!pExecutor)
    {
        // A coroutine has no executor of its own, yet a loop inside it must
        // still end on a stop: ask the executor of the state's main thread.
        if (ar->event == LUA_HOOKCOUNT)
        {
            CExecutor* pMainExecutor = RunnerOf(L);
            if (pMainExecutor)
                pMainExecutor->CheckStop(L);
        }
        return;
    }
    // The count event only reads the status word, with no lock. Call and return events go through
    // the virtual CheckSignal, where a pause can block this thread.
    if (ar->event == LUA_HOOKCOUNT)
        pExecutor->CheckStop(L);
    else
        pExecutor->CheckSignal(L, ar);
}

void CExecutor::CheckStop(lua_State* L)
{
    // luaL_error does not return. It unwinds to the lua_pcall of main in Run.
    if (m_eExecutingStatus.load() == EXECUTING_STATUS_STOP)
        luaL_error(L, END_SCRIPT);
}

void CExecutor::CheckSignal(lua_State* L, void* /*pDebug*/)
{
    // No C++ object may be alive where luaL_error unwinds.
    if (ObeyRequests())
        luaL_error(L, END_SCRIPT);
}

bool CExecutor::ObeyRequests()
{
    if (m_bScriptThread)
        return false;
    // The status is read again after every change, so a stop that arrives while paused still
    // returns true. Each change is checked again under the mutex, so a request that lands between
    // the load and the lock sends the loop round again instead of being overwritten. For example,
    // PAUSE becomes PAUSED, is reported and waits; Resume then stores RESUME, the wait ends,
    // RESUME becomes RUNED and the method returns false.
    for (;;)
    {
        int32_t eStatus = m_eExecutingStatus.load();
        if (eStatus == EXECUTING_STATUS_STOP)
            return true;
        if (eStatus == EXECUTING_STATUS_RESUME)
        {
            bool bChanged = false;
            {
                std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
                if (m_eExecutingStatus.load() == EXECUTING_STATUS_RESUME)
                {
                    m_eExecutingStatus.store(EXECUTING_STATUS_RUNED);
                    bChanged = true;
                }
            }
            if (bChanged)
            {
                ReportStatus(EXECUTING_STATUS_RUNED);
                return false;
            }
            continue;
        }
        if (eStatus == EXECUTING_STATUS_PAUSE)
        {
            bool bChanged = false;
            {
                std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
                if (m_eExecutingStatus.load() == EXECUTING_STATUS_PAUSE)
                {
                    m_eExecutingStatus.store(EXECUTING_STATUS_PAUSED);
                    bChanged = true;
                }
            }
            if (bChanged)
            {
                ReportStatus(EXECUTING_STATUS_PAUSED);
                std::unique_lock<std::mutex> lock(m_pWakeUp->m_mtx);
                m_pWakeUp->m_cv.wait(lock, [this] { return m_eExecutingStatus.load() != EXECUTING_STATUS_PAUSED; });
            }
            continue;
        }
        // Any other status (running, stopped or a step request) needs nothing here.
        return false;
    }
}

bool CExecutor::WaitInCommand(std::chrono::steady_clock::duration tWait, bool bPausable)
{
    using Clock = std::chrono::steady_clock;
    if (m_bScriptThread)
    {
        std::this_thread::sleep_for(tWait);
        return true;
    }
    Clock::duration tLeft = tWait;
    for (;;)
    {
        // The deadline is rebuilt each round from the time left, so time spent paused in
        // ObeyRequests does not count. For example, a 100 ms wait paused after 30 ms waits 70 ms
        // more after the resume.
        const Clock::time_point tEnd = Clock::now() + tLeft;
        int32_t eStatus = EXECUTING_STATUS_RUNED;
        bool bWoken = false;
        {
            std::unique_lock<std::mutex> lock(m_pWakeUp->m_mtx);
            // The predicate keeps the status it saw in eStatus. Without bPausable, only a stop
            // ends the wait early.
            bWoken = m_pWakeUp->m_cv.wait_until(lock, tEnd, [&] {
                eStatus = m_eExecutingStatus.load();
                return eStatus == EXECUTING_STATUS_STOP ||
                       (bPausable && (eStatus == EXECUTING_STATUS_PAUSE || eStatus == EXECUTING_STATUS_RESUME));
            });
        }
        // A timeout means the full time passed with no request that matters to this wait.
        if (!bWoken)
            return true;
        if (eStatus == EXECUTING_STATUS_STOP)
            return false;
        // What was left when the pause came is waited after it.
        tLeft = std::max(tEnd - Clock::now(), Clock::duration::zero());
        if (ObeyRequests())
            return false;
        // A pause that came with no time left is still obeyed, and then the wait ends.
        if (tLeft == Clock::duration::zero())
            return true;
    }
}

void CExecutor::CtrlExecuteStatus(EXECUTING_STATUS eExecutingStatus)
{
    assert(eExecutingStatus != EXECUTING_STATUS_RUNED && eExecutingStatus != EXECUTING_STATUS_PAUSED &&
           eExecutingStatus != EXECUTING_STATUS_STOPED);
    int32_t eOld = EXECUTING_STATUS_STOPED;
    bool bChanged = false;
    {
        std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
        eOld = m_eExecutingStatus.load();
        // A pending stop stays, a run that has ended stays ended, and a
        // paused run is paused already.
        bool bKept = eOld == eExecutingStatus || eOld == EXECUTING_STATUS_STOP || eOld == EXECUTING_STATUS_STOPED ||
                     (eOld == EXECUTING_STATUS_PAUSED && eExecutingStatus == EXECUTING_STATUS_PAUSE);
        if (!bKept)
        {
            m_eExecutingStatus.store(eExecutingStatus);
            bChanged = true;
            // Every accepted request wakes all waiters on the shared wake-up object; a request
            // kept aside wakes none.
            m_pWakeUp->m_cv.notify_all();
        }
    }
    if (bChanged)
        RVLOG_DEBUG("m_eExecutingStatus = %d", static_cast<int>(eExecutingStatus));
    else if (eOld != eExecutingStatus)
        RVLOG_DEBUG("request %d left aside: the status is %d", static_cast<int>(eExecutingStatus),
                    static_cast<int>(eOld));
}

void CExecutor::Stop()
{
    CtrlExecuteStatus(EXECUTING_STATUS_STOP);
}

void CExecutor::Pause()
{
    CtrlExecuteStatus(EXECUTING_STATUS_PAUSE);
}

void CExecutor::Resume()
{
    CtrlExecuteStatus(EXECUTING_STATUS_RESUME);
}

void CExecutor::SetExecutingStatus(EXECUTING_STATUS eExecutingStatus)
{
    {
        std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
        // A status that has not changed is neither stored again nor reported.
        if (m_eExecutingStatus.load() == eExecutingStatus)
            return;
        m_eExecutingStatus.store(eExecutingStatus);
    }
    ReportStatus(eExecutingStatus);
}

void CExecutor::MarkRunStarted()
{
    {
        std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
        int32_t eOld = m_eExecutingStatus.load();
        // A stop or pause asked for before the thread started stays as it is, for the hook to
        // obey.
        if (eOld == EXECUTING_STATUS_RESUME || eOld == EXECUTING_STATUS_STOPED)
            m_eExecutingStatus.store(EXECUTING_STATUS_RUNED);
    }
    ReportStatus(EXECUTING_STATUS_RUNED);
}

void CExecutor::MarkRunEnded(const std::function<void()>& onStopped)
{
    int32_t eOld = EXECUTING_STATUS_STOPED;
    {
        std::lock_guard<std::mutex> lock(m_pWakeUp->m_mtx);
        // The exchange under the lock makes the end final: a later request finds STOPED, which
        // CtrlExecuteStatus keeps.
        eOld = m_eExecutingStatus.exchange(EXECUTING_STATUS_STOPED);
    }
    // onStopped runs only when a stop was pending, not when the run ended on its own.
    if (eOld == EXECUTING_STATUS_STOP && onStopped)
        onStopped();
    // An executor that was already stopped is not reported again.
    if (eOld != EXECUTING_STATUS_STOPED)
        ReportStatus(EXECUTING_STATUS_STOPED);
}

void CExecutor::ReportStatus(EXECUTING_STATUS eExecutingStatus)
{
    RVLOG_DEBUG("m_eExecutingStatus = %d", static_cast<int>(eExecutingStatus));
    // Requests are only logged. The three reached states go to the run manager, which reports them
    // only for the run of the calling thread.
    if (eExecutingStatus == EXECUTING_STATUS_RUNED || eExecutingStatus == EXECUTING_STATUS_PAUSED ||
        eExecutingStatus == EXECUTING_STATUS_STOPED)
        CExecutorMgr::OnStatusUpdate(eExecutingStatus);
}

CExecutor::EXECUTING_STATUS CExecutor::GetExecutingStatus() const
{
    return static_cast<EXECUTING_STATUS>(m_eExecutingStatus.load());
}

int CExecutor::ReportRuntimeError(int iResultCode, std::string strMsg)
{
    RVLOG_DEBUG("strMsg:%s", strMsg.c_str());
    // A message that is exactly EndScript is declined before any parsing.
    if (strMsg == END_SCRIPT)
        return -1;

    // Pieces between runs of colons; leading colons are skipped.
    std::vector<std::pair<size_t, size_t>> pieces; // begin, end
    for (size_t i = 0; i < strMsg.size() && pieces.size() < 2;)
    {
        if (strMsg[i] == ':')
        {
            ++i;
            continue;
        }
        size_t j = strMsg.find(':', i);
        if (j == std::string::npos)
            j = strMsg.size();
        pieces.emplace_back(i, j);
        i = j;
    }
    std::string strHead = pieces.empty() ? std::string() : strMsg.substr(pieces[0].first, pieces[0].second - pieces[0].first);
    int iLuaLine = 0;
    bool bPosition = false;
    std::string strText;
    if (pieces.size() >= 2)
    {
        std::string strLine = strMsg.substr(pieces[1].first, pieces[1].second - pieces[1].first);
        bPosition = std::sscanf(strLine.c_str(), "%d", &iLuaLine) == 1;
        if (!bPosition)
            iLuaLine = 0;
        // The text is all that follows the line and its colons.
        size_t nTextStart = strMsg.find_first_not_of(':', pieces[1].second);
        if (nTextStart != std::string::npos)
            strText = strMsg.substr(nTextStart);
    }
    if (!bPosition)
    {
        // No position to strip: the whole message is the text.
        strText = strMsg;
        iLuaLine = 0;
    }
    // With a position, a stop arrives as the text after the line's colon, space included. For
    // example, [string ""]:12: EndScript is declined here.
    if (strText == std::string(" ") + END_SCRIPT)
        return -1;
    RVLOG_DEBUG("pMsgHead:%s", strHead.c_str());

    std::string strOwner;
    unsigned int nSourceLine = 0;
    size_t nFirstQuote = strHead.find('"');
    // Without a quote in the head, no table is consulted and the line stays 0. With a single quote
    // the owner stays empty, so the main table is used.
    if (bPosition && nFirstQuote != std::string::npos)
    {
        size_t nLastQuote = strHead.rfind('"');
        if (nLastQuote > nFirstQuote)
            strOwner = strHead.substr(nFirstQuote + 1, nLastQuote - nFirstQuote - 1);
        const std::vector<uint32_t>* pTable = nullptr;
        // Library names are matched through the map's CaseInsensitiveCompare. An unknown name
        // leaves the line at 0.
        if (strOwner != SCRIPT_OWNER_NAME)
        {
            auto it = m_mapCmdLibDebugInfo.find(strOwner);
            if (it != m_mapCmdLibDebugInfo.end())
                pTable = &it->second.m_vecLineNumTable;
        }
        else
            pTable = &m_vecMainLineTable;
        if (pTable && iLuaLine > 0 && pTable->size() >= static_cast<size_t>(iLuaLine))
            nSourceLine = (*pTable)[iLuaLine - 1];
    }

    std::string strReport;
    // A nonzero result code is formatted with the source line and the text after the position;
    // with code 0, only the head is reported. If the measuring snprintf gives 0 or less, or
    // FormatInto fails, an empty report is still sent.
    if (iResultCode != 0)
    {
        int n = std::snprintf(nullptr, 0, LuaString::Runner::RuntimeError, iResultCode, static_cast<int>(nSourceLine),
                              strText.c_str());
        if (n > 0)
        {
            std::vector<char> buf(static_cast<size_t>(n) + 1);
            if (VoveDer::FormatInto(buf.data(), buf.size(), LuaString::Runner::RuntimeError, iResultCode,
                                    static_cast<int>(nSourceLine), strText.c_str()))
                strReport.assign(buf.data(), static_cast<size_t>(n));
        }
    }
    else
        strReport = strHead;
    strReport = Utf8CutAt(strReport, MAX_REPORT_BYTES, EUtf8Malformed::KEEP_BYTES);

    RVLOG_DEBUG("%s", strReport.c_str());
    // The trace goes to the run of the calling thread; from any other thread it is dropped.
    CExecutorMgr::OnTracePrint(strOwner, nSourceLine, strReport);
    return 0;
}

void CExecutor::GetGlobalNames(std::set<std::string>& setNames)
{
    if (!m_pLuaState)
        return;
    lua_State* L = m_pLuaState;
    // Only string keys of the globals table are collected. lua_tolstring is used only on keys that
    // are already strings, so no key is converted in place, which would break lua_next.
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(L);
    while (lua_next(L, -2) != 0)
    {
        if (lua_type(L, -2) == LUA_TSTRING)
        {
            size_t nLength = 0;
            const char* p = lua_tolstring(L, -2, &nLength);
            setNames.insert(std::string(p, nLength));
        }
        // Pops the value and keeps the key for the next lua_next.
        lua_pop(L, 1);
    }
    // Pops the globals table, leaving the stack as it was.
    lua_pop(L, 1);
}

} // namespace VelmarLua
