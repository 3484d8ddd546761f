#include "MessageUnitServer.h"

#include "Logger.h"

#include <cstring>

namespace Common {

CMessageUnitServer::CMessageUnitServer(const char* pszName)
    : CMessageUnit(pszName, DeferStart())
{
    StartRecv();
}

CMessageUnitServer::~CMessageUnitServer()
{
    StopRecv();
}

bool CMessageUnitServer::CheckSourceID(unsigned int nSrcID)
{
    return HasConnection(nSrcID);
}

void CMessageUnitServer::OnMsgRecv(boost::shared_ptr<char> pMsg, unsigned int nSize)
{
    if (!pMsg || nSize < MSG_HEAD_SIZE) {
        CMessageUnit::OnMsgRecv(pMsg, nSize);  // logs and drops it
        return;
    }
    CMsgHead head;
    std::memcpy(&head, pMsg.get(), MSG_HEAD_SIZE);
    if (head.msg_type == MSG_TYPE_REGISTER || CheckSourceID(head.source_id)) {
        CMessageUnit::OnMsgRecv(pMsg, nSize);
        return;
    }
    CMessageQueueRecv::EndTake();
    RVLOG_WARN("illegal data: %lu", static_cast<unsigned long>(head.source_id));
}

}  // namespace Common
