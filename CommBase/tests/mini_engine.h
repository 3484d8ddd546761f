// A small engine and client for tests and the bench: the registration
// handshake, unregistering and one echo request, over the real units.
#ifndef COMMBASE_TESTS_MINI_ENGINE_H
#define COMMBASE_TESTS_MINI_ENGINE_H

#include "MessageUnitClient.h"
#include "MessageUnitServer.h"
#include "ServerMgr.h"
#include "crypto/CipherLib.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <string>

namespace msgtest {

// The request the echo handler answers (DES form both ways).
const unsigned char MSG_TYPE_ECHO = Common::MSG_TYPE_COMPILE_MACRO;

class CMiniEngine
{
public:
    // A server unit (a random queue name when null) and a new 512-bit key pair.
    explicit CMiniEngine(const char* pszName = nullptr);

    bool KeysReady() const { return m_bKeys; }
    // Takes the host id's engine lock (held for the engine's life) and
    // writes the engine record.
    bool Publish(unsigned int nHostID);
    // Blocks until an unregistration leaves no client connected.
    void WaitUntilAllLeft();

    Common::CMessageUnitServer& Unit() { return m_unit; }
    const RsaPublicKey& PublicKey() const { return m_pub; }

private:
    void OnRegister(boost::shared_ptr<Common::CMsgPack> pPack);
    void OnUnRegister(boost::shared_ptr<Common::CMsgPack> pPack);
    void OnEcho(boost::shared_ptr<Common::CMsgPack> pPack);

    Common::CMessageUnitServer m_unit;
    Common::CEngineLock m_lock;
    RsaPublicKey m_pub;
    RsaPrivateKey m_priv;
    bool m_bKeys;
    boost::mutex m_mtx;
    boost::condition_variable m_cond;
    bool m_bAllLeft;
};

// Registers the client with the engine of the record: connects, sends the
// RSA-protected request, sets the source id. 0 on success, else the error
// (13, 15, 14, or 17 when the answer does not decrypt).
int RegisterClient(Common::CMessageUnitClient& client, const Common::CServerMgr::SServerData& rec,
                   std::string& strKey);
// One echo request; 0 with the echoed bytes in strOut.
int CallEcho(Common::CMessageUnitClient& client, const std::string& strKey,
             const std::string& strPayload, std::string& strOut);
// Sends the unregister message and leaves.
void LeaveServer(Common::CMessageUnitClient& client);

}  // namespace msgtest

#endif
