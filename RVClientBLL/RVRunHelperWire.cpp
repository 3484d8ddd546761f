// The engine client's messaging side: starting and finding the engine, the
// registration handshake, synchronous requests and the engine's notices.

#include "RVRunHelper.h"

#include "DOVivoze.pb.h"
#include "EngineSpawn.h"
#include "General.h"
#include "Logger.h"
#include "MessageUnitClient.h"
#include "MsgDefine.h"
#include "MessageQueue.h"
#include "MsgPack.h"
#include "ServerMgr.h"

#include <boost/bind/bind.hpp>
#include <boost/thread/locks.hpp>

#include <chrono>
#include <exception>
#include <thread>

// Records of the client carry the source name RVRunHelper.
#define CLIENT_LOG(level, ...)                                                                    \
    ::VoveDer::CLogger::GetInstance().Log(::VoveDer::CLogger::level, "RVRunHelper", __FUNCTION__, \
                                          __LINE__, __VA_ARGS__)

namespace RVClient {

using Common::CMsgPack;

namespace {

// Returned by SendRequest and GetLastError when there is no unit or the engine is gone.
const int kNoConnection = Common::ERROR_CODE_NO_CONNECTION;

// Only the message type is set here; the body is filled later by SetDataDES or SetDataRSA, and the
// unregister notice goes out with none.
boost::shared_ptr<CMsgPack> NewPack(unsigned char nMsgID) {
    boost::shared_ptr<CMsgPack> pack(new CMsgPack);
    pack->GetHead().msg_type = nMsgID;
    return pack;
}

}  // namespace

// Unregisters from the engine, if registered, before the watch thread and the unit are released.
CRVRunHelper::~CRVRunHelper() {
    StopServer();
    StopWatch();
    SetClient(nullptr);
}

std::shared_ptr<Common::CMessageUnitClient> CRVRunHelper::Client() const {
    std::lock_guard<std::mutex> lock(m_mtxClient);
    // A copy, so the caller keeps the unit alive even if another thread replaces it meanwhile.
    return m_pClient;
}

void CRVRunHelper::SetClient(std::shared_ptr<Common::CMessageUnitClient> pClient) {
    std::shared_ptr<Common::CMessageUnitClient> pOld;
    {
        std::lock_guard<std::mutex> lock(m_mtxClient);
        // Readers copying under this lock see either the old unit or the new one, never an empty
        // slot between the two.
        pOld.swap(m_pClient);
        m_pClient = std::move(pClient);
    }
    // The old unit goes here, outside the lock (its threads are stopped then),
    // or with the last handler that still holds it.
}

bool CRVRunHelper::StartServer(std::string strEnginePath, std::string strProduct, PRODUCT_ID eHostID) {
    const unsigned nHostID = static_cast<unsigned>(eHostID);
    // A record for this host id owned by another user ends the start before anything of the
    // current connection is torn down.
    const std::string strOwner = Common::CServerMgr::ForeignOwner(nHostID);
    if (!strOwner.empty()) {
        CLIENT_LOG(LOG_LEVEL_ERROR, "the engine record of host id %u belongs to user %s", nHostID, strOwner.c_str());
        return false;
    }
    // A second start (a fresh engine after the last one went, or after a
    // queue between the two was poisoned) replaces the unit.
    StopWatch();
    m_nRegistered = 0;
    SetClient(nullptr);
    // Returns at once unless an engine with a poisoned queue was recorded.
    WaitForPoisonedEngine(nHostID);
    // An engine already alive for the host id is reused; one is spawned only when none answers.
    if (!Common::CServerMgr::CheckServer(nHostID)) {
        // Started directly with its arguments, never through a shell.
        const std::vector<std::string> args = {"--host_id", std::to_string(nHostID), "--product", strProduct};
        // SpawnDetached returns when the intermediate child exits, not when the engine is up; the
        // loop below waits for that.
        if (!SpawnDetached(strEnginePath, args)) {
            CLIENT_LOG(LOG_LEVEL_ERROR, "cannot start the engine: %s", strEnginePath.c_str());
            return false;
        }
    }

    std::shared_ptr<Common::CMessageUnitClient> pClient;
    try {
        // The handlers are bound to this singleton's raw pointer and registered before SetClient
        // publishes the unit, so no notice arrives without its handler.
        pClient = std::make_shared<Common::CMessageUnitClient>(nullptr);
        pClient->RegErrorNotice(boost::bind(&CRVRunHelper::OnErrorNotice, this, boost::placeholders::_1));
        pClient->RegFunMsgProc(Common::MSG_TYPE_STATUS_UPDATE,
                               boost::bind(&CRVRunHelper::OnStatusUpdate, this, boost::placeholders::_1));
        pClient->RegFunMsgProc(Common::MSG_TYPE_TIPS_UPDATE,
                               boost::bind(&CRVRunHelper::OnTipsUpdate, this, boost::placeholders::_1));
        pClient->RegFunMsgProc(Common::MSG_TYPE_TRACE_PRINT,
                               boost::bind(&CRVRunHelper::OnTracePrint, this, boost::placeholders::_1));
        pClient->RegFunMsgProc(Common::MSG_TYPE_PAUSED_POS_UPDATE,
                               boost::bind(&CRVRunHelper::OnPausedPosUpdate, this, boost::placeholders::_1));
    } catch (const std::exception& e) {
        // Construction or registration throwing leaves the unit cleared, so later requests get no
        // connection.
        CLIENT_LOG(LOG_LEVEL_ERROR, "interprocess_exception: %s", e.what());
        return false;
    }
    // Published before the wait, so GetLastError reports this unit's error when a later step
    // fails; m_nRegistered stays 0 until the handshake succeeds.
    SetClient(pClient);

    // Bounded: an engine that never comes up must not hold the editor.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nStartWaitMs);
    while (!Common::CServerMgr::CheckServer(nHostID)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            CLIENT_LOG(LOG_LEVEL_ERROR, "the engine did not come up within %u ms", m_nStartWaitMs);
            return false;
        }
        // Polls every millisecond; with the default 10000 ms bound that is up to about ten
        // thousand checks.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Common::CServerMgr::SServerData data;
    Common::CServerMgr::GetSrvData(nHostID, data);
    // Forces termination in case the record's name fills the array, so AddSrvName and the log read
    // no further than it.
    data.msg_name[sizeof(data.msg_name) - 1] = '\0';
    if (!pClient->AddSrvName(data.msg_name)) {
        CLIENT_LOG(LOG_LEVEL_ERROR, "AddSrvName Fail: %s", data.msg_name);
        return false;
    }

    // A fresh 8-character key per start: it travels under the engine's public key, and from then
    // on it is the DES key for every request, reply and notice.
    m_strSessionKey = VoveDer::CGeneral::GetStrRand(8);
    RVProto::_Register_R request;
    request.set_msg_name(pClient->GetMsgName());
    request.set_private_key(m_strSessionKey);
    boost::shared_ptr<CMsgPack> pack = NewPack(Common::MSG_TYPE_REGISTER);
    pack->SetDataRSA(request, data.public_key);
    boost::shared_ptr<CMsgPack> reply(new CMsgPack);
    // Both the transport result and the engine's result in the reply head must be zero.
    if (pClient->SendSync(pack, reply) != 0 || reply->GetHead().result != 0) {
        CLIENT_LOG(LOG_LEVEL_ERROR, "SendSync Fail");
        return false;
    }
    RVProto::_Register_A answer;
    // The answer is already encrypted with the new session key, so a failed decode means the
    // handshake failed.
    if (!reply->GetDataDES(answer, m_strSessionKey.c_str())) {
        CLIENT_LOG(LOG_LEVEL_ERROR, "GetDataDES Fail");
        return false;
    }
    CLIENT_LOG(LOG_LEVEL_DEBUG, "Register SourceID: %u", answer.source_id());
    // Later packs carry this source id; StopServer and OnEngineGone reset it to 0.
    pClient->SetSelfSrcID(answer.source_id());
    m_nRegistered = 1;
    // The queue whose holder EngineUnusable checks; it must be set before the watch starts.
    m_strEngineQueue = data.msg_name;
    // Clearing the flag lets requests past SendRequest's guard again and arms OnEngineGone for
    // this engine.
    m_bEngineGone = false;
    StartWatch();
    return true;
}

void CRVRunHelper::WaitForPoisonedEngine(unsigned nHostID) {
    std::string strPoisoned;
    {
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        // Taken and cleared in one step, so each poisoned engine is waited for at most once.
        strPoisoned.swap(m_strPoisonedEngine);
    }
    if (strPoisoned.empty())
        return;
    // It ends by itself, its engine lock last: a fresh engine started before
    // that would find the lock taken.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nStartWaitMs);
    for (;;) {
        Common::CServerMgr::SServerData data;
        const bool bRecord = Common::CServerMgr::GetSrvData(nHostID, data);
        data.msg_name[sizeof(data.msg_name) - 1] = '\0';
        bool bStillThere = false;
        // While the record still names the poisoned queue, the wait lasts as long as that engine
        // answers; once the record is gone or names another queue, it lasts while no server
        // answers but the engine lock is still held.
        if (bRecord && strPoisoned == data.msg_name)
            bStillThere = Common::CServerMgr::CheckServer(nHostID);
        else
            bStillThere = !Common::CServerMgr::CheckServer(nHostID) && Common::CServerMgr::IsEngineLocked(nHostID);
        if (!bStillThere)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            CLIENT_LOG(LOG_LEVEL_ERROR, "the engine with the poisoned queue %s did not end within %u ms",
                       strPoisoned.c_str(), m_nStartWaitMs);
            // On timeout the start goes ahead anyway.
            break;
        }
        // Polls every 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CRVRunHelper::StopServer() {
    StopWatch();
    const std::shared_ptr<Common::CMessageUnitClient> pClient = Client();
    if (!pClient)
        return;
    if (m_nRegistered == 1) {
        // A notice being handled now is acknowledged before the unregistration.
        pClient->EndRecv();
        // SendAsyn does not wait for a reply, so leaving does not hang on an engine that has
        // already gone.
        pClient->SendAsyn(NewPack(Common::MSG_TYPE_UNREGISTER));
        pClient->SetSelfSrcID(0);
        pClient->DelSrvName();
        m_nRegistered = 0;
    }
    // The unit's queue goes with it, also when the engine went first: nothing
    // of the client outlives its leaving.
    SetClient(nullptr);
}

void CRVRunHelper::SetEngineGoneHandler(std::function<void()> handler) {
    // Locked because OnEngineGone reads the handler from the watch thread.
    std::lock_guard<std::mutex> lock(m_mtxKnown);
    m_engineGoneHandler = std::move(handler);
}

// Unlike the gone handler, this hook is set and read without a lock.
void CRVRunHelper::SetRestartHook(std::function<bool()> hook) { m_restartHook = std::move(hook); }

void CRVRunHelper::StartWatch() {
    // Joins any former watch first, so at most one watch thread runs.
    StopWatch();
    {
        std::lock_guard<std::mutex> lock(m_mtxWatch);
        m_bStopWatch = false;
    }
    m_watchThread = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_mtxWatch);
        for (;;) {
            // The predicate makes wait_for return true only once m_bStopWatch is set, so StopWatch
            // ends the thread within one wake; otherwise the engine is checked every 250 ms.
            if (m_condWatch.wait_for(lock, std::chrono::milliseconds(kEngineWatchPeriodMs), [this] { return m_bStopWatch; }))
                return;
            if (EngineUnusable()) {
                // The lock is released first: the handler may restart the engine, and
                // StartServer's StopWatch takes m_mtxWatch on this same thread. The thread then
                // ends after one report.
                lock.unlock();
                OnEngineGone();
                return;
            }
        }
    });
}

void CRVRunHelper::StopWatch() {
    if (!m_watchThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mtxWatch);
        m_bStopWatch = true;
    }
    m_condWatch.notify_all();
    // A restart from the gone handler runs on the watch thread itself; joining would wait forever,
    // so the thread is detached instead.
    if (m_watchThread.get_id() == std::this_thread::get_id())
        m_watchThread.detach();
    else
        m_watchThread.join();
}

void CRVRunHelper::OnEngineGone() {
    // Once per engine, whether the watch or a request sees it first.
    if (m_bEngineGone.exchange(true))
        return;
    CLIENT_LOG(LOG_LEVEL_WARN, "the engine has stopped");
    m_nRegistered = 0;
    // A request waiting for the engine ends now; later ones find no connection.
    if (const std::shared_ptr<Common::CMessageUnitClient> pClient = Client()) {
        pClient->SetSelfSrcID(0);
        pClient->DelSrvName();
    }
    std::set<std::string> running;
    {
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        // Swapped out empty, so each script is reported stopped once; the notices go out after the
        // lock is released, because NotifyStatus takes m_mtxKnown again through NoteStatus.
        running.swap(m_setRunning);
    }
    for (const std::string& strMacroID : running)
        NotifyStatus(strMacroID, 0, RUNNING_STATUS_STOPPED);
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        // Copied under the lock and called outside it, so the handler may itself call
        // SetEngineGoneHandler or StartServer.
        handler = m_engineGoneHandler;
    }
    if (handler)
        handler();
}

bool CRVRunHelper::RestartIfGone() {
    // With a request hook there is no engine to restart.
    if (m_requestHook)
        return true;
    // Catches a death the watch has not seen yet, so a run or compile is never sent to a dead
    // engine.
    if (!m_bEngineGone.load() && m_nRegistered == 1 && Client() && EngineUnusable())
        OnEngineGone();
    if (!m_bEngineGone.load())
        return true;
    // No restart hook, or a restart that fails, fails the request.
    if (!m_restartHook || !m_restartHook())
        return false;
    std::list<std::pair<std::string, int>> announced;
    {
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        // Copied because AddMacro locks m_mtxKnown itself; each pair it appends again is found
        // already present, so the list does not grow.
        announced = m_listAnnounced;
    }
    for (const auto& entry : announced) {
        SMacroSimple info;
        // The results are ignored: one failed announcement stops neither the others nor the
        // request.
        AddMacro(entry.first, entry.second, info);
    }
    return true;
}

int CRVRunHelper::GetLastError() {
    const std::shared_ptr<Common::CMessageUnitClient> pClient = Client();
    return pClient ? pClient->GetLastError() : kNoConnection;
}

bool CRVRunHelper::EngineUnusable() {
    // The engine holds its queue for its life.
    if (!Common::CMessageQueue::IsHeld(m_strEngineQueue))
        return true;
    const std::shared_ptr<Common::CMessageUnitClient> pClient = Client();
    if (!pClient)
        return true;
    if (pClient->IsServerPoisoned()) {
        // The engine finds that out too and ends; a fresh one starts after it.
        CLIENT_LOG(LOG_LEVEL_ERROR, "the engine's queue %s is poisoned", m_strEngineQueue.c_str());
        std::lock_guard<std::mutex> lock(m_mtxKnown);
        // Recorded so the next StartServer waits for this engine to end before starting another.
        m_strPoisonedEngine = m_strEngineQueue;
        return true;
    }
    // Here no engine is recorded for StartServer to wait on.
    if (pClient->IsPoisoned()) {
        CLIENT_LOG(LOG_LEVEL_ERROR, "this client's queue %s is poisoned", pClient->GetMsgName().c_str());
        return true;
    }
    return false;
}

int CRVRunHelper::SendRequest(unsigned char nMsgID, const google::protobuf::Message& request,
                              boost::shared_ptr<CMsgPack>& reply) {
    const std::shared_ptr<Common::CMessageUnitClient> pClient = Client();
    // Checked before anything is encoded, so a gone engine costs no send.
    if (!pClient || m_bEngineGone.load())
        return kNoConnection;
    // Only a registered client probes the engine; during start-up this check is skipped.
    if (m_nRegistered == 1 && EngineUnusable()) {
        // Gone before the watch has seen it: no request waits for it.
        OnEngineGone();
        return kNoConnection;
    }
    boost::shared_ptr<CMsgPack> pack = NewPack(nMsgID);
    // Every request body is DES-encrypted with the session key from registration.
    pack->SetDataDES(request, m_strSessionKey.c_str());
    reply.reset(new CMsgPack);
    // The messaging layer bounds the wait by the request's kind.
    const int nResult = pClient->SendSync(pack, reply);
    // Only a failed send probes the engine, so a normal reply costs no extra check.
    if (nResult != 0 && m_nRegistered == 1 && EngineUnusable())
        OnEngineGone();
    return nResult;
}

int CRVRunHelper::DoOneSyncDeal(unsigned char nMsgID, const google::protobuf::Message& request,
                                google::protobuf::Message& answer) {
    boost::shared_ptr<CMsgPack> reply;
    const int nResult = SendRequest(nMsgID, request, reply);
    if (nResult != 0)
        return nResult;
    const unsigned char nReplyResult = reply->GetHead().result;
    // A reply with no body returns the head's result and leaves answer unchanged.
    if (reply->GetHead().total_len == 0)
        return nReplyResult;
    if (reply->GetDataDES(answer, m_strSessionKey.c_str()))
        return nReplyResult;
    // A body that does not decode: a non-zero head result is returned as is, a zero one becomes a
    // parse failure, so success is never reported with an unread answer.
    return nReplyResult != 0 ? static_cast<int>(nReplyResult) : static_cast<int>(Common::ERROR_CODE_PARSE_FAILED);
}

int CRVRunHelper::DoOneSyncDeal(unsigned char nMsgID, const google::protobuf::Message& request) {
    boost::shared_ptr<CMsgPack> reply;
    const int nResult = SendRequest(nMsgID, request, reply);
    if (nResult != 0)
        return nResult;
    return reply->GetHead().result;
}

bool CRVRunHelper::DecodeNotice(const boost::shared_ptr<CMsgPack>& pack, google::protobuf::Message& record) {
    return pack->GetDataDES(record, m_strSessionKey.c_str());
}

// The engine sends its next notice only after this, so it goes out after
// every observer has returned.
void CRVRunHelper::Acknowledge(const boost::shared_ptr<CMsgPack>& pack) {
    boost::shared_ptr<CMsgPack> ack(new CMsgPack);
    // The ack reuses the notice's head with both lengths zeroed, as it carries no body back.
    ack->SetHead(&pack->GetHead());
    ack->GetHead().total_len = 0;
    ack->GetHead().data_len = 0;
    // With no unit the ack is dropped.
    if (const std::shared_ptr<Common::CMessageUnitClient> pClient = Client())
        pClient->SendAck(ack);
}

void CRVRunHelper::OnStatusUpdate(boost::shared_ptr<CMsgPack> pack) {
    RVProto::_NoticeMacroStatus_R record;
    // A notice that fails to decode reaches no observer but is still acknowledged, so the engine
    // is not left waiting.
    if (DecodeNotice(pack, record))
        NotifyStatus(record.macro_id(), record.thread_id(), static_cast<RUNNING_STATUS>(record.macro_status()));
    Acknowledge(pack);
}

void CRVRunHelper::OnTipsUpdate(boost::shared_ptr<CMsgPack> pack) {
    RVProto::_UpdateTaskbarMacroTips_R record;
    if (DecodeNotice(pack, record)) {
        boost::shared_lock<boost::shared_mutex> lock(m_observerLock);
        for (CMacroObserver* observer : m_listObserver)
            observer->OnTipsUpdate(std::string(), record.sztips());
    }
    Acknowledge(pack);
}

void CRVRunHelper::OnTracePrint(boost::shared_ptr<CMsgPack> pack) {
    RVProto::_TracePrint_R record;
    if (DecodeNotice(pack, record)) {
        boost::shared_lock<boost::shared_mutex> lock(m_observerLock);
        for (CMacroObserver* observer : m_listObserver)
            observer->OnTracePrint(std::string(), record.file_path(), record.line_num(), record.message());
    }
    Acknowledge(pack);
}

void CRVRunHelper::OnPausedPosUpdate(boost::shared_ptr<CMsgPack> pack) {
    RVProto::_CurExecPos_R record;
    if (DecodeNotice(pack, record)) {
        boost::shared_lock<boost::shared_mutex> lock(m_observerLock);
        for (CMacroObserver* observer : m_listObserver)
            observer->OnPausedPosUpdate(std::string(), record.file_path(), record.line_num(), record.pos_type());
    }
    Acknowledge(pack);
}

// Error notices from the unit are accepted and ignored; the watch and failed requests detect a
// gone engine instead.
void CRVRunHelper::OnErrorNotice(int) {}

}  // namespace RVClient
