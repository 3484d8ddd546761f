// The server role: accepts the registration request from anyone and every
// other packet only from registered sources.
#ifndef COMMON_MESSAGEUNITSERVER_H
#define COMMON_MESSAGEUNITSERVER_H

#include "MessageUnit.h"

namespace Common {

class CMessageUnitServer final : public CMessageUnit
{
public:
    // A random 12-character queue name when null; receiving starts at once.
    explicit CMessageUnitServer(const char* pszName);
    ~CMessageUnitServer() override;

    // Stops the receive threads (a handler running now finishes first;
    // threads that do not end within the stop bound are left behind).
    void EndRecv() { StopRecv(); }

    // Whether a connection with that id exists.
    bool CheckSourceID(unsigned int nSrcID);

    // The source filter, fragment by fragment, then the common receive path.
    void OnMsgRecv(boost::shared_ptr<char> pMsg, unsigned int nSize) override;

    // A connection made by a registration; its handshake ends with the first
    // packet that comes from it.
    void NoteRegistered(unsigned int nSrcID);
    // Connections whose handshake has not ended, with the time of their
    // registration, oldest first.
    std::vector<std::pair<unsigned int, boost::chrono::steady_clock::time_point>> UnfinishedHandshakes();

private:
    boost::mutex m_mtxHandshake;
    boost::unordered_map<uint32_t, boost::chrono::steady_clock::time_point> m_mapHandshake;
};

}  // namespace Common

#endif
