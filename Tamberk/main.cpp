// The engine program: refuses a second instance, prepares the product's
// language environment, serves its clients until the last one leaves (or a
// terminating signal comes), and leaves nothing of itself behind.
#include "EmuBackend.h"
#include "GlobalVarriable.h"
#include "IpcOwner.h"
#include "Logger.h"
#include "MacroHelper.h"
#include "RVServerBLL.h"
#include "ServerMgr.h"
#include "ServiceText.h"

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/program_options.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

const int PROTOCOL_VER = 1;
const int EXIT_REFUSED_OR_FAILED = 0;
const int EXIT_SERVED = 1;
const int EXIT_BAD_COMMAND_LINE = 2;

// SIGTERM, SIGINT and SIGHUP end the engine the normal way: they are blocked
// in every thread and taken by one thread that asks the service to end.
class CSignalWatch
{
public:
    CSignalWatch()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGHUP);
        // Before any thread starts, so that every thread inherits the mask.
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }
    ~CSignalWatch() { Stop(); }

    void Start()
    {
        m_thread = std::thread([this] {
            for (;;) {
                int nSig = 0;
                if (sigwait(&m_set, &nSig) != 0)
                    continue;
                if (m_bStopping.load())
                    return;
                RVLOG_INFO("signal %d: ending", nSig);
                RVServer::CRVServerBLL::GetInstance().RequestExit();
            }
        });
    }
    void Stop()
    {
        if (!m_thread.joinable())
            return;
        m_bStopping.store(true);
        pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
    }

private:
    sigset_t m_set;
    std::atomic<bool> m_bStopping{false};
    std::thread m_thread;
};

}  // namespace

int main(int argc, char* argv[])
{
    // The log goes out line by line, also into a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    VoveDer::CLogger::GetInstance().SetLogLevel(VoveDer::CLogger::LOG_LEVEL_DEBUG);

    namespace po = boost::program_options;
    int nHostID = 1;
    std::string strProduct;
    po::options_description options("DOVivoze Options");
    options.add_options()
        ("host_id,i", po::value<int>(&nHostID)->default_value(1), "the host id of core lib")
        ("product,p", po::value<std::string>(&strProduct)->default_value(std::string()), "the product name");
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
    // together exactly one gets it. It is held until everything else is gone.
    Common::CEngineLock lock;
    std::string strLockError;
    if (!lock.Acquire(nHost, strLockError)) {
        RVLOG_ERROR("%s", strLockError.c_str());
        RVLOG_ERROR(TXT_DUPLICATE_START, nHost);
        return EXIT_REFUSED_OR_FAILED;
    }
    // Whatever a killed engine of this host id left.
    Common::CServerMgr::RemoveStale(nHost);

    CGlobalVarriable::m_eProductID = CGlobalVarriable::ProductOfHost(nHostID);
    CGlobalVarriable::m_strProductName = strProduct;
    RVLOG_INFO(TXT_VERSION_INFO, PROTOCOL_VER, nHostID);

    RVServer::CMacroHelper& registry = RVServer::CMacroHelper::GetInstance();
    RVServer::CRVServerBLL& service = RVServer::CRVServerBLL::GetInstance();
    signals.Start();
    bool bReady = registry.RegMacroEnv();
    if (bReady) {
        service.SetNoticeAckTimeout(registry.GetSettings().m_nNoticeAckTimeoutMs);
        service.SetShutdownWait(registry.GetSettings().m_nShutdownWaitMs);
        bReady = service.InitEngine(static_cast<RVClient::PRODUCT_ID>(nHostID));
    }
    if (!bReady) {
        RVLOG_ERROR(TXT_INIT_FAILED);
        signals.Stop();
        Common::CServerMgr::RemoveRecord(nHost);
        lock.Release();
        return EXIT_REFUSED_OR_FAILED;
    }

    RVLOG_INFO(TXT_ENGINE_BEGIN);
    service.Run();
    RVLOG_INFO(TXT_ENGINE_END);
    signals.Stop();
    Common::CServerMgr::SServerData record;
    const bool bRecord = Common::CServerMgr::GetSrvData(nHost, record);
    service.Close();
    // A unit still in use is left to the process end; its queue goes anyway.
    if (bRecord && Common::IsOwnIpcObject(record.msg_name))
        boost::interprocess::message_queue::remove(record.msg_name);
    Common::CServerMgr::RemoveRecord(nHost);
    // Keys and buttons still held, keycodes still borrowed.
    CEmuBackend::Shutdown();
    lock.Release();
    if (service.RunsLeft()) {
        // Runs that did not end in time must not meet torn-down statics.
        std::fflush(nullptr);
        _exit(EXIT_SERVED);
    }
    return EXIT_SERVED;
}
