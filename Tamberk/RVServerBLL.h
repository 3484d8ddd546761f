// The engine service: opens the server unit, answers every request of the
// engine protocol, and sends the runs' notices to their clients through one
// send worker.
#ifndef RVSERVER_RVSERVERBLL_H
#define RVSERVER_RVSERVERBLL_H

#include "MacroObserver.h"
#include "MessageUnitServer.h"
#include "NoticeSender.h"
#include "RVClientDef.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace RVServer {

class CRVServerBLL : public VelmarLua::CMacroObserver
{
public:
    typedef boost::shared_ptr<Common::CMsgPack> PackPtr;
    typedef std::pair<uint32_t, PackPtr> NoticeItem;

    static CRVServerBLL& GetInstance();

    void OnTipsUpdate(VelmarLua::VmwarePair vmware, std::string strTips) override;
    void OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long nRunThreadID,
                        VelmarLua::CExecutor::EXECUTING_STATUS eStatus) override;
    void OnWatchVarUpdate(VelmarLua::VmwarePair vmware,
                          std::list<std::pair<std::string, std::string>> listVars) override;
    void OnTracePrint(VelmarLua::VmwarePair vmware, std::string strOwnerName, unsigned int nLine,
                      std::string strText) override;
    void OnPausedPosUpdate(VelmarLua::VmwarePair vmware, std::string strFilePath, unsigned int nSourceLine,
                           unsigned int nPauseReason) override;
    virtual void RegServers();

    // Opens the service to clients and publishes the engine record last.
    bool InitEngine(RVClient::PRODUCT_ID eHostID);
    // Blocks until an unregistration leaves no client, withdraws the engine
    // record, stops every run (waiting a bounded time for them), then stops
    // the notice lanes.
    void Run();
    // Closes the server unit (its queue goes with it); later notices go nowhere.
    void Close();
    // The server unit's queue name; empty when there is none.
    std::string QueueName();
    // Ends Run as when the last client has left (a terminating signal).
    void RequestExit();
    // Whether runs, their lanes or the client watch were still going when
    // Run gave up waiting.
    bool RunsLeft() const { return m_bRunsLeft; }
    // Called on the thread of Run once the engine has decided to end, before
    // any step of its end (set before Run).
    void SetEndGuard(std::function<void()> fnGuard) { m_fnEndGuard = std::move(fnGuard); }
    // The longest the bounded waits of the end (Run's from its decision to
    // end on, and Close's) take together.
    unsigned int EndBoundMs() const;

    // Time bounds (from the engine's settings).
    void SetNoticeAckTimeout(unsigned int nMs) { m_nNoticeAckTimeoutMs = nMs; }
    void SetShutdownWait(unsigned int nMs) { m_nShutdownWaitMs = nMs; }

    // Builds a notice for the client and queues it in the client's lane
    // (a trace beyond the lane's bound is dropped); 0, or 12 without a
    // connection. strLogLine is logged as the notice's line (a trace's
    // within the lane's line budget).
    int DoOneAsynDeal(uint32_t dwSourceID, unsigned char nMsgType, const google::protobuf::Message& record,
                      const std::string& strLogLine = std::string());
    // Bounds of each client's notice lane.
    void SetNoticeLimits(const SNoticeLimits& limits) { m_notices.SetLimits(limits); }

    // Request handlers.
    void OnRegister(PackPtr pPack);
    void OnUnRegister(PackPtr pPack);
    void OnRunMacro(PackPtr pPack);
    void OnAddMacro(PackPtr pPack);
    void OnDelMacro(PackPtr pPack);
    void OnStopMacro(PackPtr pPack);
    void OnPauseMacro(PackPtr pPack);
    void OnIsMacroRunning(PackPtr pPack);
    void OnCompileMacro(PackPtr pPack);
    void OnContinueMacro(PackPtr pPack);
    void OnStopAllMacro(PackPtr pPack);
    void OnShowSetupWindow(PackPtr pPack);
    void OnSaveOrRestoreFormixAttr(PackPtr pPack);
    void OnSetMacro(PackPtr pPack);
    void OnFlipMacroState(PackPtr pPack);
    void OnMakeEncryptMacro(PackPtr pPack);
    void OnSetBeep(PackPtr pPack);
    void OnDebugMacro(PackPtr pPack);
    void OnStepInto(PackPtr pPack);
    void OnStepOver(PackPtr pPack);
    void OnAlterWatchVar(PackPtr pPack);
    void OnAlterBreakpoint(PackPtr pPack);
    void OnResetBreakpoint(PackPtr pPack);
    void OnUpdateRecordOrder(PackPtr pPack);

    // Decrypts the payload in place; false when it does not decrypt.
    bool PackDecrypt(const PackPtr& pPack);
    void DoReplyMsg(Common::CMsgHead& head, unsigned char nResult, const google::protobuf::Message* pAnswer);
    void OnErrorNotice(int nCode);

    CRVServerBLL(const CRVServerBLL&) = delete;
    CRVServerBLL& operator=(const CRVServerBLL&) = delete;

private:
    CRVServerBLL();
    ~CRVServerBLL() {}

    // A lane's sender: one notice, waiting for its acknowledgement.
    int AsynSendMsg(uint32_t dwSourceID, const PackPtr& pPack);
    boost::shared_ptr<Common::CMessageUnitServer> Server();
    // Decrypt and partial parse; ErrorCode 17 when either fails.
    bool ParseRequest(const PackPtr& pPack, google::protobuf::Message& req);
    void StopRunsBounded();
    // Removes a client's connection (releasing a notice that waits for its
    // acknowledgement; its queued notices find no connection and drop at
    // once) and its session; with bGone its runs are stopped too. Run ends
    // when no client is left.
    void DropClient(uint32_t dwSourceID, bool bGone);
    // Every watch period: clients whose process is gone, handshakes that
    // never ended, partly received packets past their age.
    void WatchClients();
    // Drops the clients whose queue no unit held for some rounds in a row
    // (their runs stopped); returns their ids.
    std::set<unsigned int> DropDeadClients(Common::CMessageUnitServer& server);
    // Drops the replays of a registration once the handshake time-out is past.
    void DropReplays(Common::CMessageUnitServer& server, const std::set<unsigned int>& setGone);

    boost::thread m_watchThread;
    std::map<unsigned int, unsigned int> m_mapSuspects;  // rounds in a row a client's queue was free
    std::atomic<int> m_nHandlersBusy{0};                 // request handlers running now
    CNoticeSender m_notices;
    CLineBudget m_orphanLines;
    std::vector<char> m_privateKey;
    // Called when a client left the unit without connections.
    void NoteNoClient();

    boost::mutex m_mtxExit;
    boost::condition_variable m_condExit;
    bool m_bNoClient;       // the last client has left
    bool m_bExitRequested;  // a terminating signal
    bool m_bEnding;         // past the point where a registration is still taken
    boost::mutex m_mtxServer;
    boost::shared_ptr<Common::CMessageUnitServer> m_pServer;
    unsigned int m_nNoticeAckTimeoutMs;
    unsigned int m_nShutdownWaitMs;
    bool m_bRunsLeft;
    unsigned int m_nHostID;
    std::function<void()> m_fnEndGuard;
};

}  // namespace RVServer

#endif
