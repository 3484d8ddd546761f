#pragma once
// The editor's side of the engine protocol: starts the engine when none is
// alive, registers with it, sends one request per engine operation and hands
// the engine's notices to the attached observers.

#include "MacroObserver.h"
#include "RVClientDef.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace Common {
class CMessageUnitClient;
class CMsgPack;
}  // namespace Common
namespace google {
namespace protobuf {
class Message;
}
}  // namespace google

namespace RVClient {

class CRVRunHelper {
public:
    // A script's settings as the engine reports them when it is added.
    struct SMacroSimple {
        int enable = 0;
        int run_once = 0;
        unsigned short begin_hotkey = 0;
        unsigned short begin_hotkey_mod = 0;
        unsigned short pause_hotkey = 0;
        unsigned short pause_hotkey_mod = 0;
        unsigned short stop_hotkey = 0;
        unsigned short stop_hotkey_mod = 0;
        int auto_run = 0;
        int run_speed = 0;
        int repeat_time = 0;
        int repeat_type = 0;
        int setup_ui_type = 0;
        int formix_width = 0;
        int formix_height = 0;
        int macro_type = 0;
        int script_syntax_version = 0;
        std::string macro_name;
        std::string macro_id;
        std::string macro_description;
        std::string last_write_time;
        std::string runner_version;
    };

    // One diagnostic of a compile request.
    struct SCompileResult {
        unsigned line_num = 0;
        unsigned chars_in_line = 0;
        std::string file_macro;
        std::string error_message;
    };

    // How long start-up waits for the engine's record, by default.
    static const unsigned kDefaultStartWaitMs = 10000;
    // How often the client looks whether its engine still holds its queue.
    static constexpr unsigned kEngineWatchPeriodMs = 250;

    static CRVRunHelper& GetInstance();

    // Starts the engine when none is alive for the host id, then connects and
    // registers; false when that fails or the engine does not come up within
    // the start wait. Every request fails at once after a failed start.
    bool StartServer(std::string strEnginePath, std::string strProduct, PRODUCT_ID eHostID);
    void StopServer();

    void Attach(CMacroObserver* pObserver);
    void Detach(CMacroObserver* pObserver);

    int GetLastError();

    bool AddMacro(std::string strFilePath, int nCompiled, SMacroSimple& info);
    bool DelMacro(std::string strMacroID);
    bool RunMacro(std::string strMacroID);
    bool StopMacro(std::string strMacroID, unsigned long dwThreadID);
    bool PauseMacro(std::string strMacroID, unsigned long dwThreadID);
    bool ContinueMacro(std::string strMacroID, unsigned long dwThreadID);
    bool FlipMacroState(std::string strMacroID);
    bool StopAllMacro(int nIncludeFormix);
    bool CompileMacro(std::string strFilePath, std::list<SCompileResult>& results);
    bool DebugMacro(std::string strMacroID);
    bool StepInto(std::string strMacroID);
    bool StepOver(std::string strMacroID);
    bool ResetBreakpoint(std::string strMacroID, std::list<unsigned> lines);

    // The bound of the start-up wait for the engine's record.
    void SetStartWait(unsigned nMilliseconds) { m_nStartWaitMs = nMilliseconds; }

    // Stands in for the engine in tests of the editor: when set, every request
    // goes to the hook (message id, request, answer or null) instead of the
    // messaging layer, and the hook's value is the request's result.
    using RequestHook = std::function<int(unsigned char, const google::protobuf::Message&, google::protobuf::Message*)>;
    void SetRequestHook(RequestHook hook) { m_requestHook = std::move(hook); }

    // Calls every observer with a status notice, as a received notice does.
    void NotifyStatus(const std::string& strMacroID, unsigned long dwThreadID, RUNNING_STATUS eStatus);

    // The engine's end is noticed within half a second of it: every script
    // this client saw running is reported stopped to the observers, a request
    // waiting for the engine ends at once, later requests fail at once, and
    // the handler is called once (on a thread of the client).
    void SetEngineGoneHandler(std::function<void()> handler);
    // Called by a run, debug run or compile while the engine is gone: starts
    // a fresh engine (true when registered again); the scripts announced
    // before are then announced again, before the request goes out.
    void SetRestartHook(std::function<bool()> hook);
    // Whether the engine this client registered with has gone.
    bool EngineGone() const { return m_bEngineGone.load(); }

    CRVRunHelper(const CRVRunHelper&) = delete;
    CRVRunHelper& operator=(const CRVRunHelper&) = delete;

private:
    CRVRunHelper();
    ~CRVRunHelper();

    int DoOneSyncDeal(unsigned char nMsgID, const google::protobuf::Message& request,
                      google::protobuf::Message& answer);
    int DoOneSyncDeal(unsigned char nMsgID, const google::protobuf::Message& request);
    int SyncDeal(unsigned char nMsgID, const google::protobuf::Message& request, google::protobuf::Message* answer);
    // The part both DoOneSyncDeal share: the engine-gone guard, then the
    // request out and its reply back; 12 at once when the engine is gone.
    int SendRequest(unsigned char nMsgID, const google::protobuf::Message& request,
                    boost::shared_ptr<Common::CMsgPack>& reply);
    // Whether the registered engine can no longer be reached: its process
    // has gone, or its queue or this client's queue is poisoned (a process
    // died holding its lock).
    bool EngineUnusable();
    // Before a fresh start: waits, bounded by the start wait, until the
    // engine whose queue was found poisoned has ended.
    void WaitForPoisonedEngine(unsigned nHostID);

    void OnStatusUpdate(boost::shared_ptr<Common::CMsgPack> pack);
    void OnTipsUpdate(boost::shared_ptr<Common::CMsgPack> pack);
    void OnTracePrint(boost::shared_ptr<Common::CMsgPack> pack);
    void OnPausedPosUpdate(boost::shared_ptr<Common::CMsgPack> pack);
    void OnErrorNotice(int nError);
    void StartWatch();
    void StopWatch();
    void OnEngineGone();
    // A fresh engine before a run, debug run or compile when the last one is gone.
    bool RestartIfGone();
    void NoteStatus(const std::string& strMacroID, RUNNING_STATUS eStatus);
    bool DecodeNotice(const boost::shared_ptr<Common::CMsgPack>& pack, google::protobuf::Message& record);
    void Acknowledge(const boost::shared_ptr<Common::CMsgPack>& pack);

    std::atomic<unsigned> m_nRegistered{0};
    std::string m_strSessionKey;
    boost::shared_mutex m_observerLock;
    std::list<CMacroObserver*> m_listObserver;
    // The unit, read by the receive and watch threads while the caller
    // replaces it: taken by copy under its lock.
    std::shared_ptr<Common::CMessageUnitClient> Client() const;
    void SetClient(std::shared_ptr<Common::CMessageUnitClient> pClient);
    mutable std::mutex m_mtxClient;
    std::shared_ptr<Common::CMessageUnitClient> m_pClient;  // under m_mtxClient
    unsigned m_nStartWaitMs = kDefaultStartWaitMs;
    RequestHook m_requestHook;

    std::mutex m_mtxWatch;
    std::condition_variable m_condWatch;
    bool m_bStopWatch = false;
    std::thread m_watchThread;
    std::atomic<bool> m_bEngineGone{false};
    std::string m_strEngineQueue;     // set at registration
    std::string m_strPoisonedEngine;  // queue of an engine found poisoned (under m_mtxKnown)
    std::function<void()> m_engineGoneHandler;
    std::function<bool()> m_restartHook;
    std::mutex m_mtxKnown;
    std::set<std::string> m_setRunning;                      // macro ids seen running or paused
    std::list<std::pair<std::string, int>> m_listAnnounced;  // file path, compiled flag
};

}  // namespace RVClient
