/*
 * Filters each incoming queue message by its source before the common receive path, and tracks
 * registrations whose handshake is still open. A message whose header names a known connection
 * passes, and any non-registration message from it ends that connection's handshake. A
 * registration from an unknown source passes only when it is unfragmented. Anything else is taken
 * off the queue and logged. NoteRegistered stamps a handshake and UnfinishedHandshakes reports the
 * open ones. Both share m_mapHandshake under m_mtxHandshake.
 */
#include "MessageUnitServer.h"

#include "Logger.h"

#include <algorithm>
#include <cstring>

namespace Common {

// The base is told to defer starting, so receive threads begin only once this object is complete
// and OnMsgRecv dispatches to the override below.
CMessageUnitServer::CMessageUnitServer(const char* pszName)
    : CMessageUnit(pszName, DeferStart())
{
    StartRecv();
}

CMessageUnitServer::~CMessageUnitServer()
{
    // Threads are stopped before the handshake map and mutex are destroyed, since a running
    // handler may still touch them.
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
    // The header is copied out rather than cast in place, so the fields are read without depending
    // on the buffer's alignment.
    std::memcpy(&head, pMsg.get(), MSG_HEAD_SIZE);
    if (CheckSourceID(head.source_id)) {
        if (head.msg_type != MSG_TYPE_REGISTER) {
            boost::lock_guard<boost::mutex> lk(m_mtxHandshake);
            m_mapHandshake.erase(head.source_id);
        }
        CMessageUnit::OnMsgRecv(pMsg, nSize);
        return;
    }
    if (head.msg_type == MSG_TYPE_REGISTER) {
        // A registration always fits one queue message; a fragment from no
        // connection would reserve memory under any source id it names.
        if (head.data_len != head.total_len) {
            CMessageQueueRecv::EndTake();
            RVLOG_WARN("fragmented registration from source %lu dropped",
                       static_cast<unsigned long>(head.source_id));
            return;
        }
        CMessageUnit::OnMsgRecv(pMsg, nSize);
        return;
    }
    CMessageQueueRecv::EndTake();
    RVLOG_WARN("illegal data: %lu", static_cast<unsigned long>(head.source_id));
}

void CMessageUnitServer::NoteRegistered(unsigned int nSrcID)
{
    boost::lock_guard<boost::mutex> lk(m_mtxHandshake);
    m_mapHandshake[nSrcID] = boost::chrono::steady_clock::now();
}

std::vector<std::pair<unsigned int, boost::chrono::steady_clock::time_point>> CMessageUnitServer::UnfinishedHandshakes()
{
    std::vector<std::pair<unsigned int, boost::chrono::steady_clock::time_point>> out;
    boost::lock_guard<boost::mutex> lk(m_mtxHandshake);
    for (auto it = m_mapHandshake.begin(); it != m_mapHandshake.end();) {
        // Entries whose connection no longer exists are pruned here, so the map does not grow with
        // registrations that never finished. CheckSourceID runs while the handshake mutex is held.
        if (!CheckSourceID(it->first)) {
            it = m_mapHandshake.erase(it);
            continue;
        }
        out.emplace_back(it->first, it->second);
        ++it;
    }
    std::sort(out.begin(), out.end(),
              [](const std::pair<unsigned int, boost::chrono::steady_clock::time_point>& a,
                 const std::pair<unsigned int, boost::chrono::steady_clock::time_point>& b) {
                  return a.second < b.second;
              });
    return out;
}

}  // namespace Common
