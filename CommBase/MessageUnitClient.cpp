/*
 * Binds a message unit to one server connection, whose id AddSrvName stores in m_nSrvConID and
 * every send method forwards to the base unit.
 */
#include "MessageUnitClient.h"

namespace Common {

CMessageUnitClient::CMessageUnitClient(const char* pszName)
    : CMessageUnit(pszName, DeferStart())
    , m_nSrvConID(0)
{
    // Receiving starts only once the client part is built.
    StartRecv();
}

CMessageUnitClient::~CMessageUnitClient()
{
    StopRecv();
}

bool CMessageUnitClient::AddSrvName(const char* pszName)
{
    unsigned int nID = AddConSrc(pszName, "");
    // Stored even when 0, so sends after a failed open report no connection.
    m_nSrvConID.store(nID);
    if (nID == 0) {
        SetLastError(ERROR_CODE_OPEN_SERVER_FAILED);
        return false;
    }
    return true;
}

void CMessageUnitClient::DelSrvName()
{
    DelConSrc(m_nSrvConID.load());
    m_nSrvConID.store(0);
}

int CMessageUnitClient::SendAck(boost::shared_ptr<CMsgPack> pPack)
{
    return CMessageUnit::SendAck(m_nSrvConID.load(), pPack);
}

int CMessageUnitClient::SendAsyn(boost::shared_ptr<CMsgPack> pPack)
{
    return CMessageUnit::SendAsyn(m_nSrvConID.load(), pPack);
}

int CMessageUnitClient::SendSync(boost::shared_ptr<CMsgPack> pRequest,
                                 boost::shared_ptr<CMsgPack> pReply)
{
    return CMessageUnit::SendSync(m_nSrvConID.load(), pRequest, pReply);
}

uint32_t CMessageUnitClient::ReplySourceOf(unsigned int nConID) const
{
    // Replies from the server connection are expected with source id 0.
    return nConID == m_nSrvConID.load() ? 0u : nConID;
}

}  // namespace Common
