// The run manager's seam towards the debugger.
#include "ExecutorMgr.h"

namespace VelmarLua {

std::shared_ptr<CExecutor> CExecutorMgr::NewExecutor(int /*iDebug*/)
{
    // The debugger plugs in here; for now a debug run is a plain run.
    return std::make_shared<CExecutor>();
}

void CExecutorMgr::StepDebugRun(CExecutor& /*executor*/, bool /*bStepOver*/)
{
}

} // namespace VelmarLua
