/*
 * Implements a client that finds an engine by host id through the server registry, opens its own
 * message unit, registers by sending a random session key encrypted with the engine's public key,
 * and then exchanges DES-encrypted requests under that key. Notices arrive on receive threads in
 * OnNotice, which decodes them, passes them to the listener, stores them in m_pending and m_all
 * under m_mtx, and acknowledges each one. WaitNotice consumes m_pending under the same mutex and
 * condition variable, which the poison callback also signals. Request and the typed helpers need a
 * successful Connect first; without a unit they return the default SReply, whose fields are both
 * -1. ToLine and CompileResultLine turn notices and compile results into single printable lines.
 */
#include "EngineClient.h"

#include "DOVivoze.pb.h"
#include "General.h"
#include "ServerMgr.h"

#include <boost/interprocess/exceptions.hpp>

#include <cstring>

namespace rvclient {

using Common::CMsgPack;

namespace {

// Compared byte for byte against the start of a compile message: a message that begins with these
// bytes is reported as a warning, and any other message as an error.
const char* const WARNING_PREFIX = "\xe8\xad\xa6\xe5\x91\x8a\xef\xbc\x9a";  // "警告："

}  // namespace

namespace {

// One notice per output line: line breaks inside a text are written as \n.
std::string OneLine(const std::string& s)
{
    // Only \n and \r are escaped, each as a backslash and a letter, and every other byte is copied
    // unchanged; for example, a, newline, b becomes the four characters a, \, n, b.
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

}  // namespace

// Only file and text fields go through OneLine; strMacroID and the numbers are written as they
// are.
std::string SNotice::ToLine() const
{
    switch (nType) {
    case Common::MSG_TYPE_STATUS_UPDATE:
        return "status " + strMacroID + " " + std::to_string(nThreadID) + " " + std::to_string(nStatus);
    case Common::MSG_TYPE_TRACE_PRINT:
        return "trace " + OneLine(strFile) + " " + std::to_string(nLine) + " " + OneLine(strText);
    case Common::MSG_TYPE_PAUSED_POS_UPDATE:
        return "pos " + OneLine(strFile) + " " + std::to_string(nLine) + " " + std::to_string(nPosType);
    // Tips and any other type not named above print only the text.
    default:
        return "tips " + OneLine(strText);
    }
}

std::string CompileResultLine(uint32_t nLine, uint32_t nColumn, const std::string& strMessage)
{
    // A message shorter than the prefix compares unequal, so it is reported as an error.
    bool bWarning = strMessage.compare(0, std::strlen(WARNING_PREFIX), WARNING_PREFIX) == 0;
    return std::string("compile ") + (bWarning ? "warning " : "error ") + std::to_string(nColumn) + " " +
           std::to_string(nLine) + " " + OneLine(strMessage);
}

// This timeout holds only until Connect replaces it.
CEngineClient::CEngineClient()
    : m_nTimeoutMs(10000)
{
}

CEngineClient::~CEngineClient()
{
    // Destruction never sends the unregister message; only Leave sends it.
    Abandon();
}

bool CEngineClient::Connect(unsigned int nHostID, unsigned int nTimeoutMs, std::string& strError)
{
    m_nTimeoutMs = nTimeoutMs;
    Common::CServerMgr::SServerData record;
    // Both the liveness check and the record lookup must pass. If either fails, the error message
    // says whether the host id's record belongs to another user.
    if (!Common::CServerMgr::CheckServer(nHostID) || !Common::CServerMgr::GetSrvData(nHostID, record)) {
        const std::string strOwner = Common::CServerMgr::ForeignOwner(nHostID);
        if (!strOwner.empty())
            strError = "the engine record of host id " + std::to_string(nHostID) + " belongs to user " + strOwner;
        else
            strError = "no engine of host id " + std::to_string(nHostID) + " is running";
        return false;
    }
    try {
        // Making the unit can throw interprocess_exception; it is caught here so that Connect
        // reports the reason instead of throwing.
        m_pUnit.reset(new Common::CMessageUnitClient(nullptr));
    } catch (const boost::interprocess::interprocess_exception& e) {
        strError = std::string("cannot make the client queue: ") + e.what();
        return false;
    }
    // This bounds every later SendSync, including the registration below.
    m_pUnit->SetSyncTimeoutAll(nTimeoutMs);
    {
        // The flag is cleared under the mutex before the callback is installed, so a reconnect
        // does not carry over a poisoning from an earlier unit.
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bPoisoned = false;
    }
    // The poison callback sets the flag and wakes WaitNotice and WaitPoisoned, so both return at
    // once instead of waiting out their time.
    m_pUnit->RegPoisonNotice([this] {
        {
            std::lock_guard<std::mutex> lock(m_mtx);
            m_bPoisoned = true;
        }
        m_cond.notify_all();
    });
    // These four notice types are the only ones routed to OnNotice. The raw unit pointer is
    // captured so that each notice is acknowledged through the unit that received it.
    for (unsigned char nType : {Common::MSG_TYPE_STATUS_UPDATE, Common::MSG_TYPE_TIPS_UPDATE,
                                Common::MSG_TYPE_TRACE_PRINT, Common::MSG_TYPE_PAUSED_POS_UPDATE}) {
        Common::CMessageUnitClient* pUnit = m_pUnit.get();
        m_pUnit->RegFunMsgProc(nType, [this, pUnit](boost::shared_ptr<CMsgPack> p) { OnNotice(pUnit, p); });
    }
    // Opening the engine's queue can fail; the unit is then dropped, so the client stays
    // unconnected.
    if (!m_pUnit->AddSrvName(record.msg_name)) {
        strError = "cannot open the engine's queue";
        m_pUnit.reset();
        return false;
    }

    // This 8-character random key becomes the DES key for the registration reply and for every
    // later request and notice.
    m_strKey = VoveDer::CGeneral::GetStrRand(8);
    RVProto::_Register_R req;
    req.set_msg_name(m_pUnit->GetMsgName());
    req.set_private_key(m_strKey);
    boost::shared_ptr<CMsgPack> pReq(new CMsgPack);
    boost::shared_ptr<CMsgPack> pReply(new CMsgPack);
    pReq->GetHead().msg_type = Common::MSG_TYPE_REGISTER;
    // The registration goes out under the engine's public key. The reply is read with the DES
    // session key, so a readable reply shows that the engine received the key.
    if (!pReq->SetDataRSA(req, record.public_key)) {
        strError = "cannot encrypt the registration";
        m_pUnit.reset();
        return false;
    }
    int nSend = m_pUnit->SendSync(pReq, pReply);
    RVProto::_Register_A ans;
    // A failed send, an unreadable reply and a source id of 0 all count as failure; the send code
    // is put into the message.
    if (nSend != 0 || !pReply->GetDataDES(ans, m_strKey.c_str()) || ans.source_id() == 0) {
        strError = "registration failed (" + std::to_string(nSend) + ")";
        m_pUnit.reset();
        return false;
    }
    m_pUnit->SetSelfSrcID(ans.source_id());
    // The engine's queue name is stored only on success, and EngineAlive later checks this name.
    m_strEngineQueue = record.msg_name;
    return true;
}

bool CEngineClient::EngineAlive() const
{
    return Common::CMessageQueue::IsHeld(m_strEngineQueue);
}

void CEngineClient::Leave()
{
    // Does nothing when the client is not connected.
    if (!m_pUnit)
        return;
    // A notice being handled now is acknowledged before the unregistration
    // goes out: the receive threads finish what they hold and stop. Notices
    // after that are released by the engine when it removes this client.
    m_pUnit->EndRecv();
    boost::shared_ptr<CMsgPack> pPack(new CMsgPack);
    pPack->GetHead().msg_type = Common::MSG_TYPE_UNREGISTER;
    // Sent without waiting, because the unregister message gets no reply.
    m_pUnit->SendAsyn(pPack);
    Abandon();
}

void CEngineClient::Abandon()
{
    if (!m_pUnit)
        return;
    // The source id is cleared before the engine's queue name is closed and the unit is destroyed.
    m_pUnit->SetSelfSrcID(0);
    m_pUnit->DelSrvName();
    m_pUnit.reset();
}

uint32_t CEngineClient::SourceID() const
{
    // Returns 0 when the client is not connected.
    return m_pUnit ? m_pUnit->GetSelfSrcID() : 0;
}

std::string CEngineClient::QueueName() const
{
    return m_pUnit ? m_pUnit->GetMsgName() : std::string();
}

std::string CEngineClient::PoisonedQueue() const
{
    // Returns empty both when the client is not connected and when its queue is not poisoned.
    return m_pUnit && m_pUnit->IsPoisoned() ? m_pUnit->GetMsgName() : std::string();
}

bool CEngineClient::WaitPoisoned(unsigned int nMs)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    // The predicate returns true at once if the queue is already poisoned. It also ignores
    // wake-ups caused by notices, so the call returns false only after nMs have passed.
    return m_cond.wait_for(lock, std::chrono::milliseconds(nMs), [this] { return m_bPoisoned; });
}

SReply CEngineClient::Request(unsigned char nMsgType, const google::protobuf::Message& req,
                              google::protobuf::Message* pAnswer)
{
    // Without a unit, the reply keeps nSend and nResult at -1.
    SReply reply;
    if (!m_pUnit)
        return reply;
    // A gone engine fails the request at once instead of after its bound.
    if (!EngineAlive()) {
        reply.nSend = Common::ERROR_CODE_NO_CONNECTION;
        return reply;
    }
    boost::shared_ptr<CMsgPack> pReq(new CMsgPack);
    boost::shared_ptr<CMsgPack> pAns(new CMsgPack);
    pReq->GetHead().msg_type = nMsgType;
    pReq->SetDataDES(req, m_strKey.c_str());
    // SendSync blocks for at most the timeout that Connect set.
    reply.nSend = m_pUnit->SendSync(pReq, pAns);
    if (reply.nSend != 0)
        return reply;
    // The result byte is read only when a reply came.
    reply.nResult = pAns->GetHead().result;
    // The answer is parsed only when the reply has a payload. Otherwise pAnswer keeps its default
    // fields, and the helpers read those defaults.
    if (pAnswer && pAns->GetHead().total_len != 0)
        pAns->GetDataDES(*pAnswer, m_strKey.c_str());
    return reply;
}

// Unlike Request, this does not check that the engine is alive, so a gone engine fails it only
// after the full timeout.
SReply CEngineClient::RequestRaw(unsigned char nMsgType, const std::string& strPayload, unsigned char nVersion)
{
    SReply reply;
    if (!m_pUnit)
        return reply;
    boost::shared_ptr<CMsgPack> pReq(new CMsgPack);
    boost::shared_ptr<CMsgPack> pAns(new CMsgPack);
    pReq->GetHead().msg_type = nMsgType;
    // The version goes into the top three bits of flags: 1 gives 0x20 and 7 gives 0xE0, while 8
    // shifts to 256, which becomes 0 in the 8-bit cast.
    pReq->GetHead().flags = static_cast<uint8_t>(nVersion << 5);
    // An empty payload sends a message with no data.
    if (!strPayload.empty())
        pReq->SetData(strPayload.data(), static_cast<unsigned int>(strPayload.size()));
    reply.nSend = m_pUnit->SendSync(pReq, pAns);
    if (reply.nSend == 0)
        reply.nResult = pAns->GetHead().result;
    return reply;
}

void CEngineClient::SetListener(NoticeListener listener)
{
    // The listener is replaced under m_mtx, which is the same lock held while it is called, so it
    // never changes during a call.
    std::lock_guard<std::mutex> lock(m_mtx);
    m_listener = listener;
}

void CEngineClient::OnNotice(Common::CMessageUnitClient* pUnit, boost::shared_ptr<CMsgPack> pPack)
{
    // Runs on a receive thread.
    SNotice notice;
    notice.nType = pPack->GetHead().msg_type;
    notice.tWhen = std::chrono::steady_clock::now();
    bool bOk = false;
    switch (notice.nType) {
    case Common::MSG_TYPE_STATUS_UPDATE: {
        RVProto::_NoticeMacroStatus_R rec;
        bOk = pPack->GetDataDES(rec, m_strKey.c_str());
        notice.strMacroID = rec.macro_id();
        notice.nThreadID = rec.thread_id();
        notice.nStatus = rec.macro_status();
        break;
    }
    case Common::MSG_TYPE_TRACE_PRINT: {
        RVProto::_TracePrint_R rec;
        bOk = pPack->GetDataDES(rec, m_strKey.c_str());
        notice.strFile = rec.file_path();
        notice.nLine = rec.line_num();
        notice.strText = rec.message();
        break;
    }
    case Common::MSG_TYPE_PAUSED_POS_UPDATE: {
        RVProto::_CurExecPos_R rec;
        bOk = pPack->GetDataDES(rec, m_strKey.c_str());
        notice.strFile = rec.file_path();
        notice.nLine = rec.line_num();
        notice.nPosType = rec.pos_type();
        break;
    }
    // Given the types registered in Connect, only tips notices reach this branch.
    default: {
        RVProto::_UpdateTaskbarMacroTips_R rec;
        bOk = pPack->GetDataDES(rec, m_strKey.c_str());
        notice.strText = rec.sztips();
        break;
    }
    }
    // Only notices that decrypt are delivered and stored. A notice that fails to decrypt still
    // wakes the waiters and is still acknowledged.
    if (bOk) {
        std::lock_guard<std::mutex> lock(m_mtx);
        // The listener runs while m_mtx is held. It must not call AllNotices, PendingCount,
        // WaitNotice or SetListener, because each of them locks the same non-recursive mutex.
        if (m_listener)
            m_listener(notice);
        m_pending.push_back(notice);
        // m_pending is consumed by the waits, while m_all keeps every stored notice.
        m_all.push_back(notice);
    }
    m_cond.notify_all();

    // Every notice is acknowledged, with an empty payload, once handled.
    boost::shared_ptr<CMsgPack> pAck(new CMsgPack);
    // The acknowledgement copies the notice's header so that the engine can match the two; the
    // lengths are then zeroed because no payload follows.
    pAck->SetHead(&pPack->GetHead());
    pAck->GetHead().total_len = 0;
    pAck->GetHead().data_len = 0;
    pAck->GetHead().result = 0;
    // The unit outlives its receive threads, so it is still there.
    pUnit->SendAck(pAck);
}

bool CEngineClient::WaitNotice(const std::function<bool(const SNotice&)>& match, unsigned int nTimeoutMs,
                               SNotice* pOut)
{
    // The deadline is fixed once, so notices that do not match never extend the wait.
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    std::unique_lock<std::mutex> lock(m_mtx);
    for (;;) {
        // Notices that do not match are popped and dropped from m_pending, though m_all still
        // holds them.
        while (!m_pending.empty()) {
            SNotice notice = m_pending.front();
            m_pending.pop_front();
            if (match(notice)) {
                if (pOut)
                    *pOut = notice;
                return true;
            }
        }
        // Poisoning is checked only after m_pending is drained, so a matching notice already
        // queued is still returned.
        if (m_bPoisoned)
            return false;
        // On time-out with new notices pending, the loop examines them once more before giving up.
        // With nTimeoutMs 0 and nothing pending, the call returns false at once.
        if (m_cond.wait_until(lock, tEnd) == std::cv_status::timeout && m_pending.empty())
            return false;
    }
}

bool CEngineClient::WaitStatus(int nStatus, unsigned int nTimeoutMs, SNotice* pOut)
{
    // Any macro or thread with that status matches.
    return WaitNotice(
        [nStatus](const SNotice& n) { return n.nType == Common::MSG_TYPE_STATUS_UPDATE && n.nStatus == nStatus; },
        nTimeoutMs, pOut);
}

std::vector<SNotice> CEngineClient::AllNotices()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    // Returns a copy, so callers can read it without holding the lock.
    return m_all;
}

size_t CEngineClient::PendingCount()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_pending.size();
}

SReply CEngineClient::AddMacro(const std::string& strPath, int nDataType, std::string* pMacroID)
{
    RVProto::_AddMacro_R req;
    req.mutable_macro_run_data()->set_file_name(strPath);
    // The number is cast to the enum without a range check.
    req.mutable_macro_run_data()->set_macro_data_type(static_cast<RVProto::_MacroDataType>(nDataType));
    RVProto::_AddMacro_A ans;
    SReply reply = Request(Common::MSG_TYPE_ADD_MACRO, req, &ans);
    // If no answer payload came, the ID is empty.
    if (pMacroID)
        *pMacroID = ans.macro_info().macro_id();
    return reply;
}

SReply CEngineClient::MacroRequest(unsigned char nMsgType, const std::string& strMacroID, uint32_t nThreadID)
{
    switch (nMsgType) {
    case Common::MSG_TYPE_STOP_MACRO:
    case Common::MSG_TYPE_PAUSE_MACRO:
    case Common::MSG_TYPE_CONTINUE_MACRO: {
        // The three records share one wire form.
        RVProto::_StopMacro_R req;
        req.set_macro_id(strMacroID);
        // A thread id of 0 leaves the field unset.
        if (nThreadID != 0)
            req.set_thread_id(nThreadID);
        return Request(nMsgType, req);
    }
    // Every other type sends only the macro ID, and nThreadID is ignored.
    default: {
        RVProto::_RunMacro_R req;
        req.set_macro_id(strMacroID);
        return Request(nMsgType, req);
    }
    }
}

SReply CEngineClient::IsRunning(const std::string& strMacroID, bool& bRunning)
{
    RVProto::_IsMacroRunning_R req;
    req.set_macro_id(strMacroID);
    RVProto::_IsMacroRunning_A ans;
    SReply reply = Request(Common::MSG_TYPE_IS_MACRO_RUNNING, req, &ans);
    // This is false whenever no answer payload came.
    bRunning = ans.running();
    return reply;
}

SReply CEngineClient::Compile(const std::string& strFileMacro, std::vector<std::string>* pLines)
{
    RVProto::_CompileMacro_R req;
    req.set_file_macro(strFileMacro);
    RVProto::_CompileMacro_A ans;
    SReply reply = Request(Common::MSG_TYPE_COMPILE_MACRO, req, &ans);
    if (pLines) {
        // Lines are appended to whatever pLines already holds.
        for (const RVProto::_CompileResult& r : ans.compile_result())
            pLines->push_back(CompileResultLine(r.line_num(), r.chars_in_line(), r.error_message()));
    }
    return reply;
}

SReply CEngineClient::Encrypt(const std::string& strMacroID, uint32_t nType)
{
    RVProto::_MakeEncryptMacro_R req;
    req.set_macro_id(strMacroID);
    req.set_encrypt_type(nType);
    return Request(Common::MSG_TYPE_MAKE_ENCRYPT_MACRO, req);
}

SReply CEngineClient::ResetBreakpoints(const std::string& strMacroID, const std::vector<uint32_t>& vecLines)
{
    RVProto::_ResetBreakpoint_R req;
    req.set_macro_id(strMacroID);
    // Line numbers are sent in the order given; an empty list sends none.
    for (uint32_t n : vecLines)
        req.add_line_num(n);
    return Request(Common::MSG_TYPE_RESET_BREAKPOINT, req);
}

SReply CEngineClient::StopAll()
{
    RVProto::_StopAllMacro_R req;
    // Always sent with include_formix_threads false.
    req.set_include_formix_threads(false);
    return Request(Common::MSG_TYPE_STOP_ALL_MACRO, req);
}

}  // namespace rvclient
