/*
 * Collects every status, trace and paused-position notice from the run manager into one locked
 * list, each stamped with its arrival time. Tests then query or wait on the notices of one run
 * key. Instance creates the observer once and registers it; nothing here deletes it. Queries copy
 * the matching notices under the lock, so callers filter without holding it. Free helpers wait for
 * a run to leave the registry, count presses in emulator records, make unique run keys and build
 * code from Lua text.
 */
#include "RunObserver.h"

#include <atomic>
#include <thread>

#include "LuaCodeBuilder.h"
#include "LuaStringRunner.h"

// Traces drops, and TurnEnds counts, trace notices whose text equals this marker.
const std::string TURN_END = LuaString::Runner::RunScriptEnd;

CRunObserver& CRunObserver::Instance()
{
    // A function-local static is initialised once even under concurrent calls, so the observer is
    // created and registered exactly once.
    static CRunObserver* s_pObserver = [] {
        auto* p = new CRunObserver;
        VelmarLua::CExecutorMgr::SetStatusObserver(p);
        return p;
    }();
    return *s_pObserver;
}

void CRunObserver::Add(SNotice&& notice)
{
    // Stamped before the lock is taken, so the time reflects the callback, not the wait for the
    // mutex.
    notice.tWhen = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mtx);
    m_notices.push_back(std::move(notice));
    // Wakes every WaitFor caller; each one rebuilds its key's snapshot and re-checks its own
    // predicate.
    m_cv.notify_all();
}

void CRunObserver::OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long nRunThreadID,
                                  VelmarLua::CExecutor::EXECUTING_STATUS eStatus)
{
    SNotice n;
    n.eKind = SNotice::KIND_STATUS;
    n.strKey = vmware.first;
    n.nRunThreadID = nRunThreadID;
    n.nStatus = eStatus;
    Add(std::move(n));
}

void CRunObserver::OnTracePrint(VelmarLua::VmwarePair vmware, std::string strOwner, unsigned int nLine,
                                std::string strText)
{
    SNotice n;
    n.eKind = SNotice::KIND_TRACE;
    n.strKey = vmware.first;
    n.strOwner = strOwner;
    n.nLine = nLine;
    n.strText = strText;
    Add(std::move(n));
}

void CRunObserver::OnPausedPosUpdate(VelmarLua::VmwarePair vmware, std::string strFilePath, unsigned int nLine,
                                     unsigned int nReason)
{
    SNotice n;
    n.eKind = SNotice::KIND_PAUSED;
    n.strKey = vmware.first;
    n.strText = strFilePath;
    n.nLine = nLine;
    // The pause reason is kept in nStatus; the file path goes in strText.
    n.nStatus = static_cast<int>(nReason);
    Add(std::move(n));
}

// Returns copies in arrival order, so Statuses, Traces and TurnEnds work on a snapshot after the
// lock is released.
std::vector<SNotice> CRunObserver::ForKey(const std::string& strKey)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    std::vector<SNotice> out;
    for (const SNotice& n : m_notices)
        if (n.strKey == strKey)
            out.push_back(n);
    return out;
}

std::vector<int> CRunObserver::Statuses(const std::string& strKey)
{
    std::vector<int> out;
    for (const SNotice& n : ForKey(strKey))
        if (n.eKind == SNotice::KIND_STATUS)
            out.push_back(n.nStatus);
    return out;
}

std::vector<std::string> CRunObserver::Traces(const std::string& strKey)
{
    std::vector<std::string> out;
    for (const SNotice& n : ForKey(strKey))
        if (n.eKind == SNotice::KIND_TRACE && n.strText != TURN_END)
            out.push_back(n.strText);
    return out;
}

size_t CRunObserver::TurnEnds(const std::string& strKey)
{
    size_t count = 0;
    for (const SNotice& n : ForKey(strKey))
        count += n.eKind == SNotice::KIND_TRACE && n.strText == TURN_END;
    return count;
}

bool CRunObserver::WaitFor(const std::string& strKey, const std::function<bool(const std::vector<SNotice>&)>& pred,
                           int nTimeoutMs)
{
    // The deadline is fixed once, so spurious or repeated wakeups do not extend the total wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;)
    {
        std::vector<SNotice> mine;
        for (const SNotice& n : m_notices)
            if (n.strKey == strKey)
                mine.push_back(n);
        if (pred(mine))
            return true;
        // On timeout the predicate gets one last snapshot, so a notice added just before the
        // deadline still counts. With nTimeoutMs 0 it is checked twice and never waits.
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout)
        {
            mine.clear();
            for (const SNotice& n : m_notices)
                if (n.strKey == strKey)
                    mine.push_back(n);
            return pred(mine);
        }
    }
}

bool CRunObserver::WaitStopped(const std::string& strKey, size_t nStops, int nTimeoutMs)
{
    bool bStopped = WaitFor(
        strKey,
        [nStops](const std::vector<SNotice>& v) {
            size_t k = 0;
            for (const SNotice& n : v)
                k += n.eKind == SNotice::KIND_STATUS && n.nStatus == VelmarLua::CExecutor::EXECUTING_STATUS_STOPED;
            return k >= nStops;
        },
        nTimeoutMs);
    if (!bStopped)
        return false;
    // The run leaves the registry right after its stopped notice.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // Polls every millisecond for up to a second full timeout. It returns true even if the key is
    // still running when this deadline passes.
    while (VelmarLua::CExecutorMgr::IsMacroRunning(strKey) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool WaitUnregistered(const std::string& strKey, unsigned long nRunThreadID, int nTimeoutMs)
{
    // Flip changes nothing for a stopped run; it answers 0 once the run is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // Polls every millisecond until FlipMacroState returns 0, and returns false once the deadline
    // passes first.
    while (VelmarLua::CExecutorMgr::FlipMacroState(strKey, nRunThreadID) != 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

size_t Presses(const std::vector<SEmuRecord>& records, std::chrono::steady_clock::time_point tFrom)
{
    size_t n = 0;
    for (const SEmuRecord& r : records)
    {
        EMU_EVENT_TYPE t = r.event.eType;
        // Only key and button downs strictly after tFrom count. The default of time_point::min()
        // therefore takes every down event.
        n += r.eKind == SEmuRecord::KIND_EVENT && r.tWhen > tFrom &&
             (t == EMU_EVENT_KEY_DOWN || t == EMU_EVENT_LEFT_MOUSE_DOWN || t == EMU_EVENT_RIGHT_MOUSE_DOWN ||
              t == EMU_EVENT_OTHER_MOUSE_DOWN);
    }
    return n;
}

std::string UniqueKey(const std::string& strBase)
{
    static std::atomic<int> s_n{0};
    // The counter is incremented before use, so the first key is "base#1". It is atomic, so tests
    // on different threads still get distinct keys.
    return strBase + "#" + std::to_string(++s_n);
}

std::shared_ptr<VelmarLua::CMacroCode> LuaCode(const std::string& strLua, uint32_t nRepeatType, uint32_t nRepeatTime,
                                               uint64_t nCodeKey)
{
    std::string strError;
    auto pCode = RvRunTools::MakeMacroCode(strLua, nCodeKey, nRepeatType, nRepeatTime, strError);
    // Throws with the loader's error text instead of returning a null pointer, so callers never
    // see an empty code object.
    if (!pCode)
        throw std::runtime_error("Lua text does not load: " + strError);
    return pCode;
}
