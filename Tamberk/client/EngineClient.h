// A small client of the engine protocol for the test driver, the black-box
// tests and the bench: finds the engine of a host id, registers, sends
// requests one at a time and collects the notices it acknowledges.
#ifndef TAMBERK_ENGINECLIENT_H
#define TAMBERK_ENGINECLIENT_H

#include "MessageUnitClient.h"

#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace rvclient {

// One notice as it arrived.
struct SNotice
{
    unsigned char nType = 0;  // 16, 17, 108 or 109
    std::string strMacroID;   // status
    uint32_t nThreadID = 0;   // status
    int nStatus = -1;         // status
    std::string strFile;      // trace, pos
    uint32_t nLine = 0;       // trace, pos
    std::string strText;      // trace, tips
    int nPosType = 0;         // pos
    std::chrono::steady_clock::time_point tWhen;

    // "status ID THREAD STATUS", "trace FILE LINE TEXT", "pos FILE LINE TYPE".
    std::string ToLine() const;
};

// The outcome of one request.
struct SReply
{
    int nSend = -1;          // the messaging result: 0 when a reply came
    int nResult = -1;        // the reply's result byte
    std::string strPayload;  // the decrypted answer, when there is one
    bool Ok() const { return nSend == 0; }
};

class CEngineClient
{
public:
    typedef std::function<void(const SNotice&)> NoticeListener;

    CEngineClient();
    ~CEngineClient();

    // Connects to the engine of the host id and registers; false with the
    // reason. nTimeoutMs bounds every request.
    bool Connect(unsigned int nHostID, unsigned int nTimeoutMs, std::string& strError);
    // Sends the unregister message (no reply) and disconnects.
    void Leave();
    // Forgets the connection without unregistering.
    void Abandon();

    uint32_t SourceID() const;
    // Whether the engine this client registered with still holds its queue.
    bool EngineAlive() const;
    std::string QueueName() const;
    // The name of this client's queue once it is poisoned (nothing reaches
    // the client any more, and the engine drops it), else empty.
    std::string PoisonedQueue() const;
    // Waits nMs, or until this client's queue is found poisoned: true then.
    bool WaitPoisoned(unsigned int nMs);
    const std::string& SessionKey() const { return m_strKey; }

    // One DES-protected request; the answer, when asked for, is parsed into pAnswer.
    SReply Request(unsigned char nMsgType, const google::protobuf::Message& req,
                   google::protobuf::Message* pAnswer = nullptr);
    // A request with a payload as given (already encrypted or not at all).
    SReply RequestRaw(unsigned char nMsgType, const std::string& strPayload, unsigned char nVersion = 1);

    // Called on a receive thread for every notice, before it is acknowledged.
    void SetListener(NoticeListener listener);
    // Takes notices in arrival order until one matches (the rest of the
    // notices before it are consumed); false on time-out, and at once once
    // the client's queue is poisoned.
    bool WaitNotice(const std::function<bool(const SNotice&)>& match, unsigned int nTimeoutMs,
                    SNotice* pOut = nullptr);
    bool WaitStatus(int nStatus, unsigned int nTimeoutMs, SNotice* pOut = nullptr);
    // Every notice received so far (not consumed by waits).
    std::vector<SNotice> AllNotices();
    // Notices not yet consumed by a wait.
    size_t PendingCount();

    // Typed helpers of the protocol, each one request.
    SReply AddMacro(const std::string& strPath, int nDataType, std::string* pMacroID = nullptr);
    SReply MacroRequest(unsigned char nMsgType, const std::string& strMacroID, uint32_t nThreadID = 0);
    SReply IsRunning(const std::string& strMacroID, bool& bRunning);
    SReply Compile(const std::string& strFileMacro, std::vector<std::string>* pLines = nullptr);
    SReply Encrypt(const std::string& strMacroID, uint32_t nType);
    SReply ResetBreakpoints(const std::string& strMacroID, const std::vector<uint32_t>& vecLines);
    SReply StopAll();

private:
    void OnNotice(Common::CMessageUnitClient* pUnit, boost::shared_ptr<Common::CMsgPack> pPack);

    std::unique_ptr<Common::CMessageUnitClient> m_pUnit;
    std::string m_strKey;
    std::string m_strEngineQueue;
    unsigned int m_nTimeoutMs;
    std::mutex m_mtx;
    std::condition_variable m_cond;
    bool m_bPoisoned = false;
    std::deque<SNotice> m_pending;
    std::vector<SNotice> m_all;
    NoticeListener m_listener;
};

// "compile KIND CODE LINE TEXT" for one compile result (KIND error or
// warning, CODE the column).
std::string CompileResultLine(uint32_t nLine, uint32_t nColumn, const std::string& strMessage);

}  // namespace rvclient

#endif
