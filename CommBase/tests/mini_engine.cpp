/*
 * Runs a test engine over a real server unit, together with the client calls that talk to it. The
 * constructor makes a 512-bit RSA pair and registers handlers for register, unregister and echo.
 * Publish must follow; it takes the host's engine lock and writes the record holding the queue
 * name and public key. RegisterClient sends a random 8-character DES key under that public key;
 * the engine decrypts it with the private key, stores it with a new source id and answers under
 * the DES key. CallEcho and OnEcho then use the key looked up by source id, and OnUnRegister wakes
 * WaitUntilAllLeft once the last client has left.
 */
#include "mini_engine.h"

#include "DOVivoze.pb.h"
#include "Encrypt.h"
#include "General.h"

#include <unistd.h>

#include <cstring>

namespace msgtest {

using Common::CMsgPack;

CMiniEngine::CMiniEngine(const char* pszName)
    : m_unit(pszName)
    , m_bKeys(false)
    , m_bAllLeft(false)
{
    // Both records are zeroed so they hold defined bytes even when key generation fails and
    // KeysReady reports false.
    std::memset(&m_pub, 0, sizeof(m_pub));
    std::memset(&m_priv, 0, sizeof(m_priv));
    RandomState rs;
    R_RandomCreate(&rs);
    RsaKeyGenParams params = {512, 1};
    m_bKeys = R_GeneratePEMKeys(&m_pub, &m_priv, &params, &rs) == CIPHER_OK;
    R_RandomFinal(&rs);
    m_unit.RegFunMsgProc(Common::MSG_TYPE_REGISTER,
                         [this](boost::shared_ptr<CMsgPack> p) { OnRegister(p); });
    m_unit.RegFunMsgProc(Common::MSG_TYPE_UNREGISTER,
                         [this](boost::shared_ptr<CMsgPack> p) { OnUnRegister(p); });
    m_unit.RegFunMsgProc(MSG_TYPE_ECHO, [this](boost::shared_ptr<CMsgPack> p) { OnEcho(p); });
}

bool CMiniEngine::Publish(unsigned int nHostID)
{
    Common::CServerMgr::SServerData rec;
    // Zeroing the record and copying at most size - 1 name bytes keeps msg_name terminated.
    std::memset(&rec, 0, sizeof(rec));
    rec.process_id = getpid();
    std::strncpy(rec.msg_name, m_unit.GetMsgName().c_str(), sizeof(rec.msg_name) - 1);
    std::memcpy(rec.public_key, &m_pub, sizeof(m_pub));
    std::string strError;
    // The record is written only once the lock is held; if the lock cannot be taken, nothing is
    // published.
    if (!m_lock.Acquire(nHostID, strError))
        return false;
    return Common::CServerMgr::SetSrvData(nHostID, rec);
}

void CMiniEngine::WaitUntilAllLeft()
{
    boost::unique_lock<boost::mutex> lk(m_mtx);
    while (!m_bAllLeft)
        m_cond.wait(lk);
}

void CMiniEngine::OnRegister(boost::shared_ptr<CMsgPack> pPack)
{
    Common::CMsgHead& head = pPack->GetHead();
    // A wrong version or an empty body is dropped without a reply, so the client sees only its
    // sync timeout.
    if (head.GetVersion() != Common::MSG_HEAD_VERSION || !pPack->GetData())
        return;
    unsigned int nLen = 0;
    // Decrypts in place over total_len bytes. A request encrypted under another public key fails
    // here and likewise gets no answer.
    if (!VoveDer::CEncrypt::RSAPrivateDecrypt(pPack->GetData().get(), head.total_len,
                                              pPack->GetData().get(), nLen,
                                              reinterpret_cast<const char*>(&m_priv)))
        return;
    RVProto::_Register_R req;
    if (!req.ParsePartialFromArray(pPack->GetData().get(), static_cast<int>(nLen)))
        return;
    unsigned int nID = m_unit.AddConSrc(req.msg_name().c_str(), req.private_key().c_str());
    if (nID == 0)
        return;
    RVProto::_Register_A ans;
    ans.set_source_id(nID);
    boost::shared_ptr<CMsgPack> pReply(new CMsgPack);
    // The reply reuses the request head and is encrypted with the client's own DES key.
    pReply->SetHead(&head);
    pReply->GetHead().result = 0;
    pReply->SetDataDES(ans, req.private_key().c_str());
    m_unit.SendAck(nID, pReply);
}

void CMiniEngine::OnUnRegister(boost::shared_ptr<CMsgPack> pPack)
{
    m_unit.DelConSrc(pPack->GetHead().source_id);
    if (m_unit.GetConCnt() == 0) {
        // The flag is set under the mutex so a waiter cannot test it and then sleep past the
        // notify.
        boost::lock_guard<boost::mutex> lk(m_mtx);
        m_bAllLeft = true;
        m_cond.notify_all();
    }
}

void CMiniEngine::OnEcho(boost::shared_ptr<CMsgPack> pPack)
{
    Common::CMsgHead& head = pPack->GetHead();
    std::string strKey;
    // An unknown source id, as happens before registration, gets no reply.
    if (!m_unit.GetPrivateKey(head.source_id, strKey))
        return;
    RVProto::_CompileMacro_R req;
    if (!pPack->GetDataDES(req, strKey.c_str()))
        return;
    RVProto::_CompileMacro_A ans;
    ans.set_file_cache(req.file_macro());
    boost::shared_ptr<CMsgPack> pReply(new CMsgPack);
    pReply->SetHead(&head);
    pReply->GetHead().result = 0;
    pReply->SetDataDES(ans, strKey.c_str());
    m_unit.SendAck(head.source_id, pReply);
}

int RegisterClient(Common::CMessageUnitClient& client, const Common::CServerMgr::SServerData& rec,
                   std::string& strKey)
{
    if (!client.AddSrvName(rec.msg_name))
        return Common::ERROR_CODE_OPEN_SERVER_FAILED;
    strKey = VoveDer::CGeneral::GetStrRand(8);
    RVProto::_Register_R req;
    req.set_msg_name(client.GetMsgName());
    req.set_private_key(strKey);
    boost::shared_ptr<CMsgPack> pReq(new CMsgPack);
    boost::shared_ptr<CMsgPack> pReply(new CMsgPack);
    pReq->GetHead().msg_type = Common::MSG_TYPE_REGISTER;
    if (!pReq->SetDataRSA(req, rec.public_key))
        return Common::ERROR_CODE_PARSE_FAILED;
    int nResult = client.SendSync(pReq, pReply);
    if (nResult != 0)
        return nResult;
    RVProto::_Register_A ans;
    // A zero source id counts as a failed registration.
    if (!pReply->GetDataDES(ans, strKey.c_str()) || ans.source_id() == 0)
        return Common::ERROR_CODE_PARSE_FAILED;
    client.SetSelfSrcID(ans.source_id());
    return 0;
}

int CallEcho(Common::CMessageUnitClient& client, const std::string& strKey,
             const std::string& strPayload, std::string& strOut)
{
    RVProto::_CompileMacro_R req;
    req.set_file_macro(strPayload);
    boost::shared_ptr<CMsgPack> pReq(new CMsgPack);
    boost::shared_ptr<CMsgPack> pReply(new CMsgPack);
    pReq->GetHead().msg_type = MSG_TYPE_ECHO;
    pReq->SetDataDES(req, strKey.c_str());
    int nResult = client.SendSync(pReq, pReply);
    if (nResult != 0)
        return nResult;
    RVProto::_CompileMacro_A ans;
    if (!pReply->GetDataDES(ans, strKey.c_str()))
        return Common::ERROR_CODE_PARSE_FAILED;
    strOut = ans.file_cache();
    return pReply->GetHead().result;
}

void LeaveServer(Common::CMessageUnitClient& client)
{
    boost::shared_ptr<CMsgPack> pPack(new CMsgPack);
    pPack->GetHead().msg_type = Common::MSG_TYPE_UNREGISTER;
    client.SendAsyn(pPack);
    client.SetSelfSrcID(0);
    client.DelSrvName();
}

}  // namespace msgtest
