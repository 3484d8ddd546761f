#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

#include "Executor.h"
#include "MacroObserver.h"

namespace VelmarLua {

class CMacroCode;

// Starts runs of compiled scripts on threads of their own, keeps the
// registry of live runs, routes requests to them and relays their notices
// to the observer. Class-level only.
class CExecutorMgr
{
public:
    // Registers a new run and starts its thread; the run is addressable by
    // the returned run thread ID as soon as the call returns. 0 when the
    // thread could not be started. A run-once script whose key has a live
    // run is refused: nothing is registered and no notice is sent, and the
    // returned ID names no run. nCodeKey undoes the compiler's scrambling.
    static unsigned long RunMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode,
                                  unsigned long long nCodeKey);
    static unsigned long DebugMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode,
                                    unsigned long long nCodeKey);
    // The same with m_codeEncryptKey as the code key.
    static unsigned long RunMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode);
    static unsigned long DebugMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode);

    // ID 0: every run of the key (result 1); otherwise the run of that ID,
    // whatever its key (1 when it is registered, else 0).
    static int StopMacro(std::string strRunKey, unsigned long nRunThreadID);
    static int PauseMacro(std::string strRunKey, unsigned long nRunThreadID);
    static int ResumeMacro(std::string strRunKey, unsigned long nRunThreadID);
    static int FlipMacroState(std::string strRunKey, unsigned long nRunThreadID);
    static int IsMacroRunning(std::string strRunKey);
    static int StepInto(std::string strRunKey);
    static int StepOver(std::string strRunKey);
    static void StopAllMacro(int iFlag);

    static void SetStatusObserver(CMacroObserver* pObserver);

    // Relays from the runs; dropped unless the caller is a registered run thread.
    static void OnStatusUpdate(CExecutor::EXECUTING_STATUS eStatus);
    static void OnTracePrint(std::string strOwnerName, unsigned int nLine, std::string strText);
    static void OnPausedPosUpdate(std::string strFilePath, unsigned int nSourceLine, unsigned int nPauseReason);

    // The calling thread's registry entry, or an empty pair.
    static VmwarePair GetThreadVmware();
    // The run thread ID of a thread: 0 for a thread that runs no run.
    static unsigned long TransThreadID(std::thread::id threadID);

    static void ThreadRunMacro(unsigned long nRunThreadID, std::string strRunKey,
                               std::shared_ptr<CExecutor> pExecutor, unsigned long long nCodeKey);

    // Registered runs right now.
    static size_t RunCount();
    // Lanes of any run whose thread has not ended yet; a lane may outlive
    // the run that started it.
    static size_t LaneCount();
    // Waits, at most tWait, until no run is registered and no lane is left:
    // what a program waits for before it ends. False when time ran out.
    static bool WaitForRunsAndLanes(std::chrono::milliseconds tWait);

    // The code key of the product, set by the engine; 0 until then.
    static std::atomic<unsigned long long> m_codeEncryptKey;

private:
    enum REQUEST
    {
        REQUEST_STOP,
        REQUEST_PAUSE,
        REQUEST_RESUME,
        REQUEST_FLIP,
    };

    static unsigned long StartRun(const std::string& strRunKey, const std::shared_ptr<CMacroCode>& pMacroCode,
                                  unsigned long long nCodeKey, int iDebug);
    // A debugger for a debug run, else a plain executor.
    static std::shared_ptr<CExecutor> NewExecutor(int iDebug);
    // A step request for a debug run; plain runs are left alone.
    static void StepDebugRun(CExecutor& executor, bool bStepOver);
    static bool LookUpCallingRun(VmwarePair& vmware, unsigned long& nRunThreadID);
    static int Request(REQUEST eRequest, const std::string& strRunKey, unsigned long nRunThreadID);
    static void ApplyRequest(REQUEST eRequest, CExecutor& executor, bool bByKey);

    // Never destroyed: run threads are detached and may end while the
    // process ends.
    static std::map<unsigned long, VmwarePair>& m_mapVmware;
    static std::map<std::thread::id, unsigned long>& m_mapThreadIDs;
    static std::shared_mutex& m_mtxVmware;
    static std::atomic<CMacroObserver*> m_pMacroObserver;
    static unsigned long m_nLastRunThreadID;
};

} // namespace VelmarLua

// The script threads' cancellation test asks this; it always answers 0, so
// stopping a run leaves the threads it started running.
extern "C" int CMRVRunnerExecuteStopCheck();
