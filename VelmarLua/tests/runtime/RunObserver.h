// Test support: the observer of every run in the test process, and helpers
// that run Lua text as a compiled script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EmuBackend.h"
#include "ExecutorMgr.h"

struct SNotice
{
    enum KIND
    {
        KIND_STATUS,
        KIND_TRACE,
        KIND_PAUSED,
    };
    KIND eKind = KIND_STATUS;
    std::string strKey;
    unsigned long nRunThreadID = 0; // status notices only
    int nStatus = 0;
    std::string strOwner;
    unsigned int nLine = 0;
    std::string strText;
    std::chrono::steady_clock::time_point tWhen;
};

class CRunObserver : public VelmarLua::CMacroObserver
{
public:
    // Installed as the run manager's observer on first use.
    static CRunObserver& Instance();

    std::vector<SNotice> ForKey(const std::string& strKey);
    // Statuses reported for a key, in order.
    std::vector<int> Statuses(const std::string& strKey);
    // Trace texts for a key, in order, without the end-of-turn lines.
    std::vector<std::string> Traces(const std::string& strKey);
    size_t TurnEnds(const std::string& strKey);
    // Waits until pred holds for the key's notices.
    bool WaitFor(const std::string& strKey, const std::function<bool(const std::vector<SNotice>&)>& pred,
                 int nTimeoutMs = 10000);
    // Waits until the key has reported stopped n times and no run of it is left.
    bool WaitStopped(const std::string& strKey, size_t n = 1, int nTimeoutMs = 10000);

    void OnTipsUpdate(VelmarLua::VmwarePair, std::string) override {}
    void OnStatusUpdate(VelmarLua::VmwarePair vmware, unsigned long nRunThreadID,
                        VelmarLua::CExecutor::EXECUTING_STATUS eStatus) override;
    void OnWatchVarUpdate(VelmarLua::VmwarePair, std::list<std::pair<std::string, std::string>>) override {}
    void OnTracePrint(VelmarLua::VmwarePair vmware, std::string strOwner, unsigned int nLine,
                      std::string strText) override;
    void OnPausedPosUpdate(VelmarLua::VmwarePair vmware, std::string strFilePath, unsigned int nLine,
                           unsigned int nReason) override;

private:
    void Add(SNotice&& notice);

    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<SNotice> m_notices;
};

// Waits until a run that has reported stopped has left the registry.
bool WaitUnregistered(const std::string& strKey, unsigned long nRunThreadID, int nTimeoutMs = 5000);

// A unique run key for a test.
std::string UniqueKey(const std::string& strBase);

// Lua text as compiled code (key 0 unless given), one turn unless given.
std::shared_ptr<VelmarLua::CMacroCode> LuaCode(const std::string& strLua, uint32_t nRepeatType = 0,
                                               uint32_t nRepeatTime = 1, uint64_t nCodeKey = 0);

// The presses (key and button downs) among the records, those made after
// tFrom only when given.
size_t Presses(const std::vector<SEmuRecord>& records,
               std::chrono::steady_clock::time_point tFrom = std::chrono::steady_clock::time_point::min());

// The end-of-turn trace text.
extern const std::string TURN_END;
