// The run manager's seam towards the debugger.
#include "Debugger.h"
#include "ExecutorMgr.h"

namespace VelmarLua {

std::shared_ptr<CExecutor> CExecutorMgr::NewExecutor(int iDebug)
{
    if (iDebug)
        return std::make_shared<CDebugger>();
    return std::make_shared<CExecutor>();
}

void CExecutorMgr::StepDebugRun(CExecutor& executor, bool bStepOver)
{
    // Only a debug run steps; a plain run ignores the request.
    CDebugger* pDebugger = dynamic_cast<CDebugger*>(&executor);
    if (!pDebugger)
        return;
    if (bStepOver)
        pDebugger->StepOver();
    else
        pDebugger->StepInto();
}

} // namespace VelmarLua
