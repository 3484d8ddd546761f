/*
 * Runs the engine's side of the message link. InitEngine builds the message server unit, an RSA
 * key pair for registrations, the request handlers and the notice sender, then publishes the
 * engine's record and starts the client watch. Run blocks until an exit is requested or the last
 * client leaves, allowing a short grace for late registrations, and then ends in a fixed order:
 * record removed, watch joined, runs stopped, notices ended. Requests arrive on the unit's receive
 * threads and are decrypted, parsed and answered through DoReplyMsg. Run status, tips, traces and
 * pause positions go back to clients as notices through CNoticeSender lanes.
 */
#include "RVServerBLL.h"

#include "DOVivoze.pb.h"
#include "Encrypt.h"
#include "ExecutorMgr.h"
#include "FileHelper.h"
#include "GlobalVarriable.h"
#include "IpcOwner.h"
#include "Logger.h"
#include "Macro.h"
#include "MacroHelper.h"
#include "MessageQueue.h"
#include "ServerMgr.h"
#include "ServiceText.h"
#include "crypto/CipherLib.h"

#include <boost/bind/bind.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace RVServer {

using Common::CMsgHead;
using Common::CMsgPack;

namespace {

// Each of these notice types gets the acknowledgement timeout in InitEngine.
const unsigned char NOTICE_TYPES[] = {
    Common::MSG_TYPE_STATUS_UPDATE,
    Common::MSG_TYPE_TIPS_UPDATE,
    Common::MSG_TYPE_TRACE_PRINT,
    Common::MSG_TYPE_PAUSED_POS_UPDATE,
};

const char* Str(const std::string& s) { return s.c_str(); }

// The watch's round: dead clients, replayed registrations, stale fragments.
const unsigned int WATCH_PERIOD_MS = 250;
// Rounds in a row a client's queue is seen free, with no request being
// handled, before the client is taken for dead.
const unsigned int GONE_ROUNDS = 3;
// How long an engine without clients still takes a registration (from an
// editor that found its record a moment before).
const unsigned int ENDING_GRACE_MS = 500;
// How long the end waits for the client watch's round to finish.
const unsigned int WATCH_JOIN_MS = 1000;
// How long Close waits for handlers that still hold the server unit.
const unsigned int UNIT_RELEASE_MS = 1000;

}  // namespace

CRVServerBLL& CRVServerBLL::GetInstance()
{
    // Never destroyed: detached runs may raise notices while the process ends.
    static CRVServerBLL* s_pInstance = new CRVServerBLL();
    return *s_pInstance;
}

CRVServerBLL::CRVServerBLL()
    : m_privateKey(sizeof(RsaPrivateKey), 0)
    , m_bNoClient(false)
    , m_bExitRequested(false)
    , m_bEnding(false)
    , m_nNoticeAckTimeoutMs(5000)
    , m_nShutdownWaitMs(3000)
    , m_bRunsLeft(false)
    , m_nHostID(0)
{
}

boost::shared_ptr<Common::CMessageUnitServer> CRVServerBLL::Server()
{
    // Returns a copy, so a caller keeps the unit alive while using it even if Close swaps it out
    // meanwhile.
    boost::lock_guard<boost::mutex> lock(m_mtxServer);
    return m_pServer;
}

bool CRVServerBLL::InitEngine(RVClient::PRODUCT_ID eHostID)
{
    try {
        boost::shared_ptr<Common::CMessageUnitServer> pServer(new Common::CMessageUnitServer(nullptr));
        // OnErrorNotice only logs the code.
        pServer->RegErrorNotice(boost::bind(&CRVServerBLL::OnErrorNotice, this, boost::placeholders::_1));
        // A process died holding the lock of the engine's own queue: nothing
        // can reach the engine any more. It ends the normal way, so editors
        // see it gone and start a fresh one.
        pServer->RegPoisonNotice([this] {
            RVLOG_ERROR("the engine's queue is poisoned: ending");
            RequestExit();
        });
        for (unsigned char nType : NOTICE_TYPES)
            pServer->SetSyncTimeout(nType, m_nNoticeAckTimeoutMs);
        // A packet whose rest has not come within the acknowledgement time
        // will not come.
        pServer->SetReassemblyAgeLimit(m_nNoticeAckTimeoutMs);
        {
            boost::lock_guard<boost::mutex> lock(m_mtxServer);
            // Stored before key generation, so Close finds the unit and releases it on the failure
            // paths below.
            m_pServer = pServer;
        }

        RsaPublicKey publicKey;
        std::memset(&publicKey, 0, sizeof(publicKey));
        RandomState randomState;
        R_RandomCreate(&randomState);
        RsaKeyGenParams params = {512, 1};
        int nKeyResult = R_GeneratePEMKeys(&publicKey, reinterpret_cast<RsaPrivateKey*>(m_privateKey.data()),
                                           &params, &randomState);
        // The random state is finalized whether or not key generation succeeded.
        R_RandomFinal(&randomState);
        if (nKeyResult != CIPHER_OK) {
            RVLOG_ERROR("key generation failed: %d", nKeyResult);
            // The local reference goes first so that Close's wait on the use count is not held up
            // by it.
            pServer.reset();
            Close();
            return false;
        }

        // Handlers are registered only once the private key exists, because a registration is
        // decrypted with it.
        RegServers();
        VelmarLua::CExecutorMgr::SetStatusObserver(this);
        // Notices leave through AsynSendMsg, called from each client lane's own thread.
        m_notices.Start(
            boost::bind(&CRVServerBLL::AsynSendMsg, this, boost::placeholders::_1, boost::placeholders::_2));

        m_nHostID = static_cast<unsigned int>(eHostID);
        Common::CServerMgr::SServerData record;
        std::memset(&record, 0, sizeof(record));
        // The record carries the process id, the queue name and the public key.
        record.process_id = getpid();
        std::string strName = pServer->GetMsgName();
        // strncpy of size minus one into a zeroed record keeps the name terminated even when it is
        // cut short.
        std::strncpy(record.msg_name, strName.c_str(), sizeof(record.msg_name) - 1);
        std::memcpy(record.public_key, &publicKey, sizeof(publicKey));
        if (!Common::CServerMgr::SetSrvData(static_cast<unsigned int>(eHostID), record)) {
            RVLOG_ERROR("engine record not written");
            // Undoes the Start of the notice sender before the unit is released.
            m_notices.End();
            pServer.reset();
            Close();
            return false;
        }
        RVLOG_DEBUG("ProcessID: %u", static_cast<unsigned int>(getpid()));
        // The watch starts only after every other step has succeeded, so the failure paths have no
        // thread to join.
        m_watchThread = boost::thread(&CRVServerBLL::WatchClients, this);
        return true;
    } catch (const boost::interprocess::interprocess_exception& e) {
        RVLOG_ERROR("interprocess_exception: %s", e.what());
        Close();
        return false;
    }
}

void CRVServerBLL::RegServers()
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    if (!pServer)
        return;
    typedef void (CRVServerBLL::*Handler)(PackPtr);
    static const struct
    {
        unsigned char nType;
        Handler pfn;
    } TABLE[] = {
        {Common::MSG_TYPE_REGISTER, &CRVServerBLL::OnRegister},
        {Common::MSG_TYPE_UNREGISTER, &CRVServerBLL::OnUnRegister},
        {Common::MSG_TYPE_RUN_MACRO, &CRVServerBLL::OnRunMacro},
        {Common::MSG_TYPE_ADD_MACRO, &CRVServerBLL::OnAddMacro},
        {Common::MSG_TYPE_DEL_MACRO, &CRVServerBLL::OnDelMacro},
        {Common::MSG_TYPE_STOP_MACRO, &CRVServerBLL::OnStopMacro},
        {Common::MSG_TYPE_IS_MACRO_RUNNING, &CRVServerBLL::OnIsMacroRunning},
        {Common::MSG_TYPE_PAUSE_MACRO, &CRVServerBLL::OnPauseMacro},
        {Common::MSG_TYPE_COMPILE_MACRO, &CRVServerBLL::OnCompileMacro},
        {Common::MSG_TYPE_STOP_ALL_MACRO, &CRVServerBLL::OnStopAllMacro},
        {Common::MSG_TYPE_CONTINUE_MACRO, &CRVServerBLL::OnContinueMacro},
        {Common::MSG_TYPE_SHOW_SETUP_WINDOW, &CRVServerBLL::OnShowSetupWindow},
        {Common::MSG_TYPE_SET_MACRO, &CRVServerBLL::OnSetMacro},
        {Common::MSG_TYPE_SAVE_OR_RESTORE_FORMIX_ATTR, &CRVServerBLL::OnSaveOrRestoreFormixAttr},
        {Common::MSG_TYPE_FLIP_MACRO_STATE, &CRVServerBLL::OnFlipMacroState},
        {Common::MSG_TYPE_MAKE_ENCRYPT_MACRO, &CRVServerBLL::OnMakeEncryptMacro},
        {Common::MSG_TYPE_SET_BEEP, &CRVServerBLL::OnSetBeep},
        {Common::MSG_TYPE_DEBUG_MACRO, &CRVServerBLL::OnDebugMacro},
        {Common::MSG_TYPE_STEP_INTO, &CRVServerBLL::OnStepInto},
        {Common::MSG_TYPE_STEP_OVER, &CRVServerBLL::OnStepOver},
        {Common::MSG_TYPE_ALTER_WATCH_VAR, &CRVServerBLL::OnAlterWatchVar},
        {Common::MSG_TYPE_ALTER_BREAKPOINT, &CRVServerBLL::OnAlterBreakpoint},
        {Common::MSG_TYPE_RESET_BREAKPOINT, &CRVServerBLL::OnResetBreakpoint},
        {Common::MSG_TYPE_UPDATE_RECORD_ORDER, &CRVServerBLL::OnUpdateRecordOrder},
    };
    for (const auto& entry : TABLE) {
        const Handler pfn = entry.pfn;
        // Counted while they run: the watch takes no client for dead meanwhile.
        // Each holds the unit, so a handler still running when the unit is
        // closed never outlives it.
        pServer->RegFunMsgProc(entry.nType, [this, pfn](PackPtr pPack) {
            // pHold is taken before the busy count and keeps the unit's use count above one, so
            // Close waits for this handler.
            const boost::shared_ptr<Common::CMessageUnitServer> pHold = Server();
            ++m_nHandlersBusy;
            // A guard with only a destructor: the count drops even if the handler throws.
            struct SDone
            {
                std::atomic<int>& n;
                ~SDone() { --n; }
            } done{m_nHandlersBusy};
            (this->*pfn)(pPack);
        });
    }
}

void CRVServerBLL::Run()
{
    // Hotkeys start disabled: iDisable 1 stores the DISABLED type without any observer restart.
    CHotkeyHelper::Start(CHotkeyManager::HOTKEY_TYPE_DISABLED, 0, 1);
    for (;;) {
        {
            boost::unique_lock<boost::mutex> lock(m_mtxExit);
            // Woken by RequestExit, NoteNoClient or a registration; the loop absorbs spurious
            // wakeups.
            while (!m_bNoClient && !m_bExitRequested)
                m_condExit.wait(lock);
            if (m_bExitRequested) {
                // m_bEnding is set under m_mtxExit, and OnRegister checks it under the same lock,
                // so no client is added after this point.
                m_bEnding = true;
                break;
            }
        }
        // No client left. An editor that found the record a moment ago may be
        // registering now: for a short while such a client is still taken,
        // and the engine serves on.
        {
            boost::unique_lock<boost::mutex> lock(m_mtxExit);
            const auto tEnd = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ENDING_GRACE_MS);
            // Waits up to ENDING_GRACE_MS while no client has come; a registration clears
            // m_bNoClient and notifies, which ends the wait early.
            while (m_bNoClient && !m_bExitRequested && m_condExit.wait_until(lock, tEnd) != boost::cv_status::timeout) {
            }
            boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
            // The connection count decides. E.g. a registration arriving within the 500 ms makes
            // GetConCnt 1, and the engine loops back to waiting.
            if (m_bExitRequested || !pServer || pServer->GetConCnt() == 0) {
                m_bEnding = true;
                break;
            }
            // Cleared so that the next wait blocks until the last client leaves again.
            m_bNoClient = false;
        }
        RVLOG_INFO("a client came while the engine was about to end: it serves on");
    }
    // From here on the end is bounded, whatever the threads do.
    if (m_fnEndGuard)
        m_fnEndGuard();
    // New editors look for a fresh engine from now on; it waits for this
    // one's lock, which goes last.
    Common::CServerMgr::RemoveOwnRecord(m_nHostID, QueueName());
    // The interrupt breaks the watch's sleep; a round already under way runs on until it reaches
    // an interruption point.
    m_watchThread.interrupt();
    if (m_watchThread.joinable() && !m_watchThread.try_join_for(boost::chrono::milliseconds(WATCH_JOIN_MS))) {
        RVLOG_WARN("the client watch did not end within %u ms: left to the process end", WATCH_JOIN_MS);
        m_watchThread.detach();
        // Records that threads may still be running after Run returns.
        m_bRunsLeft = true;
    }
    // Runs are stopped before the notices end; End then abandons any notice still queued.
    StopRunsBounded();
    m_notices.End();
    // Stop(1) resets the hotkey type to NONE.
    CHotkeyHelper::Stop(1);
}

void CRVServerBLL::RequestExit()
{
    boost::lock_guard<boost::mutex> lock(m_mtxExit);
    m_bExitRequested = true;
    m_condExit.notify_all();
}

void CRVServerBLL::NoteNoClient()
{
    boost::lock_guard<boost::mutex> lock(m_mtxExit);
    // Takes m_mtxExit before m_mtxServer, the same order Run uses.
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    // A registration may have come between the caller's count and here.
    if (pServer && pServer->GetConCnt() != 0)
        return;
    // Set under m_mtxExit, so Run sees either this flag or the registration that cleared it.
    m_bNoClient = true;
    m_condExit.notify_all();
}

void CRVServerBLL::DropClient(uint32_t dwSourceID, bool bGone)
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    if (!pServer)
        return;
    // Once the connection is removed, GetPrivateKey fails for this id, so later notices for it go
    // to the orphan line budget instead of a lane.
    pServer->DelConSrc(dwSourceID);
    m_notices.DropClient(dwSourceID);
    std::shared_ptr<CClientHelper> pClient = CMacroHelper::GetInstance().GetClient(dwSourceID);
    // Runs are stopped only for a client taken for dead; a plain unregister leaves them running.
    if (bGone && pClient)
        pClient->StopAllRuns();
    CMacroHelper::GetInstance().DelClient(dwSourceID);
    // When the last client leaves, Run is woken to begin its grace period.
    if (pServer->GetConCnt() == 0)
        NoteNoClient();
}

void CRVServerBLL::WatchClients()
{
    try {
        for (;;) {
            // The sleep is an interruption point, so Run's interrupt ends the watch here at the
            // latest.
            boost::this_thread::sleep_for(boost::chrono::milliseconds(WATCH_PERIOD_MS));
            boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
            if (!pServer)
                continue;
            // Dead clients are handled first, so DropReplays can skip the ids just dropped.
            const std::set<unsigned int> setGone = DropDeadClients(*pServer);
            DropReplays(*pServer, setGone);
            // Partly received packets whose rest will not come.
            pServer->SweepRecvCache();
        }
    } catch (const boost::thread_interrupted&) {
    }
}

std::set<unsigned int> CRVServerBLL::DropDeadClients(Common::CMessageUnitServer& server)
{
    // A client holds its queue for its life. One that left the normal way
    // sent its unregister before it let go of its queue: a client is taken
    // for dead only when its queue is free in GONE_ROUNDS rounds in a row, so that
    // the receive threads have handled such an unregister first and a leave
    // is never taken for a death (which would stop its runs).
    std::set<unsigned int> setGone;
    std::map<unsigned int, unsigned int> mapSuspects;
    // A request being handled may be the unregister in question.
    const bool bQuiet = m_nHandlersBusy.load() == 0;
    for (const auto& con : server.GetConnections()) {
        // Nothing reaches a client whose queue is poisoned, nor will again.
        if (server.IsConPoisoned(con.first)) {
            RVLOG_WARN("client %u cannot be reached: its runs are stopped and its session dropped", con.first);
            DropClient(con.first, true);
            setGone.insert(con.first);
            continue;
        }
        // A held queue means the client is alive; it falls out of the suspect map, since only
        // entries written in this round survive the swap.
        if (Common::CMessageQueue::IsHeld(con.second))
            continue;
        auto it = m_mapSuspects.find(con.first);
        // E.g. free in three rounds in a row (750 ms at 250 ms a round) with no handler busy: the
        // third round drops it; one held round in between starts the count again.
        const unsigned int nRounds = it == m_mapSuspects.end() ? 1 : it->second + 1;
        if (nRounds < GONE_ROUNDS || !bQuiet) {
            mapSuspects[con.first] = nRounds;
            continue;
        }
        RVLOG_WARN("client %u is gone: its runs are stopped and its session dropped", con.first);
        DropClient(con.first, true);
        setGone.insert(con.first);
        // What the dead client left, unless a unit has it again.
        if (Common::IsOwnIpcObject(con.second) && !Common::CMessageQueue::IsHeld(con.second))
            Common::CMessageQueue::Remove(con.second);
    }
    // The swap discards the counts of clients not seen free in this round.
    m_mapSuspects.swap(mapSuspects);
    return setGone;
}

void CRVServerBLL::DropReplays(Common::CMessageUnitServer& server, const std::set<unsigned int>& setGone)
{
    // Several connections on one queue: one registration and its replays.
    // The oldest connection, or the one that talks, is the client; the others
    // never end their handshake and are dropped after its time-out.
    const std::vector<std::pair<unsigned int, std::string>> cons = server.GetConnections();
    std::map<std::string, unsigned int> mapNameUse;
    // Counts connections per queue name; a name used fewer than twice has no replays.
    for (const auto& con : cons)
        ++mapNameUse[con.second];
    std::map<std::string, bool> mapKept;  // queue name -> a connection is kept
    std::map<unsigned int, std::string> mapNameOf(cons.begin(), cons.end());
    std::map<unsigned int, bool> mapUnfinished;
    const auto unfinished = server.UnfinishedHandshakes();
    for (const auto& entry : unfinished)
        mapUnfinished[entry.first] = true;
    for (const auto& con : cons)
        if (mapUnfinished.count(con.first) == 0)
            mapKept[con.second] = true;  // finished: it talks
    const auto tNow = boost::chrono::steady_clock::now();
    for (const auto& entry : unfinished) {
        auto itName = mapNameOf.find(entry.first);
        if (itName == mapNameOf.end() || setGone.count(entry.first) != 0 || mapNameUse[itName->second] < 2)
            continue;
        // The first unfinished connection met for a name with no finished connection is the one
        // kept.
        if (!mapKept[itName->second]) {
            mapKept[itName->second] = true;  // the oldest
            continue;
        }
        // Other connections are dropped only once MSG_REGISTER_SYNC_TIMEOUT_MS has passed since
        // their recorded time.
        if (tNow - entry.second > boost::chrono::milliseconds(Common::MSG_REGISTER_SYNC_TIMEOUT_MS)) {
            RVLOG_WARN("connection %u dropped: its handshake did not end", entry.first);
            // false: any runs it has are not stopped.
            DropClient(entry.first, false);
        }
    }
}

void CRVServerBLL::StopRunsBounded()
{
    // The argument 1 is iIncludeFormixThreads.
    VelmarLua::CExecutorMgr::StopAllMacro(1);
    // Waits at most m_nShutdownWaitMs, 3000 by default.
    if (!VelmarLua::CExecutorMgr::WaitForRunsAndLanes(std::chrono::milliseconds(m_nShutdownWaitMs))) {
        m_bRunsLeft = true;
        RVLOG_WARN("%u runs still going after %u ms, %u lanes",
                   static_cast<unsigned int>(VelmarLua::CExecutorMgr::RunCount()), m_nShutdownWaitMs,
                   static_cast<unsigned int>(VelmarLua::CExecutorMgr::LaneCount()));
    }
}

void CRVServerBLL::Close()
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer;
    {
        boost::lock_guard<boost::mutex> lock(m_mtxServer);
        // Swapped out under the lock, so later Server() calls return null and handlers stop
        // replying.
        pServer.swap(m_pServer);
    }
    if (!pServer)
        return;
    // Its receive threads end first (within their stop bound): handlers
    // running now finish, and threads that already ended (a poisoned queue)
    // are joined even when the unit itself is left to the process end.
    pServer->EndRecv();
    // The unit must go here and not in a handler that still holds it: wait
    // a little for those.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(UNIT_RELEASE_MS);
    // A use count above one means a handler or another caller still holds the unit; it is polled
    // every millisecond for up to UNIT_RELEASE_MS.
    while (pServer.use_count() > 1 && std::chrono::steady_clock::now() < tEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pServer.use_count() > 1) {
        RVLOG_WARN("server unit still in use at shutdown; left to the process end");
        // This heap copy is never deleted, so the unit's destructor never runs, even when the last
        // other holder lets go.
        new boost::shared_ptr<Common::CMessageUnitServer>(pServer);
    }
}

unsigned int CRVServerBLL::EndBoundMs() const
{
    // The sum of every bounded wait in the end, e.g. 1000 + 3000 + 5000 + the queue stop wait +
    // 1000 ms with the defaults.
    return WATCH_JOIN_MS + m_nShutdownWaitMs + CNoticeSender::END_WAIT_MS + Common::MSG_QUEUE_STOP_WAIT_MS +
           UNIT_RELEASE_MS;
}

std::string CRVServerBLL::QueueName()
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    // Empty after Close; Run reads it for RemoveOwnRecord while the unit still exists.
    return pServer ? pServer->GetMsgName() : std::string();
}

// ---- requests -------------------------------------------------------------

bool CRVServerBLL::PackDecrypt(const PackPtr& pPack)
{
    CMsgHead& head = pPack->GetHead();
    // An empty payload needs no decryption.
    if (head.total_len == 0)
        return true;
    char* pData = pPack->GetData().get();
    if (!pData)
        return false;
    unsigned int nOutLen = 0;
    bool bOk = false;
    if (head.msg_type == Common::MSG_TYPE_REGISTER) {
        // Decrypts in place: the plain text replaces the cipher text in the same buffer.
        bOk = VoveDer::CEncrypt::RSAPrivateDecrypt(pData, head.total_len, pData, nOutLen, m_privateKey.data());
    } else {
        std::string strKey;
        boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
        if (pServer)
            pServer->GetPrivateKey(head.source_id, strKey);
        bOk = VoveDer::CEncrypt::DESPrivateDecrypt(pData, head.total_len, pData, nOutLen, strKey.c_str());
    }
    if (!bOk)
        return false;
    // total_len becomes the plain-text length, which the parse then reads.
    head.total_len = nOutLen;
    return true;
}

bool CRVServerBLL::ParseRequest(const PackPtr& pPack, google::protobuf::Message& req)
{
    const CMsgHead& head = pPack->GetHead();
    if (!PackDecrypt(pPack) ||
        !req.ParsePartialFromArray(head.total_len ? pPack->GetData().get() : "", static_cast<int>(head.total_len))) {
        OnErrorNotice(Common::ERROR_CODE_PARSE_FAILED);
        return false;
    }
    return true;
}

void CRVServerBLL::DoReplyMsg(CMsgHead& head, unsigned char nResult, const google::protobuf::Message* pAnswer)
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    if (!pServer)
        return;
    PackPtr pReply(new CMsgPack);
    // Copies the request head so the message type and source id match the request; the result and
    // lengths are then reset.
    pReply->SetHead(&head);
    pReply->GetHead().result = nResult;
    pReply->GetHead().total_len = 0;
    pReply->GetHead().data_len = 0;
    std::string strKey;
    // When the id has no key, the acknowledgement goes out without a payload even though an answer
    // was built.
    if (pAnswer && pServer->GetPrivateKey(head.source_id, strKey))
        pReply->SetDataDES(*pAnswer, strKey.c_str());
    pServer->SendAck(head.source_id, pReply);
}

void CRVServerBLL::OnErrorNotice(int nCode)
{
    RVLOG_ERROR("ErrorCode: %d", nCode);
}

void CRVServerBLL::OnRegister(PackPtr pPack)
{
    CMsgHead& head = pPack->GetHead();
    // The version is checked before anything is decrypted.
    if (head.GetVersion() != Common::MSG_HEAD_VERSION) {
        OnErrorNotice(Common::ERROR_CODE_VERSION_MISMATCH);
        return;
    }
    RVProto::_Register_R req;
    if (!ParseRequest(pPack, req))
        return;
    RVLOG_DEBUG(TXT_REGISTER, Str(req.msg_name()));
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    unsigned int nSourceID = 0;
    {
        // Taken together with the decision to end: a client is either served
        // on or never added.
        boost::lock_guard<boost::mutex> lock(m_mtxExit);
        if (m_bEnding) {
            RVLOG_WARN("registration of %s not taken: the engine is ending", Str(req.msg_name()));
            return;
        }
        // AddConSrc returns 0 on failure. A non-zero id clears m_bNoClient, so Run's grace wait
        // ends and the engine serves on.
        nSourceID = pServer ? pServer->AddConSrc(req.msg_name().c_str(), req.private_key().c_str()) : 0;
        if (nSourceID != 0) {
            m_bNoClient = false;
            m_condExit.notify_all();
        }
    }
    if (nSourceID == 0) {
        OnErrorNotice(Common::ERROR_CODE_ADD_CONNECTION_FAILED);
        return;
    }
    RVProto::_Register_A ans;
    ans.set_source_id(nSourceID);
    // The session exists before the reply is sent, so the client's first request finds it.
    CMacroHelper::GetInstance().AddClient(nSourceID);
    // The reply also carries the new id in its head.
    head.source_id = nSourceID;
    RVLOG_DEBUG("Generate SourceID: %u", nSourceID);
    pServer->NoteRegistered(nSourceID);
    DoReplyMsg(head, 0, &ans);
}

void CRVServerBLL::OnUnRegister(PackPtr pPack)
{
    const uint32_t nSourceID = pPack->GetHead().source_id;
    RVLOG_DEBUG(TXT_UNREGISTER, static_cast<unsigned long>(nSourceID));
    // Its runs go on; a notice waiting for its acknowledgement is released.
    DropClient(nSourceID, false);
}

// The common path: parse, find the session; false ends the handler silently.
// clang-format off
#define RV_BEGIN_REQUEST(ReqType)                                                               \
    RVProto::ReqType req;                                                                       \
    if (!ParseRequest(pPack, req))                                                              \
        return;                                                                                 \
    CMsgHead& head = pPack->GetHead();                                                          \
    std::shared_ptr<CClientHelper> pClient = CMacroHelper::GetInstance().GetClient(head.source_id); \
    if (!pClient)                                                                               \
        return
// clang-format on

void CRVServerBLL::OnRunMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_RunMacro_R);
    RVLOG_DEBUG(TXT_RUN_MACRO, Str(req.macro_id()), static_cast<unsigned long>(head.source_id));
    // A false result becomes ERROR_CODE_RUN_MACRO_FAILED in the reply's result byte.
    bool bOk = pClient->RunMacro(req.macro_id());
    DoReplyMsg(head, bOk ? 0 : Common::ERROR_CODE_RUN_MACRO_FAILED, nullptr);
}

void CRVServerBLL::OnDebugMacro(PackPtr pPack)
{
    // Debug runs take the same request type as plain runs.
    RV_BEGIN_REQUEST(_RunMacro_R);
    RVLOG_DEBUG(TXT_DEBUG_MACRO, Str(req.macro_id()), static_cast<unsigned long>(head.source_id));
    bool bOk = pClient->DebugMacro(req.macro_id());
    DoReplyMsg(head, bOk ? 0 : Common::ERROR_CODE_RUN_MACRO_FAILED, nullptr);
}

void CRVServerBLL::OnAddMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_AddMacro_R);
    const RVProto::_MacroRunData& data = req.macro_run_data();
    RVLOG_DEBUG(TXT_ADD_MACRO, Str(data.file_name()), Str(data.shm_name()), Str(data.merge_part()),
                static_cast<int>(data.script_entry_line()), static_cast<int>(data.macro_data_type()));
    RVProto::_AddMacro_A ans;
    // A non-zero return from AddMacro means success here.
    if (pClient->AddMacro(req, ans) != 0)
        DoReplyMsg(head, 0, &ans);
    else
        DoReplyMsg(head, Common::ERROR_CODE_ADD_MACRO_FAILED, nullptr);
}

void CRVServerBLL::OnDelMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_DelMacro_R);
    RVLOG_DEBUG(TXT_DEL_MACRO, Str(req.macro_id()));
    pClient->DelMacro(req.macro_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnStopMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_StopMacro_R);
    RVLOG_DEBUG(TXT_STOP_MACRO, Str(req.macro_id()));
    pClient->StopMacro(req.macro_id(), req.thread_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnPauseMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_PauseMacro_R);
    RVLOG_DEBUG(TXT_PAUSE_MACRO, Str(req.macro_id()));
    pClient->PauseMacro(req.macro_id(), req.thread_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnContinueMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_ContinueMacro_R);
    RVLOG_DEBUG(TXT_CONTINUE_MACRO, Str(req.macro_id()));
    pClient->ContinueMacro(req.macro_id(), req.thread_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnIsMacroRunning(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_IsMacroRunning_R);
    RVLOG_DEBUG(TXT_IS_RUNNING, Str(req.macro_id()));
    bool bRunning = false;
    // bRunning stays false unless the call sets it.
    pClient->IsMacroRunning(req.macro_id(), bRunning);
    RVProto::_IsMacroRunning_A ans;
    ans.set_running(bRunning);
    DoReplyMsg(head, 0, &ans);
}

void CRVServerBLL::OnCompileMacro(PackPtr pPack)
{
    RVProto::_CompileMacro_R req;
    if (!ParseRequest(pPack, req))
        return;
    CMsgHead& head = pPack->GetHead();
    RVLOG_DEBUG(TXT_COMPILE_MACRO, Str(req.file_macro()));
    RVProto::_CompileMacro_A ans;
    int nResult = 0;
    // A path that exists is compiled by the registry with no session needed; otherwise the
    // client's session compiles it, and an unknown client gets no reply at all.
    if (VoveDer::CFileHelper::PathFileExists(req.file_macro())) {
        nResult = CMacroHelper::GetInstance().CompileMacro(req, ans);
    } else {
        std::shared_ptr<CClientHelper> pClient = CMacroHelper::GetInstance().GetClient(head.source_id);
        if (!pClient)
            return;
        nResult = pClient->CompileMacro(req, ans);
    }
    // The result is narrowed to a byte; CompileText's 23 passes through unchanged.
    DoReplyMsg(head, static_cast<unsigned char>(nResult), &ans);
}

void CRVServerBLL::OnStopAllMacro(PackPtr pPack)
{
    RVProto::_StopAllMacro_R req;
    if (!ParseRequest(pPack, req))
        return;
    RVLOG_DEBUG(TXT_STOP_ALL, req.include_formix_threads() ? 1 : 0);
    // Not tied to a session: this stops the runs of every client.
    CMacroHelper::GetInstance().StopAllMacro(req.include_formix_threads() ? 1 : 0);
    DoReplyMsg(pPack->GetHead(), 0, nullptr);
}

void CRVServerBLL::OnShowSetupWindow(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_ShowSetupWindow_R);
    RVLOG_DEBUG(TXT_SHOW_SETUP, static_cast<long>(req.hwnd()), static_cast<long>(req.left()),
                static_cast<long>(req.top()), static_cast<long>(req.right()), static_cast<long>(req.bottom()),
                Str(req.macro_id()));
    pClient->ShowSetupWindow(req.macro_id(), req.left(), req.top(), req.list_column_1(), req.list_column_2(),
                             req.no_user_var_prompt(), req.debug());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnSaveOrRestoreFormixAttr(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_SaveOrRestroeFormixAttr_R);
    RVLOG_DEBUG(TXT_FORMIX_ATTR, Str(req.macro_id()), req.is_save() ? 1 : 0);
    pClient->SaveOrRestoreFormixAttr(req.macro_id(), req.is_save());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnSetMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_SetMacro_R);
    RVLOG_DEBUG(TXT_SET_MACRO, Str(req.macro_info().macro_id()));
    RVClient::PRODUCT_ID eProduct = CGlobalVarriable::m_eProductID;
    // For any product other than these two, the macro is forced to enabled whatever the client
    // sent.
    if (eProduct != RVClient::PRODUCT_ID_RAVLIN && eProduct != RVClient::PRODUCT_ID_SORNIK)
        req.mutable_macro_info()->set_enable(true);
    pClient->SetMacro(req);
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnFlipMacroState(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_FlipMacroState_R);
    RVLOG_DEBUG(TXT_FLIP_MACRO, Str(req.macro_id()));
    pClient->FlipMacroState(req.macro_id(), 0);
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnMakeEncryptMacro(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_MakeEncryptMacro_R);
    RVLOG_DEBUG(TXT_MAKE_ENCRYPT, Str(req.macro_id()), static_cast<int>(req.encrypt_type()));
    // A type outside the table is refused before it becomes an enumeration value.
    int nWritten = req.encrypt_type() < CClientHelper::m_encryptMacroTable.size()
                       ? pClient->MakeEncryptMacro(req.macro_id(),
                                                   static_cast<RVClient::ENCRYPT_MACRO_TYPE>(req.encrypt_type()))
                       : 0;
    // A result of 0, which includes an out-of-range type, is answered with
    // ERROR_CODE_COMPILE_FAILED.
    DoReplyMsg(head, nWritten != 0 ? 0 : Common::ERROR_CODE_COMPILE_FAILED, nullptr);
}

void CRVServerBLL::OnSetBeep(PackPtr pPack)
{
    RVProto::_SetBeep_R req;
    if (!ParseRequest(pPack, req))
        return;
    RVLOG_DEBUG(TXT_SET_BEEP, req.is_eable() ? 1 : 0);
    // A global setting that applies to every client.
    CGlobalVarriable::m_bBeep = req.is_eable();
    DoReplyMsg(pPack->GetHead(), 0, nullptr);
}

void CRVServerBLL::OnStepInto(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_SingleStep_R);
    RVLOG_DEBUG(TXT_STEP_INTO, Str(req.macro_id()));
    pClient->StepInto(req.macro_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnStepOver(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_StepOver_R);
    RVLOG_DEBUG(TXT_STEP_OVER, Str(req.macro_id()));
    pClient->StepOver(req.macro_id());
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnAlterWatchVar(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_AlterWatchVar_R);
    RVLOG_DEBUG(TXT_ALTER_WATCH, Str(req.macro_id()), Str(req.var_name()), req.is_add() ? 1 : 0);
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnAlterBreakpoint(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_AlterBreakpoint_R);
    RVLOG_DEBUG(TXT_ALTER_BREAKPOINT, Str(req.macro_id()), static_cast<unsigned int>(req.line_num()),
                req.is_add() ? 1 : 0);
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnResetBreakpoint(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_ResetBreakpoint_R);
    RVLOG_DEBUG(TXT_RESET_BREAKPOINT, Str(req.macro_id()));
    // The repeated line numbers are copied into a vector for the session.
    pClient->ResetBreakpoint(req.macro_id(), std::vector<uint32_t>(req.line_num().begin(), req.line_num().end()));
    DoReplyMsg(head, 0, nullptr);
}

void CRVServerBLL::OnUpdateRecordOrder(PackPtr pPack)
{
    RV_BEGIN_REQUEST(_UpdateRecordOrder_R);
    RVLOG_DEBUG(TXT_RECORD_ORDER, req.is_record_order() ? 1 : 0);
    DoReplyMsg(head, 0, nullptr);
}

#undef RV_BEGIN_REQUEST

// ---- notices --------------------------------------------------------------

int CRVServerBLL::DoOneAsynDeal(uint32_t dwSourceID, unsigned char nMsgType, const google::protobuf::Message& record,
                                const std::string& strLogLine)
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    std::string strKey;
    // No unit or no key means the client is gone: the line goes to the shared orphan budget, which
    // limits trace lines and always logs the rest.
    if (!pServer || !pServer->GetPrivateKey(dwSourceID, strKey)) {
        m_orphanLines.Log(strLogLine, nMsgType == Common::MSG_TYPE_TRACE_PRINT);
        return Common::ERROR_CODE_NO_CONNECTION;
    }
    const bool bTrace = nMsgType == Common::MSG_TYPE_TRACE_PRINT;
    // A trace that its lane would drop is not built at all.
    if (bTrace && m_notices.DropsTrace(dwSourceID))
        return 0;
    // Encrypted with the client's key before queueing, so the lane sends bytes that are ready to
    // go.
    PackPtr pPack(new CMsgPack);
    pPack->GetHead().msg_type = nMsgType;
    pPack->SetDataDES(record, strKey.c_str());
    // A false from Push (dropped, or sender not running) is not passed on; once the pack is built
    // the caller always gets 0.
    m_notices.Push(dwSourceID, pPack, bTrace, strLogLine);
    return 0;
}

int CRVServerBLL::AsynSendMsg(uint32_t dwSourceID, const PackPtr& pPack)
{
    boost::shared_ptr<Common::CMessageUnitServer> pServer = Server();
    if (!pServer)
        return Common::ERROR_CODE_NO_CONNECTION;
    PackPtr pReply(new CMsgPack);
    // SendSync blocks for up to the type's acknowledgement timeout set in InitEngine; the reply
    // itself is discarded.
    int nResult = pServer->SendSync(dwSourceID, pPack, pReply);
    // For both of these results the lane then drops the traces waiting behind this notice.
    if (nResult == Common::ERROR_CODE_SYNC_TIMEOUT || nResult == Common::ERROR_CODE_SEND_FAILED)
        RVLOG_WARN("notice %u to source %u dropped: no acknowledgement (%d)",
                   static_cast<unsigned int>(pPack->GetHead().msg_type), dwSourceID, nResult);
    return nResult;
}

void CRVServerBLL::OnTipsUpdate(VelmarLua::VmwarePair vmware, std::string strTips)
{
    RVProto::_UpdateTaskbarMacroTips_R notice;
    notice.set_sztips(strTips);
    DoOneAsynDeal(CClientHelper::GetSourceID(vmware.first), Common::MSG_TYPE_TIPS_UPDATE, notice);
}

void CRVServerBLL::OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long nRunThreadID,
                                  VelmarLua::CExecutor::EXECUTING_STATUS eStatus)
{
    const uint32_t dwSourceID = CClientHelper::GetSourceID(vmware.first);
    RVProto::_NoticeMacroStatus_R notice;
    // A run without code sends its notice with no macro id.
    std::shared_ptr<VelmarLua::CMacroCode> pCode = vmware.second ? vmware.second->GetMacroCode() : nullptr;
    if (pCode)
        notice.set_macro_id(pCode->macro_id());
    notice.set_thread_id(static_cast<uint32_t>(nRunThreadID));
    int nStatus = 0;
    switch (eStatus) {
    case VelmarLua::CExecutor::EXECUTING_STATUS_RUNED:
        nStatus = RVClient::RUNNING_STATUS_RUNNING;
        break;
    case VelmarLua::CExecutor::EXECUTING_STATUS_STOPED:
        nStatus = RVClient::RUNNING_STATUS_STOPPED;
        break;
    case VelmarLua::CExecutor::EXECUTING_STATUS_PAUSED:
        nStatus = RVClient::RUNNING_STATUS_PAUSED;
        break;
    // Any other executor state sends no notice.
    default:
        return;
    }
    notice.set_macro_status(nStatus);
    RVLOG_DEBUG("MacroID: %s\nThreadID: %lu SourceID: %lu Status: %d", Str(notice.macro_id()), nRunThreadID,
                static_cast<unsigned long>(dwSourceID), static_cast<int>(eStatus));
    DoOneAsynDeal(dwSourceID, Common::MSG_TYPE_STATUS_UPDATE, notice);
}

void CRVServerBLL::OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>)
{
}

void CRVServerBLL::OnTracePrint(VelmarLua::VmwarePair vmware, std::string strOwnerName, unsigned int nLine,
                                std::string strText)
{
    RVProto::_TracePrint_R notice;
    notice.set_file_path(strOwnerName);
    notice.set_line_num(nLine);
    notice.set_message(strText);
    // The line goes with the notice: a runaway trace loop must not flood the log.
    std::string strLine = strOwnerName + "[" + std::to_string(static_cast<int>(nLine)) + "]: " + strText;
    // Only traces hand their line to the lane's budget, and the line is logged only when the
    // notice is queued.
    DoOneAsynDeal(CClientHelper::GetSourceID(vmware.first), Common::MSG_TYPE_TRACE_PRINT, notice, strLine);
}

void CRVServerBLL::OnPausedPosUpdate(VelmarLua::VmwarePair vmware, std::string strFilePath, unsigned int nSourceLine,
                                     unsigned int nPauseReason)
{
    RVProto::_CurExecPos_R notice;
    notice.set_file_path(strFilePath);
    notice.set_line_num(nSourceLine);
    notice.set_pos_type(static_cast<int32_t>(nPauseReason));
    // Logged at once, outside any budget.
    RVLOG_DEBUG("%s[%d][%d]", Str(strFilePath), static_cast<int>(nSourceLine), static_cast<int>(nPauseReason));
    DoOneAsynDeal(CClientHelper::GetSourceID(vmware.first), Common::MSG_TYPE_PAUSED_POS_UPDATE, notice);
}

}  // namespace RVServer
