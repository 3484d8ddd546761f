// The executor's seam towards script threads.
#include "Executor.h"
#include "ThreadHelper.h"

namespace VelmarLua {

int CExecutor::CThreadHelper::InitLib(lua_State* L)
{
    return ThreadHelper::InitLib(L);
}

void CExecutor::CThreadHelper::SetUpLanes(lua_State* L)
{
    ThreadHelper::SetUpLanes(L);
}

} // namespace VelmarLua
