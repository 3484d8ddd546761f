// Runs and debug runs of Lua texts through the run manager, for the tests of
// script threads and of the debugger: what the observer and the recorder
// saw, as lines in the order they happened.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Macro.h"

namespace ThreadTests {

// The Thread.lua plug-in block as the compiler embeds it.
std::string ThreadPluginBlock();

// The compiled code of text: a debug code (with those breakpoints) when
// pBreakpoints is given; generated line n is script line n unless
// vecLineTable says otherwise.
std::shared_ptr<VelmarLua::CMacroCode> MakeCode(const std::string& strLua, uint32_t nRepeatTime,
                                                const std::set<uint32_t>* pBreakpoints = nullptr,
                                                const std::vector<uint32_t>* pLineTable = nullptr);

// Lines: "status N", "trace TEXT", "pos LINE REASON", "key down|up CODE".
class CRunLines
{
public:
    enum ON_PAUSE
    {
        ON_PAUSE_NOTHING,
        ON_PAUSE_CONTINUE,
        ON_PAUSE_INTO,
        ON_PAUSE_OVER,
    };

    CRunLines();
    ~CRunLines();

    // Starts the run (debug run with bDebug); returns its run thread ID.
    unsigned long Start(std::shared_ptr<VelmarLua::CMacroCode> pCode, bool bDebug, ON_PAUSE eOnPause);
    // Waits until a line equal to strLine has come; false after the time.
    bool WaitFor(const std::string& strLine, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the run's end (status 3).
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<std::string> Lines() const;
    // Only the lines that start with strPrefix.
    std::vector<std::string> Lines(const std::string& strPrefix) const;

    void Add(const std::string& strLine);
    // The kernel's ID of the thread that reported the last trace line; 0
    // before the first.
    pid_t TraceThread() const { return m_nTraceThread.load(); }
    void SetTraceThread(pid_t nThread) { m_nTraceThread.store(nThread); }
    ON_PAUSE OnPause() const { return m_eOnPause; }
    const std::string& RunKey() const { return m_strRunKey; }

private:
    mutable std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<std::string> m_vecLines;
    ON_PAUSE m_eOnPause = ON_PAUSE_NOTHING;
    std::string m_strRunKey;
    std::atomic<pid_t> m_nTraceThread{0};
};

} // namespace ThreadTests
