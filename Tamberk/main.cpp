// The engine program: refuses a second instance, prepares the product's
// language environment, serves its clients until the last one leaves (or a
// terminating signal comes), and leaves nothing of itself behind.
#include "CheckedIo.h"
#include "EmuBackend.h"
#include "GlobalVarriable.h"
#include "IpcOwner.h"
#include "Logger.h"
#include "MacroHelper.h"
#include "MessageQueue.h"
#include "QueueBell.h"
#include "RVServerBLL.h"
#include "ServerMgr.h"
#include "ServiceText.h"
#include "StaleCaptures.h"

#include <boost/program_options.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

const int PROTOCOL_VER = 1;
const int EXIT_REFUSED_OR_FAILED = 0;
const int EXIT_SERVED = 1;
const int EXIT_BAD_COMMAND_LINE = 2;
// How long a starting engine waits for the lock of an engine that is ending.
const unsigned int ENGINE_LOCK_WAIT_MS = 5000;

// SIGTERM, SIGINT and SIGHUP end the engine the normal way: the handler only
// writes the signal's number into a pipe; one thread reads it and asks the
// service to end. A second one during that ends the process at once, taking
// the engine's queue and bell with it: its record may be gone already, and
// then no later engine would find them. (The record and the lock, when left,
// are found and taken over by the next engine.) No signal mask is changed,
// so programs that scripts start get the usual signals.
int g_signalPipe[2] = {-1, -1};
// Handlers may run on any thread, two at once: their flags are lock-free
// atomics, which a handler may use.
std::atomic<int> g_nTerminating{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flags must be lock-free");

// The names of the engine's queue and bell, written once before the flag
// that lets the handler (which only unlinks them) read them.
const std::size_t OWN_NAME_MAX = 256;
char g_szOwnQueue[OWN_NAME_MAX] = {};
char g_szOwnBell[OWN_NAME_MAX] = {};
std::atomic<int> g_nOwnNamesSet{0};

void NoteOwnQueue(const std::string& strQueue)
{
    const std::string strBell = "/" + Common::CQueueBell::NameOf(strQueue);
    const std::string strPath = "/" + strQueue;
    if (strQueue.empty() || strBell.size() >= OWN_NAME_MAX)
        return;
    strPath.copy(g_szOwnQueue, strPath.size());
    strBell.copy(g_szOwnBell, strBell.size());
    g_nOwnNamesSet.store(1, std::memory_order_release);
}

void OnTerminatingSignal(int nSig)
{
    if (g_nTerminating.exchange(1) != 0) {
        if (g_nOwnNamesSet.load(std::memory_order_acquire) != 0) {
            shm_unlink(g_szOwnQueue);
            shm_unlink(g_szOwnBell);
        }
        // The process ends here, on whatever thread took the signal: straight
        // through the system call, so that no checker's end-of-process work
        // (its reports on threads the normal end would still have joined)
        // runs inside a signal handler.
        syscall(SYS_exit_group, 128 + nSig);
        _exit(128 + nSig);
    }
    const int nSaved = errno;
    const char c = static_cast<char>(nSig);
    const ssize_t n = write(g_signalPipe[1], &c, 1);
    (void)n;
    errno = nSaved;
}

// Once the engine has decided to end, it ends within the bounds of its normal
// end and a little more, whatever its threads do (one may be stuck for good
// inside a queue another process broke, or in a call to an X server that does
// not answer): past that, it makes one bounded attempt to let go of the keys
// and buttons its runs hold, removes what the normal end has not yet removed,
// and the process ends at once. The normal end and this one never both
// remove, nor both let go.
class CEndGuard
{
public:
    // Everything the forced end removes; kept to the process end.
    struct SOwn
    {
        unsigned int nHost = 0;
        std::string strQueue;
        Common::CEngineLock* pLock = nullptr;
        std::mutex mtx;
        bool bDone = false;  // removed by whichever end came first
    };

    static SOwn& Own()
    {
        static SOwn* s_pOwn = new SOwn();
        return *s_pOwn;
    }

    // Removes the engine's objects unless that was done; true when this
    // call did it.
    static bool RemoveOwn()
    {
        SOwn& own = Own();
        std::lock_guard<std::mutex> lk(own.mtx);
        if (own.bDone)
            return false;
        own.bDone = true;
        if (!own.strQueue.empty() && Common::IsOwnIpcObject(own.strQueue))
            Common::CMessageQueue::Remove(own.strQueue);
        Common::CServerMgr::RemoveOwnRecord(own.nHost, own.strQueue);
        if (own.pLock != nullptr)
            own.pLock->Release();
        return true;
    }

    // The normal end's release of the input: keys and buttons still held,
    // keycodes still borrowed. Waits as long as the X server takes.
    static void ReleaseInput()
    {
        SRelease& release = Release();
        StartRelease();
        std::unique_lock<std::mutex> lk(release.mtx);
        release.cond.wait(lk, [&release] { return release.bDone; });
    }

    static void Arm(unsigned int nMs, unsigned int nReleaseMs)
    {
        std::thread([nMs, nReleaseMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
            RVLOG_ERROR("the engine did not end within %u ms: it ends at once", nMs);
            if (!ReleaseInputWithin(nReleaseMs))
                RVLOG_ERROR("the input was not let go of within %u ms: keys and buttons the runs hold stay down",
                            nReleaseMs);
            RemoveOwn();
            if (std::fflush(nullptr) != 0)
                VoveDer::ReportOutputFailure("the output streams", errno);
            _exit(EXIT_SERVED);
        }).detach();
    }

private:
    // The input's release, run once by whichever end comes to it first.
    struct SRelease
    {
        std::mutex mtx;
        std::condition_variable cond;
        bool bStarted = false;
        bool bDone = false;
    };

    static SRelease& Release()
    {
        static SRelease* s_pRelease = new SRelease();
        return *s_pRelease;
    }

    // Runs the release on the calling thread unless it was started.
    static void StartRelease()
    {
        SRelease& release = Release();
        {
            std::lock_guard<std::mutex> lk(release.mtx);
            if (release.bStarted)
                return;
            release.bStarted = true;
        }
        CEmuBackend::Shutdown();
        {
            std::lock_guard<std::mutex> lk(release.mtx);
            release.bDone = true;
        }
        release.cond.notify_all();
    }

    // The release on a thread of its own (it may wait for the X server for
    // good); true when it was done within nMs.
    static bool ReleaseInputWithin(unsigned int nMs)
    {
        SRelease& release = Release();
        std::thread(StartRelease).detach();
        std::unique_lock<std::mutex> lk(release.mtx);
        return release.cond.wait_for(lk, std::chrono::milliseconds(nMs), [&release] { return release.bDone; });
    }
};

// How long the normal end's release of the input may take while the X server
// answers (the last borrowed keycodes keep their characters a moment), and
// how long the forced end waits for its attempt at it.
const unsigned int INPUT_RELEASE_MS = 1000;
const unsigned int INPUT_RELEASE_ATTEMPT_MS = 2000;
// What the end may take beyond its bounded waits.
const unsigned int END_GUARD_SLACK_MS = 2000;

class CSignalWatch
{
public:
    CSignalWatch()
    {
        if (pipe2(g_signalPipe, O_CLOEXEC) != 0)
            return;
        struct sigaction action = {};
        action.sa_handler = OnTerminatingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int nSig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(nSig, &action, nullptr);
    }
    ~CSignalWatch() { Stop(); }

    void Start()
    {
        if (g_signalPipe[0] < 0)
            return;
        m_thread = std::thread([] {
            for (;;) {
                char c = 0;
                const ssize_t n = read(g_signalPipe[0], &c, 1);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0 || c == 0)
                    return;
                RVLOG_INFO("signal %d: ending", static_cast<int>(c));
                RVServer::CRVServerBLL::GetInstance().RequestExit();
            }
        });
    }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        const char c = 0;
        const ssize_t n = write(g_signalPipe[1], &c, 1);
        (void)n;
        m_thread.join();
    }

private:
    std::thread m_thread;
};

void OnBrokenPipe(int) {}

// A reader of the standard output that goes away must not end the engine:
// the write fails instead, and a failed log write is only reported. Caught
// rather than ignored, so that programs scripts start get the default again.
void SurviveBrokenPipe()
{
    struct sigaction action = {};
    action.sa_handler = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

// A descriptor 0 to 2 that the starter left closed is opened on /dev/null,
// so that no pipe, lock or capture file of the engine takes its place.
void OpenClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int nNull = open("/dev/null", O_RDWR);
        if (nNull >= 0 && nNull != fd) {
            dup2(nNull, fd);
            close(nNull);
        }
    }
}

// Every compile takes the parser's token and node pools, a few blocks of some
// hundred KB, and gives them back at its end. They stay with the allocator
// between compiles rather than going back to the system, to be faulted in and
// cleared again before the next run's first event; a large compile still gives
// its memory back (the compiler trims after it).
void KeepCompilePools()
{
    if (mallopt(M_MMAP_THRESHOLD, 1 << 20) != 1 || mallopt(M_TRIM_THRESHOLD, 4 << 20) != 1)
        RVLOG_WARN("the allocator's thresholds could not be set");
}

}  // namespace

int main(int argc, char* argv[])
{
    SurviveBrokenPipe();
    OpenClosedStandardDescriptors();
    KeepCompilePools();
    // The log goes out line by line, also into a file or a pipe.
    if (std::setvbuf(stdout, nullptr, _IOLBF, 0) != 0)
        VoveDer::ReportOutputFailure("standard output (line buffering)", errno);
    VoveDer::CLogger::GetInstance().SetLogLevel(VoveDer::CLogger::LOG_LEVEL_DEBUG);

    namespace po = boost::program_options;
    int nHostID = 1;
    std::string strProduct;
    po::options_description options("DOVivoze Options");
    // clang-format off
    options.add_options()
        ("host_id,i", po::value<int>(&nHostID)->default_value(1), "the host id of core lib")
        ("product,p", po::value<std::string>(&strProduct)->default_value(std::string()), "the product name");
    // clang-format on
    try {
        po::variables_map vm;
        po::store(po::command_line_parser(argc, argv).options(options).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        RVLOG_ERROR("bad command line: %s", e.what());
        return EXIT_BAD_COMMAND_LINE;
    }

    CSignalWatch signals;
    const unsigned int nHost = static_cast<unsigned int>(nHostID);
    // The engine lock is the single-instance check: of two engines started
    // together exactly one gets it. It is held until everything else is gone;
    // an engine that is ending has given up its record first, so a holder
    // without a live record is waited for a little.
    Common::CEngineLock lock;
    std::string strLockError;
    if (!lock.AcquireWithin(nHost, ENGINE_LOCK_WAIT_MS, strLockError)) {
        RVLOG_ERROR("%s", strLockError.c_str());
        RVLOG_ERROR(TXT_DUPLICATE_START, nHost);
        return EXIT_REFUSED_OR_FAILED;
    }
    // Whatever a killed engine of this host id left; a live engine whose
    // lock object was removed by hand keeps its own.
    if (!Common::CServerMgr::RemoveStale(nHost)) {
        RVLOG_ERROR("a running engine lost its lock object; it stays the engine of this host id");
        RVLOG_ERROR(TXT_DUPLICATE_START, nHost);
        lock.Release();
        return EXIT_REFUSED_OR_FAILED;
    }

    CGlobalVarriable::m_eProductID = CGlobalVarriable::ProductOfHost(nHostID);
    CGlobalVarriable::m_strProductName = strProduct;
    RVLOG_INFO(TXT_VERSION_INFO, PROTOCOL_VER, nHostID);

    RVServer::CMacroHelper& registry = RVServer::CMacroHelper::GetInstance();
    RVServer::CRVServerBLL& service = RVServer::CRVServerBLL::GetInstance();
    signals.Start();
    bool bReady = registry.RegMacroEnv();
    if (bReady) {
        RVServer::RemoveDeadCaptures();
        service.SetNoticeAckTimeout(registry.GetSettings().m_nNoticeAckTimeoutMs);
        service.SetShutdownWait(registry.GetSettings().m_nShutdownWaitMs);
        bReady = service.InitEngine(static_cast<RVClient::PRODUCT_ID>(nHostID));
    }
    if (!bReady) {
        RVLOG_ERROR(TXT_INIT_FAILED);
        signals.Stop();
        Common::CServerMgr::RemoveOwnRecord(nHost, service.QueueName());
        lock.Release();
        return EXIT_REFUSED_OR_FAILED;
    }

    const std::string strQueue = service.QueueName();
    NoteOwnQueue(strQueue);
    {
        CEndGuard::SOwn& own = CEndGuard::Own();
        std::lock_guard<std::mutex> lk(own.mtx);
        own.nHost = nHost;
        own.strQueue = strQueue;
        own.pLock = &lock;
    }
    const unsigned int nEndBoundMs = service.EndBoundMs() + INPUT_RELEASE_MS + END_GUARD_SLACK_MS;
    service.SetEndGuard([nEndBoundMs] { CEndGuard::Arm(nEndBoundMs, INPUT_RELEASE_ATTEMPT_MS); });
    RVLOG_INFO(TXT_ENGINE_BEGIN);
    service.Run();
    RVLOG_INFO(TXT_ENGINE_END);
    signals.Stop();
    service.Close();
    CEndGuard::ReleaseInput();
    // A unit still in use is left to the process end; its queue goes anyway.
    const bool bRemoved = CEndGuard::RemoveOwn();
    if (service.RunsLeft() || !bRemoved) {
        // Runs and lanes that did not end in time must not meet torn-down statics.
        if (std::fflush(nullptr) != 0)
            VoveDer::ReportOutputFailure("the output streams", errno);
        _exit(EXIT_SERVED);
    }
    return EXIT_SERVED;
}
