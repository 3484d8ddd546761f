#include "EmuBackend.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "Logger.h"
#include "RunHolds.h"
#include "x11/XTestBackend.h"

namespace {

std::mutex g_mtxSelect;
thread_local std::function<bool()> t_stopCheck;
std::atomic<CEmuBackend*> g_pBackend{nullptr};
pid_t g_nSelectPid = 0;

}  // namespace

bool CEmuBackend::Select(BACKEND_TYPE eType, const std::string& strDisplay)
{
    std::lock_guard<std::mutex> lock(g_mtxSelect);
    if (g_pBackend.load(std::memory_order_acquire))
        return false;

    // The backend lives as long as the process: detached run threads may
    // still post while static objects are torn down.
    CEmuBackend* pBackend = nullptr;
    if (eType == BACKEND_TYPE_XTEST || eType == BACKEND_TYPE_DEFAULT)
    {
        pBackend = CXTestBackend::Open(strDisplay).release();
        if (!pBackend)
            RVLOG_WARN("no X display with XTest (%s): input goes to the recorder",
                       strDisplay.empty() ? "$DISPLAY" : strDisplay.c_str());
    }
    bool bXTest = pBackend != nullptr;
    if (!pBackend)
        pBackend = new CRecorderBackend();
    g_pBackend.store(pBackend, std::memory_order_release);
    // Borrowed keycodes go back and held keys come up also when the
    // program leaves through exit() without calling Shutdown; not in a
    // forked child, which shares the connection with its parent.
    if (bXTest)
    {
        g_nSelectPid = getpid();
        int nAtExit = std::atexit([] {
            if (getpid() == g_nSelectPid)
                CEmuBackend::Shutdown();
        });
        if (nAtExit != 0)
            RVLOG_WARN("cannot register the input release at exit: call Shutdown before exit");
    }
    return true;
}

CEmuBackend& CEmuBackend::Current()
{
    CEmuBackend* pBackend = g_pBackend.load(std::memory_order_acquire);
    if (!pBackend)
    {
        Select(TypeFromEnvironment());
        pBackend = g_pBackend.load(std::memory_order_acquire);
    }
    return *pBackend;
}

void CEmuBackend::Shutdown()
{
    if (CEmuBackend* pBackend = g_pBackend.load(std::memory_order_acquire))
        pBackend->ReleaseAll();
}

void CEmuBackend::SetThreadRun(unsigned long nRun)
{
    RunHolds::SetThreadRun(nRun);
}

constexpr std::chrono::milliseconds CEmuBackend::STOP_POLL;

void CEmuBackend::SetThreadStopCheck(std::function<bool()> check)
{
    t_stopCheck = std::move(check);
}

bool CEmuBackend::ThreadStopRequested()
{
    return t_stopCheck && t_stopCheck();
}

void CEmuBackend::ReleaseRun(unsigned long nRun)
{
    std::vector<SEmuEvent> releases = RunHolds::Take(nRun);
    if (releases.empty())
        return;
    CEmuBackend& backend = Current();
    SEmuPoint pos = backend.GetLocation();
    for (SEmuEvent& event : releases)
    {
        event.location = pos;
        backend.Post(event);
    }
    RVLOG_DEBUG("run %lu: let go of %zu keys and buttons it held", nRun, releases.size());
}

CEmuBackend::BACKEND_TYPE CEmuBackend::TypeFromEnvironment()
{
    const char* pszType = std::getenv("RV_INPUT_BACKEND");
    if (pszType && std::strcmp(pszType, "xtest") == 0)
        return BACKEND_TYPE_XTEST;
    if (pszType && std::strcmp(pszType, "recorder") == 0)
        return BACKEND_TYPE_RECORDER;
    return BACKEND_TYPE_DEFAULT;
}

CRecorderBackend::CRecorderBackend(size_t nCapacity)
    : m_nCapacity(nCapacity ? nCapacity : 1)
    , m_location{0.0, 0.0}
{
}

void CRecorderBackend::Post(const SEmuEvent& event)
{
    SEmuRecord record;
    record.eKind = SEmuRecord::KIND_EVENT;
    record.event = event;
    Add(std::move(record));
}

SEmuPoint CRecorderBackend::GetLocation()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_location;
}

void CRecorderBackend::ShowAlert(const std::string& strHeader, const std::string& strMessage)
{
    RVLOG_INFO("alert [%s] %s", strHeader.c_str(), strMessage.c_str());
    SEmuRecord record;
    record.eKind = SEmuRecord::KIND_ALERT;
    record.strHeader = strHeader;
    record.strMessage = strMessage;
    Add(std::move(record));
}

void CRecorderBackend::Add(SEmuRecord&& record)
{
    record.tWhen = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_mtx);
    if (record.eKind == SEmuRecord::KIND_EVENT)
    {
        switch (record.event.eType)
        {
        case EMU_EVENT_LEFT_MOUSE_DOWN:
        case EMU_EVENT_LEFT_MOUSE_UP:
        case EMU_EVENT_RIGHT_MOUSE_DOWN:
        case EMU_EVENT_RIGHT_MOUSE_UP:
        case EMU_EVENT_MOUSE_MOVED:
        case EMU_EVENT_OTHER_MOUSE_DOWN:
        case EMU_EVENT_OTHER_MOUSE_UP:
            m_location = record.event.location;
            break;
        default:
            break;
        }
    }
    if (m_listener)
        m_listener(record);
    if (m_records.size() >= m_nCapacity)
        m_records.pop_front();
    m_records.push_back(std::move(record));
}

void CRecorderBackend::SetListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_listener = std::move(listener);
}

std::vector<SEmuRecord> CRecorderBackend::Take()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    std::vector<SEmuRecord> records(std::make_move_iterator(m_records.begin()),
                                    std::make_move_iterator(m_records.end()));
    m_records.clear();
    return records;
}

std::vector<SEmuRecord> CRecorderBackend::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return std::vector<SEmuRecord>(m_records.begin(), m_records.end());
}

size_t CRecorderBackend::Count() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_records.size();
}

void CRecorderBackend::Clear()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_records.clear();
}

void CRecorderBackend::SetLocation(SEmuPoint pos)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_location = pos;
}

CRecorderBackend* CRecorderBackend::Instance()
{
    CEmuBackend& backend = CEmuBackend::Current();
    return backend.GetType() == BACKEND_TYPE_RECORDER ? static_cast<CRecorderBackend*>(&backend)
                                                      : nullptr;
}
