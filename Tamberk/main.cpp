// The engine program: refuses a second instance, prepares the product's
// language environment, serves its clients until the last one leaves.
#include "CheckedIo.h"
#include "GlobalVarriable.h"
#include "Logger.h"
#include "MacroHelper.h"
#include "RVServerBLL.h"
#include "ServerMgr.h"
#include "ServiceText.h"

#include <boost/program_options.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace {

const int PROTOCOL_VER = 1;
const int EXIT_REFUSED_OR_FAILED = 0;
const int EXIT_SERVED = 1;
const int EXIT_BAD_COMMAND_LINE = 2;

}  // namespace

int main(int argc, char* argv[])
{
    // The log goes out line by line, also into a file or a pipe.
    if (std::setvbuf(stdout, nullptr, _IOLBF, 0) != 0)
        VoveDer::ReportOutputFailure("standard output (line buffering)", errno);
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

    if (Common::CServerMgr::CheckServer(static_cast<unsigned int>(nHostID))) {
        RVLOG_ERROR(TXT_DUPLICATE_START, static_cast<unsigned int>(nHostID));
        return EXIT_REFUSED_OR_FAILED;
    }

    CGlobalVarriable::m_eProductID = CGlobalVarriable::ProductOfHost(nHostID);
    CGlobalVarriable::m_strProductName = strProduct;
    RVLOG_INFO(TXT_VERSION_INFO, PROTOCOL_VER, nHostID);

    RVServer::CMacroHelper& registry = RVServer::CMacroHelper::GetInstance();
    RVServer::CRVServerBLL& service = RVServer::CRVServerBLL::GetInstance();
    bool bReady = registry.RegMacroEnv();
    if (bReady) {
        service.SetNoticeAckTimeout(registry.GetSettings().m_nNoticeAckTimeoutMs);
        service.SetShutdownWait(registry.GetSettings().m_nShutdownWaitMs);
        bReady = service.InitEngine(static_cast<RVClient::PRODUCT_ID>(nHostID));
    }
    if (!bReady) {
        RVLOG_ERROR(TXT_INIT_FAILED);
        return EXIT_REFUSED_OR_FAILED;
    }

    RVLOG_INFO(TXT_ENGINE_BEGIN);
    service.Run();
    RVLOG_INFO(TXT_ENGINE_END);
    service.Close();
    if (service.RunsLeft()) {
        // Runs and lanes that did not end in time must not meet torn-down statics.
        if (std::fflush(nullptr) != 0)
            VoveDer::ReportOutputFailure("the output streams", errno);
        _exit(EXIT_SERVED);
    }
    return EXIT_SERVED;
}
