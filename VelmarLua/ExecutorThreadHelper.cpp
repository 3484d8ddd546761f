// The executor's seam towards script threads.
#include "Executor.h"

#include "Logger.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace VelmarLua {

int CExecutor::CThreadHelper::InitLib(lua_State* L)
{
    luaL_checkversion(L);
    lua_createtable(L, 0, 4);
    return 1;
}

void CExecutor::CThreadHelper::SetUpLanes(lua_State* /*L*/)
{
    RVLOG_DEBUG("script threads are not available in this build");
}

} // namespace VelmarLua
