/*
 * Records what a script run reports as text lines, in the order the reports arrive. A single
 * process-wide pointer names the CRunLines being watched, and it is guarded by g_mtxCurrent. The
 * status observer and the recorder listener are installed once, on the first construction. They
 * turn each report into a line and hand it to that run. Start stores the pause policy and then
 * launches the code through CExecutorMgr. On every paused status the observer reads that policy
 * and asks the manager to resume or step. Tests block in WaitFor or WaitForEnd, which Add wakes
 * through the condition variable, and then read the collected lines.
 */
#include "ScriptRun.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "Debugger.h"
#include "EmuBackend.h"
#include "ExecutorMgr.h"
#include "LuaCodeBuilder.h"

namespace ThreadTests {

namespace {

// One observer and one recorder listener for the process; they hand the
// lines to the run being watched.
std::mutex g_mtxCurrent;
// Set by the newest CRunLines constructor, so only one run is watched at a time, and a later
// CRunLines takes over from an earlier one.
CRunLines* g_pCurrent = nullptr;

// Lines that arrive while no CRunLines is current are dropped. The global lock is held while Add
// takes the run's own m_mtx, so the lock order is global first, then per run.
void ToCurrent(const std::string& strLine)
{
    std::lock_guard<std::mutex> lock(g_mtxCurrent);
    if (g_pCurrent)
        g_pCurrent->Add(strLine);
}

class CLinesObserver : public VelmarLua::CMacroObserver
{
public:
    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long, VelmarLua::CExecutor::EXECUTING_STATUS eStatus) override
    {
        ToCurrent("status " + std::to_string(static_cast<int>(eStatus)));
        if (eStatus != VelmarLua::CExecutor::EXECUTING_STATUS_PAUSED)
            return;
        // The policy is read under the global lock, and the executor requests below are made only
        // after that lock is released.
        CRunLines::ON_PAUSE eOnPause = CRunLines::ON_PAUSE_NOTHING;
        {
            std::lock_guard<std::mutex> lock(g_mtxCurrent);
            if (g_pCurrent)
                eOnPause = g_pCurrent->OnPause();
        }
        // On the run thread, before it waits: the request wakes it.
        switch (eOnPause)
        {
        case CRunLines::ON_PAUSE_CONTINUE:
            VelmarLua::CExecutorMgr::ResumeMacro(vmware.first, 0);
            break;
        case CRunLines::ON_PAUSE_INTO:
            VelmarLua::CExecutorMgr::StepInto(vmware.first);
            break;
        case CRunLines::ON_PAUSE_OVER:
            VelmarLua::CExecutorMgr::StepOver(vmware.first);
            break;
        // ON_PAUSE_NOTHING leaves the run paused until the test itself acts on it.
        default:
            break;
        }
    }
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair, std::string, unsigned int, std::string strText) override
    {
        // One trailing newline is stripped, so a traced "s" compares equal to the line "trace s".
        if (!strText.empty() && strText.back() == '\n')
            strText.pop_back();
        {
            std::lock_guard<std::mutex> lock(g_mtxCurrent);
            if (g_pCurrent)
                g_pCurrent->SetTraceThread(static_cast<pid_t>(syscall(SYS_gettid)));
        }
        ToCurrent("trace " + strText);
    }
    void OnPausedPosUpdate(VelmarLua::VmwarePair, std::string, unsigned int nLine, unsigned int nReason) override
    {
        ToCurrent("pos " + std::to_string(nLine) + " " + std::to_string(nReason));
    }
};

void SetUpOnce()
{
    // A function-local static is initialised only once, even across threads, so the backend choice
    // and the observer registration happen a single time per process.
    static bool s_bDone = [] {
        CEmuBackend::Select(CEmuBackend::BACKEND_TYPE_RECORDER);
        CRecorderBackend::Instance()->SetListener([](const SEmuRecord& record) {
            const SEmuEvent& e = record.event;
            // Only key-down and key-up events that carry no Unicode text and are not alerts become
            // lines. For example, a key-down of code 65 gives "key down 65".
            if (record.eKind != SEmuRecord::KIND_ALERT && e.strUnicode.empty() &&
                (e.eType == EMU_EVENT_KEY_DOWN || e.eType == EMU_EVENT_KEY_UP))
                ToCurrent(std::string("key ") + (e.eType == EMU_EVENT_KEY_DOWN ? "down " : "up ") +
                          std::to_string(e.nKeyCode));
        });
        // The observer is a function static, so it outlives every run that reports to it.
        static CLinesObserver s_observer;
        VelmarLua::CExecutorMgr::SetStatusObserver(&s_observer);
        return true;
    }();
    (void)s_bDone;
}

} // namespace

std::string ThreadPluginBlock()
{
    // If the file cannot be read, the result holds only the wrapper lines around an empty body.
    std::ifstream in(THREAD_PLUGIN_PATH, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return "RVPlugin={}\n" + text.str() + "\nThread=RVPlugin RVPlugin=null\n";
}

std::shared_ptr<VelmarLua::CMacroCode> MakeCode(const std::string& strLua, uint32_t nRepeatTime,
                                                const std::set<uint32_t>* pBreakpoints,
                                                const std::vector<uint32_t>* pLineTable)
{
    std::string strError;
    // Returns nullptr when compilation fails, and the error text is discarded. nRepeatTime sets
    // the number of turns: a three-pass loop with a breakpoint, run for 2 turns, pauses 6 times.
    std::shared_ptr<VelmarLua::CMacroCode> pCode = RvRunTools::MakeMacroCode(strLua, 0, 0, nRepeatTime, strError);
    if (!pCode)
        return nullptr;
    pCode->set_file_path("/scripts/test.rvs");
    if (pLineTable)
    {
        pCode->clear_line_num_table();
        for (uint32_t n : *pLineTable)
            pCode->add_line_num_table(n);
    }
    if (!pBreakpoints)
        return pCode;
    // Any breakpoint set, even an empty one, yields debug code that carries debugger data. A null
    // pointer yields plain code with no debugger data.
    auto pDebug = std::make_shared<VelmarLua::CMacroCodeDebug>(*pCode);
    pDebug->VelmarLua::_CompiledCode::CopyFrom(static_cast<const VelmarLua::_CompiledCode&>(*pCode));
    pDebug->m_pDebuggerData = std::make_shared<VelmarLua::SDebuggerData>(*pBreakpoints);
    return pDebug;
}

CRunLines::CRunLines()
{
    SetUpOnce();
    static std::atomic<int> s_nRuns{0};
    // The atomic counter gives every run a distinct key: "threads-test-1", "threads-test-2", and
    // so on.
    m_strRunKey = "threads-test-" + std::to_string(++s_nRuns);
    std::lock_guard<std::mutex> lock(g_mtxCurrent);
    g_pCurrent = this;
}

CRunLines::~CRunLines()
{
    std::lock_guard<std::mutex> lock(g_mtxCurrent);
    // The pointer is cleared only if this run is still current, so destroying an older, replaced
    // run does not cut off a newer one.
    if (g_pCurrent == this)
        g_pCurrent = nullptr;
}

unsigned long CRunLines::Start(std::shared_ptr<VelmarLua::CMacroCode> pCode, bool bDebug, ON_PAUSE eOnPause)
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The policy is set before the run starts, so the first pause already sees it. Callers
        // treat a returned 0 as a failed start.
        m_eOnPause = eOnPause;
    }
    return bDebug ? VelmarLua::CExecutorMgr::DebugMacro(m_strRunKey, pCode, 0)
                  : VelmarLua::CExecutorMgr::RunMacro(m_strRunKey, pCode, 0);
}

void CRunLines::Add(const std::string& strLine)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_vecLines.push_back(strLine);
    // Every waiter is woken, and each one rescans the whole list.
    m_cv.notify_all();
}

bool CRunLines::WaitFor(const std::string& strLine, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    // The predicate scans every line recorded so far, so a line that came before the call still
    // counts. The result is false only if the timeout passes with no match.
    return m_cv.wait_for(lock, timeout, [&] {
        for (const std::string& s : m_vecLines)
            if (s == strLine)
                return true;
        return false;
    });
}

bool CRunLines::WaitForEnd(std::chrono::milliseconds timeout)
{
    if (!WaitFor("status 3", timeout))
        return false;
    // The run leaves the registry right after its last notice.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // This loop gets a second timeout span of its own, so the total wait can reach twice the
    // timeout. True is returned even if RunCount never drops to zero.
    while (VelmarLua::CExecutorMgr::RunCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

std::vector<std::string> CRunLines::Lines() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_vecLines;
}

std::vector<std::string> CRunLines::Lines(const std::string& strPrefix) const
{
    std::vector<std::string> result;
    // Filtering works on a copied snapshot, so m_mtx is not held here. Lines shorter than the
    // prefix never match, and an empty prefix keeps every line.
    for (const std::string& s : Lines())
        if (s.compare(0, strPrefix.size(), strPrefix) == 0)
            result.push_back(s);
    return result;
}

} // namespace ThreadTests
