// The client role: a unit that talks to exactly one server.
#ifndef COMMON_MESSAGEUNITCLIENT_H
#define COMMON_MESSAGEUNITCLIENT_H

#include "MessageUnit.h"

namespace Common {

class CMessageUnitClient final : public CMessageUnit
{
public:
    // A random 12-character queue name when null; receiving starts at once.
    explicit CMessageUnitClient(const char* pszName);
    ~CMessageUnitClient() override;

    // Connects to the server's queue; false with last error 13 when it
    // cannot be opened.
    bool AddSrvName(const char* pszName);
    void DelSrvName();
    // Stops and joins the receive threads: a handler running now finishes
    // (and sends what it sends) first; nothing is taken afterwards.
    void EndRecv() { StopRecv(); }
    unsigned int GetSrvConID() const { return m_nSrvConID.load(); }
    // Whether the server's queue is poisoned (see IsConPoisoned).
    bool IsServerPoisoned() { return IsConPoisoned(m_nSrvConID.load()); }

    using CMessageUnit::SendAck;
    using CMessageUnit::SendAsyn;
    using CMessageUnit::SendSync;
    // The same operations addressed to the server; 12 before AddSrvName.
    virtual int SendAck(boost::shared_ptr<CMsgPack> pPack);
    virtual int SendAsyn(boost::shared_ptr<CMsgPack> pPack);
    virtual int SendSync(boost::shared_ptr<CMsgPack> pRequest, boost::shared_ptr<CMsgPack> pReply);

protected:
    // The server writes its own source id, 0, into its packets.
    uint32_t ReplySourceOf(unsigned int nConID) const override;

private:
    std::atomic<unsigned int> m_nSrvConID;
};

}  // namespace Common

#endif
