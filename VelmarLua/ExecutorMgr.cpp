/*
 * Starts, tracks and controls script runs, each on a detached thread of its own. StartRun creates
 * an executor (a CDebugger for a debug run), gives it an ID and enters it in m_mapVmware under its
 * run key. The run thread maps its std::thread::id to that ID and repeats turns until the repeat
 * rule or a stop ends the run. It then closes the state and removes both entries. Requests from
 * other threads find runs by ID or by run key under a shared lock and set the executor's status
 * word. Status, trace and paused-position reports go to the observer for the run of the calling
 * thread.
 */
#include "ExecutorMgr.h"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "Debugger.h"
#include "EmuBackend.h"
#include "Lanes.h"
#include "Macro.h"

namespace VelmarLua {

namespace {

// A 50 ms pause follows every turn, the last one included.
const useconds_t TURN_PAUSE_US = 50000;

enum REPEAT_TYPE
{
    REPEAT_TYPE_COUNT = 0,
    REPEAT_TYPE_ENDLESS = 1,
};

// True for a requested stop and for a run that has ended.
bool IsStopping(CExecutor::EXECUTING_STATUS eStatus)
{
    return eStatus == CExecutor::EXECUTING_STATUS_STOPED || eStatus == CExecutor::EXECUTING_STATUS_STOP;
}

} // namespace

// These objects are never destroyed, so a detached run thread still finds them during static
// destruction.
std::map<unsigned long, VmwarePair>& CExecutorMgr::m_mapVmware = *new std::map<unsigned long, VmwarePair>;
std::map<std::thread::id, unsigned long>& CExecutorMgr::m_mapThreadIDs = *new std::map<std::thread::id, unsigned long>;
std::shared_mutex& CExecutorMgr::m_mtxVmware = *new std::shared_mutex;
std::atomic<CMacroObserver*> CExecutorMgr::m_pMacroObserver{nullptr};
std::atomic<unsigned long long> CExecutorMgr::m_codeEncryptKey{0};
// The last run ID handed out; changed here only under m_mtxVmware.
unsigned long CExecutorMgr::m_nLastRunThreadID = 0;

unsigned long CExecutorMgr::RunMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode,
                                     unsigned long long nCodeKey)
{
    return StartRun(strRunKey, pMacroCode, nCodeKey, 0);
}

unsigned long CExecutorMgr::DebugMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode,
                                       unsigned long long nCodeKey)
{
    return StartRun(strRunKey, pMacroCode, nCodeKey, 1);
}

unsigned long CExecutorMgr::RunMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode)
{
    return StartRun(strRunKey, pMacroCode, m_codeEncryptKey.load(), 0);
}

unsigned long CExecutorMgr::DebugMacro(std::string strRunKey, std::shared_ptr<CMacroCode> pMacroCode)
{
    return StartRun(strRunKey, pMacroCode, m_codeEncryptKey.load(), 1);
}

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

unsigned long CExecutorMgr::StartRun(const std::string& strRunKey, const std::shared_ptr<CMacroCode>& pMacroCode,
                                     unsigned long long nCodeKey, int iDebug)
{
    // Without code no run starts, and 0 is returned, which is never a run ID.
    if (!pMacroCode)
        return 0;
    std::shared_ptr<CExecutor> pExecutor = NewExecutor(iDebug);
    pExecutor->SetMacroCode(pMacroCode);
    // A registered run that has not started counts as live, and keeps a
    // stop or pause that arrives before its thread runs.
    pExecutor->SetExecutingStatus(CExecutor::EXECUTING_STATUS_RESUME);

    unsigned long nRunThreadID = 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_mtxVmware);
        // IDs come from a counter and skip those of live runs.
        do
        {
            // IDs wrap at 32 bits and skip 0 and any ID still in the table. For example, after
            // 0xFFFFFFFF the masked sum is 0, which is skipped, so the next ID is 1.
            m_nLastRunThreadID = (m_nLastRunThreadID + 1) & 0xFFFFFFFFul;
        } while (m_nLastRunThreadID == 0 || m_mapVmware.count(m_nLastRunThreadID) != 0);
        nRunThreadID = m_nLastRunThreadID;

        // A run-once script does not start while a run with the same key has not reached STOPED.
        if (pMacroCode->run_once())
        {
            for (const auto& entry : m_mapVmware)
            {
                if (entry.second.first == strRunKey &&
                    entry.second.second->GetExecutingStatus() != CExecutor::EXECUTING_STATUS_STOPED)
                    return nRunThreadID;
            }
        }
        m_mapVmware[nRunThreadID] = VmwarePair(strRunKey, pExecutor);
    }

    try
    {
        // The thread gets its own copy of the shared pointer, so the executor lives on after the
        // table entry is erased.
        std::thread(&CExecutorMgr::ThreadRunMacro, nRunThreadID, strRunKey, pExecutor, nCodeKey).detach();
    }
    catch (const std::system_error&)
    {
        // If the thread cannot start, the entry is taken back and 0 is returned.
        std::unique_lock<std::shared_mutex> lock(m_mtxVmware);
        m_mapVmware.erase(nRunThreadID);
        return 0;
    }
    return nRunThreadID;
}

void CExecutorMgr::ThreadRunMacro(unsigned long nRunThreadID, std::string strRunKey,
                                  std::shared_ptr<CExecutor> pExecutor, unsigned long long nCodeKey)
{
    (void)strRunKey;
    const std::thread::id self = std::this_thread::get_id();
    {
        std::unique_lock<std::shared_mutex> lock(m_mtxVmware);
        // Registered before MarkRunStarted, so the status reports this thread makes find its run.
        m_mapThreadIDs[self] = nRunThreadID;
    }

    // The keys and buttons this thread presses are the run's; a wait inside
    // a post ends on a stop.
    CEmuBackend::SetThreadRun(nRunThreadID);
    CExecutor* pRun = pExecutor.get();
    // The check reads the status word with no lock through a raw pointer. pExecutor keeps the
    // object alive until the check is cleared after the loop.
    CEmuBackend::SetThreadStopCheck([pRun] { return IsStopping(pRun->GetExecutingStatus()); });
    pExecutor->MarkRunStarted();
    pExecutor->Create();

    uint32_t nTurn = 0;
    for (;;)
    {
        // The code is read again each turn, so the repeat rule comes from the executor's current
        // code.
        std::shared_ptr<CMacroCode> pCode = pExecutor->GetMacroCode();
        bool bStopping = IsStopping(pExecutor->GetExecutingStatus());
        bool bAnother = false;
        switch (pCode->repeat_type())
        {
        case REPEAT_TYPE_COUNT:
            // For example, repeat_time 3 gives turns 0, 1 and 2, and 0 gives no turn. An unknown
            // repeat type ends the run before any turn.
            bAnother = nTurn < pCode->repeat_time() && !bStopping;
            break;
        case REPEAT_TYPE_ENDLESS:
            bAnother = !bStopping;
            break;
        default:
            break;
        }
        if (!bAnother)
            break;
        pExecutor->Run(nCodeKey);
        // A stopped or failed turn lets go of what it held; one that ended
        // normally keeps it held.
        if (pExecutor->TurnFailed() || IsStopping(pExecutor->GetExecutingStatus()))
            CEmuBackend::ReleaseRun(nRunThreadID);
        ++nTurn;
        usleep(TURN_PAUSE_US);
    }

    // The stop check is cleared before the executor can leave the table.
    CEmuBackend::SetThreadStopCheck(nullptr);
    // A run ended by a stop lets go of what it held wherever the stop
    // landed: in a turn, in the pause after one, or past the last turn.
    pExecutor->MarkRunEnded([nRunThreadID] { CEmuBackend::ReleaseRun(nRunThreadID); });
    // The state goes before the run leaves the table, so that no run means
    // no run's state either.
    pExecutor->CloseState();
    {
        std::unique_lock<std::shared_mutex> lock(m_mtxVmware);
        m_mapVmware.erase(nRunThreadID);
        m_mapThreadIDs.erase(self);
    }
}

void CExecutorMgr::ApplyRequest(REQUEST eRequest, CExecutor& executor, bool bByKey)
{
    CExecutor::EXECUTING_STATUS eStatus = executor.GetExecutingStatus();
    switch (eRequest)
    {
    case REQUEST_STOP:
        // A stop sent by run key skips runs that are already stopping or ended. A stop sent by ID
        // always reaches the executor, where CtrlExecuteStatus keeps an ended run ended.
        if (!bByKey || !IsStopping(eStatus))
            executor.Stop();
        break;
    case REQUEST_PAUSE:
        executor.Pause();
        break;
    case REQUEST_RESUME:
        executor.Resume();
        break;
    case REQUEST_FLIP:
        // A running or resuming run is paused, and a paused or pausing one is resumed. Stop and
        // step states are left as they are.
        if (eStatus == CExecutor::EXECUTING_STATUS_RUNED || eStatus == CExecutor::EXECUTING_STATUS_RESUME)
            executor.Pause();
        else if (eStatus == CExecutor::EXECUTING_STATUS_PAUSED || eStatus == CExecutor::EXECUTING_STATUS_PAUSE)
            executor.Resume();
        break;
    }
}

int CExecutorMgr::Request(REQUEST eRequest, const std::string& strRunKey, unsigned long nRunThreadID)
{
    // By ID, the result is 0 when no such run is in the table and 1 otherwise. By key (ID 0),
    // every run with that key gets the request, and the result is 1 even when none matches.
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    if (nRunThreadID != 0)
    {
        auto it = m_mapVmware.find(nRunThreadID);
        if (it == m_mapVmware.end())
            return 0;
        ApplyRequest(eRequest, *it->second.second, false);
        return 1;
    }
    for (const auto& entry : m_mapVmware)
    {
        if (entry.second.first == strRunKey)
            ApplyRequest(eRequest, *entry.second.second, true);
    }
    return 1;
}

int CExecutorMgr::StopMacro(std::string strRunKey, unsigned long nRunThreadID)
{
    return Request(REQUEST_STOP, strRunKey, nRunThreadID);
}

int CExecutorMgr::PauseMacro(std::string strRunKey, unsigned long nRunThreadID)
{
    return Request(REQUEST_PAUSE, strRunKey, nRunThreadID);
}

int CExecutorMgr::ResumeMacro(std::string strRunKey, unsigned long nRunThreadID)
{
    return Request(REQUEST_RESUME, strRunKey, nRunThreadID);
}

int CExecutorMgr::FlipMacroState(std::string strRunKey, unsigned long nRunThreadID)
{
    return Request(REQUEST_FLIP, strRunKey, nRunThreadID);
}

int CExecutorMgr::IsMacroRunning(std::string strRunKey)
{
    // A registered run counts as running until its status is STOPED, including one whose thread
    // has not started yet (RESUME).
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    for (const auto& entry : m_mapVmware)
    {
        if (entry.second.first == strRunKey &&
            entry.second.second->GetExecutingStatus() != CExecutor::EXECUTING_STATUS_STOPED)
            return 1;
    }
    return 0;
}

int CExecutorMgr::StepInto(std::string strRunKey)
{
    // Every run with the key is asked to step, and plain runs ignore it. The result is 1 whether
    // or not any run matched.
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    for (const auto& entry : m_mapVmware)
    {
        if (entry.second.first == strRunKey)
            StepDebugRun(*entry.second.second, false);
    }
    return 1;
}

int CExecutorMgr::StepOver(std::string strRunKey)
{
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    for (const auto& entry : m_mapVmware)
    {
        if (entry.second.first == strRunKey)
            StepDebugRun(*entry.second.second, true);
    }
    return 1;
}

void CExecutorMgr::StopAllMacro(int /*iFlag*/)
{
    // iFlag plays no part; every registered run gets a stop request.
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    for (const auto& entry : m_mapVmware)
        entry.second.second->Stop();
}

void CExecutorMgr::SetStatusObserver(CMacroObserver* pObserver)
{
    m_pMacroObserver.store(pObserver);
}

bool CExecutorMgr::LookUpCallingRun(VmwarePair& vmware, unsigned long& nRunThreadID)
{
    // Finds a run only when called on a run thread, between its registration and its removal. The
    // pair is copied under the shared lock.
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    auto itThread = m_mapThreadIDs.find(std::this_thread::get_id());
    if (itThread == m_mapThreadIDs.end())
        return false;
    auto it = m_mapVmware.find(itThread->second);
    if (it == m_mapVmware.end())
        return false;
    vmware = it->second;
    nRunThreadID = it->first;
    return true;
}

VmwarePair CExecutorMgr::GetThreadVmware()
{
    // Returns an empty pair when the caller is not a run thread.
    VmwarePair vmware;
    unsigned long nRunThreadID = 0;
    LookUpCallingRun(vmware, nRunThreadID);
    return vmware;
}

unsigned long CExecutorMgr::TransThreadID(std::thread::id threadID)
{
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    auto it = m_mapThreadIDs.find(threadID);
    return it == m_mapThreadIDs.end() ? 0 : it->second;
}

void CExecutorMgr::OnStatusUpdate(CExecutor::EXECUTING_STATUS eStatus)
{
    VmwarePair vmware;
    unsigned long nRunThreadID = 0;
    CMacroObserver* pObserver = m_pMacroObserver.load();
    // As in OnTracePrint and OnPausedPosUpdate, a report is dropped when no observer is set or the
    // calling thread is not a run thread.
    if (!pObserver || !LookUpCallingRun(vmware, nRunThreadID) || !vmware.second)
        return;
    pObserver->OnStatusUpdate(vmware, nRunThreadID, eStatus);
}

void CExecutorMgr::OnTracePrint(std::string strOwnerName, unsigned int nLine, std::string strText)
{
    VmwarePair vmware;
    unsigned long nRunThreadID = 0;
    CMacroObserver* pObserver = m_pMacroObserver.load();
    if (!pObserver || !LookUpCallingRun(vmware, nRunThreadID) || !vmware.second)
        return;
    pObserver->OnTracePrint(vmware, strOwnerName, nLine, strText);
}

void CExecutorMgr::OnPausedPosUpdate(std::string strFilePath, unsigned int nSourceLine, unsigned int nPauseReason)
{
    VmwarePair vmware;
    unsigned long nRunThreadID = 0;
    CMacroObserver* pObserver = m_pMacroObserver.load();
    if (!pObserver || !LookUpCallingRun(vmware, nRunThreadID) || !vmware.second)
        return;
    pObserver->OnPausedPosUpdate(vmware, strFilePath, nSourceLine, nPauseReason);
}

size_t CExecutorMgr::RunCount()
{
    std::shared_lock<std::shared_mutex> lock(m_mtxVmware);
    return m_mapVmware.size();
}

size_t CExecutorMgr::LaneCount()
{
    return Lanes::LiveLaneCount();
}

bool CExecutorMgr::WaitForRunsAndLanes(std::chrono::milliseconds tWait)
{
    const auto tEnd = std::chrono::steady_clock::now() + tWait;
    // Runs first: a run counts its lanes before it leaves the table.
    while (RunCount() != 0 || LaneCount() != 0)
    {
        // Checked every 2 ms. The result is false when the deadline passes with any run or lane
        // still left.
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace VelmarLua

extern "C" int CMRVRunnerExecuteStopCheck()
{
    // Gives 0 whatever the status of any run.
    return 0;
}
