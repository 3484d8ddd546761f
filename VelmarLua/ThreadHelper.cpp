#include "ThreadHelper.h"

#include <new>
#include <set>
#include <string>

#include "Executor.h"
#include "Lanes.h"
#include "Logger.h"
#include "LuaStringRunner.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "rvlua.h"
}

namespace VelmarLua {
namespace ThreadHelper {

namespace {

const char* const RUNNER_PTR_GLOBAL_NAME = "__VAROROZ_CURRENT_RUNNER_PTR_NAME__";

const char* const LANES_SET_UP_TEXT =
    "if lua_lanes == null then lua_lanes = require 'lanes'.configure{with_timers = FALSE, on_state_create = "
    "ThreadHelper.InitLuaState } end;if Thread_SharedVariableStore == null then Thread_SharedVariableStore = "
    "lua_lanes.linda() end;";

// A lane's executor: a copy of the run's executor that owns no state until
// it is bound to the lane's.
class CLaneExecutor : public CExecutor
{
public:
    explicit CLaneExecutor(const CExecutor& runExecutor)
        : CExecutor(runExecutor)
    {
        m_pLuaState = nullptr;
        m_iOwnsState = 0;
        m_bScriptThread = true;
    }

    void Bind(lua_State* L)
    {
        m_pLuaState = L;
        m_iOwnsState = 0;
        rvlua_setrunner(L, this);
    }
};

// The lane state's hold on its executor, from the state's making to the
// lane's finalizer; a state closed earlier still releases it.
struct SExecutorHold
{
    CLaneExecutor* m_pExecutor;
};

char HOLD_KEY;

// The copy that CreateThread took on the run thread, waiting for the lane
// state that gen makes on the same thread.
thread_local CLaneExecutor* t_pPendingCopy = nullptr;

int HoldGc(lua_State* L)
{
    SExecutorHold* pHold = static_cast<SExecutorHold*>(lua_touserdata(L, 1));
    if (pHold && pHold->m_pExecutor)
    {
        if (CExecutor::GetExecutor(L) == pHold->m_pExecutor)
            rvlua_setrunner(L, nullptr);
        delete pHold->m_pExecutor;
        pHold->m_pExecutor = nullptr;
    }
    return 0;
}

SExecutorHold* GetHold(lua_State* L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &HOLD_KEY);
    SExecutorHold* pHold = static_cast<SExecutorHold*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return pHold;
}

const luaL_Reg THREAD_HELPER_FUNCTIONS[] = {
    {"InitLuaState", &LuaFunInitLuaState},
    {"InitThread", &LuaFunInit},
    {"CreateThread", &LuaFunCreate},
    {"DestroyThread", &LuaFunDestroy},
    {nullptr, nullptr},
};

std::string CreateText(const std::set<std::string>& setAddedGlobals)
{
    std::string strText = "local copy_table = {};";
    for (const std::string& strName : setAddedGlobals)
        strText += "copy_table." + strName + "=_ENV." + strName + ";";
    strText += std::string("copy_table.") + RUNNER_PTR_GLOBAL_NAME + "=_ENV." + RUNNER_PTR_GLOBAL_NAME + ";";
    strText += "local gen = lua_lanes.gen('*', { globals = copy_table,";
    strText += "required = {'ThreadHelper'}, cancelstep = 10 }, body_func);";
    strText += "return gen(thread_func)";
    return strText;
}

// Loads and runs text; its results, or the error message, stay on the stack.
void RunText(lua_State* L, const std::string& strText)
{
    if (luaL_loadstring(L, strText.c_str()) == LUA_OK)
        lua_pcall(L, 0, LUA_MULTRET, 0);
}

} // namespace

int InitLib(lua_State* L)
{
    luaL_checkversion(L);
    lua_createtable(L, 0, 4);
    luaL_setfuncs(L, THREAD_HELPER_FUNCTIONS, 0);
    return 1;
}

int LuaFunInitLuaState(lua_State* L)
{
    luaL_requiref(L, "ThreadHelper", &InitLib, 1);
    lua_pop(L, 1);
    if (t_pPendingCopy)
    {
        SExecutorHold* pHold = static_cast<SExecutorHold*>(lua_newuserdata(L, sizeof(SExecutorHold)));
        pHold->m_pExecutor = nullptr;
        lua_createtable(L, 0, 1);
        lua_pushcfunction(L, &HoldGc);
        lua_setfield(L, -2, "__gc");
        lua_setmetatable(L, -2);
        // From here the state owns the copy, whatever becomes of the lane.
        pHold->m_pExecutor = t_pPendingCopy;
        t_pPendingCopy = nullptr;
        lua_rawsetp(L, LUA_REGISTRYINDEX, &HOLD_KEY);
    }
    return 0;
}

namespace {

// Returns 0, or -1 with the message pushed.
int InitBody(lua_State* L)
{
    RVLOG_DEBUG("LuaFunInit Begin");
    // The run's executor named here may be gone already: the lane uses the
    // copy that was taken on the run thread when the lane was made.
    lua_getglobal(L, RUNNER_PTR_GLOBAL_NAME);
    lua_pop(L, 1);
    SExecutorHold* pHold = GetHold(L);
    if (!pHold || !pHold->m_pExecutor)
    {
        lua_pushliteral(L, "InitThread: no executor was handed to this thread");
        return -1;
    }
    CLaneExecutor* pExecutor = pHold->m_pExecutor;
    if (CExecutor::GetExecutor(L) == pExecutor)
        return 0; // already bound
    RVLOG_DEBUG("New CExecutor(*pExecutor) = %p", static_cast<void*>(pExecutor));
    pExecutor->Bind(L);
    pExecutor->Create();
    int nTop = lua_gettop(L);
    RunText(L, "set_finalizer(ThreadHelper.DestroyThread)");
    lua_settop(L, nTop);
    RVLOG_DEBUG("LuaFunInit End");
    return 0;
}

} // namespace

int LuaFunInit(lua_State* L)
{
    if (InitBody(L) < 0)
        return lua_error(L);
    return 0;
}

int LuaFunCreate(lua_State* L)
{
    lua_settop(L, 0);
    CExecutor* pExecutor = CExecutor::GetExecutor(L);
    if (!pExecutor)
    {
        lua_pushliteral(L, "CreateThread: this Lua state has no executor");
        return 1;
    }
    std::string strText = CreateText(pExecutor->GetAddedGlobals());
    RVLOG_DEBUG("%s", strText.c_str());
    // The lane's executor is copied here, on the run thread, where nothing
    // rebuilds the run's tables meanwhile.
    delete t_pPendingCopy;
    t_pPendingCopy = new (std::nothrow) CLaneExecutor(*pExecutor);
    if (!t_pPendingCopy)
    {
        lua_pushliteral(L, "CreateThread: not enough memory");
        return 1;
    }
    RunText(L, strText);
    // Not taken by a lane state: no lane was made.
    delete t_pPendingCopy;
    t_pPendingCopy = nullptr;
    if (lua_gettop(L) == 0)
        lua_pushnil(L);
    return 1;
}

int LuaFunDestroy(lua_State* L)
{
    RVLOG_DEBUG("LuaFunDestroy for sub thread is called");
    CExecutor* pExecutor = CExecutor::GetExecutor(L);
    if (lua_type(L, 1) == LUA_TSTRING)
    {
        std::string strError = lua_tostring(L, 1);
        if (pExecutor)
        {
            pExecutor->ReportRuntimeError(2, strError);
            pExecutor->ReportRuntimeError(0, LuaString::Runner::ThreadRuntimeError);
        }
        else
            RVLOG_DEBUG("thread error: %s", strError.c_str());
    }
    SExecutorHold* pHold = GetHold(L);
    if (pHold && pHold->m_pExecutor)
    {
        delete pHold->m_pExecutor;
        pHold->m_pExecutor = nullptr;
    }
    rvlua_setrunner(L, nullptr);
    return 0;
}

int LoadLanesCore(lua_State* L)
{
    std::string strText = Lanes::ModuleText();
    if (luaL_loadstring(L, strText.c_str()) == LUA_OK)
        lua_pcall(L, 0, LUA_MULTRET, 0);
    return 1;
}

void SetUpLanes(lua_State* L)
{
    int nTop = lua_gettop(L);
    luaopen_lanes_embedded(L, &LoadLanesCore);
    lua_pop(L, 1);
    RunText(L, LANES_SET_UP_TEXT);
    lua_settop(L, nTop);
}

} // namespace ThreadHelper
} // namespace VelmarLua
