// The engine's notices on their way to the clients: one lane per client, each
// with a sender thread of its own, so that a client that does not
// acknowledge (stopped, hung, flooded) never holds up the notices of another.
// What waits in a lane is bounded; traces beyond the bound are dropped, other
// notices never.
#ifndef RVSERVER_NOTICESENDER_H
#define RVSERVER_NOTICESENDER_H

#include "MsgPack.h"

#include <boost/chrono.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RVServer {

// Bounds of one client's lane and of the trace lines logged for it.
struct SNoticeLimits
{
    unsigned int nMaxCount = 256;             // notices waiting
    std::size_t nMaxBytes = 1024 * 1024;      // their payload bytes
    unsigned int nTraceLinesPerSecond = 200;  // trace lines logged; the rest are counted
    unsigned int nBurstQuietMs = 1000;        // a burst of drops ends after this long without one
    unsigned int nBurstReportMs = 10000;      // a burst that goes on is reported this often
};

class CNoticeSender
{
public:
    typedef boost::shared_ptr<Common::CMsgPack> PackPtr;
    // Sends one notice to a client and waits (bounded) for its acknowledgement;
    // returns the messaging layer's result.
    typedef boost::function<int(uint32_t, const PackPtr&)> SendFun;

    CNoticeSender();
    ~CNoticeSender();
    CNoticeSender(const CNoticeSender&) = delete;
    CNoticeSender& operator=(const CNoticeSender&) = delete;

    void SetLimits(const SNoticeLimits& limits);
    // Lanes are made from here on, on the first notice of each client.
    void Start(SendFun fnSend);
    // Queues a notice for the client. A trace is dropped when the lane is
    // full; any other notice is always queued, making room by dropping the
    // oldest waiting trace. strLogLine, when not empty, is logged for a
    // queued notice (for a trace within the lane's line budget). False when
    // the notice was dropped or the sender is not running.
    bool Push(uint32_t dwSourceID, const PackPtr& pPack, bool bTrace, const std::string& strLogLine);
    // Whether a trace for the client would be dropped now; counts it as
    // dropped when so (saves building a notice that goes nowhere).
    bool DropsTrace(uint32_t dwSourceID);
    // The client is gone: its lane ends and what waits in it is discarded.
    void DropClient(uint32_t dwSourceID);
    // Ends every lane (a notice waiting for its acknowledgement and every
    // queued notice are abandoned) and joins the sender threads, waiting
    // END_WAIT_MS for them all: one still inside a send then is left behind.
    // It holds what it uses (its lane and the state the lanes share) and
    // calls no send again.
    void End();
    static constexpr unsigned int END_WAIT_MS = 5000;

    // What waits in the client's lane (for diagnostics and tests).
    std::size_t QueuedCount(uint32_t dwSourceID);
    std::size_t QueuedBytes(uint32_t dwSourceID);

private:
    typedef boost::chrono::steady_clock Clock;

    struct SItem
    {
        PackPtr pPack;
        bool bTrace;
        std::size_t nBytes;
    };

    struct SLane
    {
        explicit SLane(uint32_t dwID)
            : dwSourceID(dwID)
        {
        }
        const uint32_t dwSourceID;
        std::deque<SItem> items;
        std::size_t nBytes = 0;
        bool bClosed = false;
        bool bDone = false;  // the sender thread has returned
        boost::condition_variable cond;
        // The current burst of drops and of trace lines not logged.
        unsigned long nDropped = 0;
        unsigned long nUnlogged = 0;
        Clock::time_point tLastDrop;
        Clock::time_point tLastReport;
        // The trace-line budget of the current second.
        Clock::time_point tLineWindow;
        unsigned int nLinesInWindow = 0;
        boost::thread thread;
    };
    typedef std::shared_ptr<SLane> LanePtr;

    // What the lanes' threads use besides their lane: shared with them, so
    // a thread left behind never touches a destroyed sender.
    struct SShared
    {
        boost::mutex mtx;
        SendFun fnSend;
        SNoticeLimits limits;
    };
    typedef std::shared_ptr<SShared> SharedPtr;

    LanePtr LaneOf(uint32_t dwSourceID);  // under the shared lock; made when missing
    static bool HasRoom(const SNoticeLimits& limits, const SLane& lane, std::size_t nBytes);
    static void NoteDrop(SLane& lane, unsigned long nCount);
    // The report of the burst's counts, which it resets (under the shared lock).
    static std::string TakeBurst(SLane& lane);
    static void RunLane(SharedPtr pShared, LanePtr pLane);
    void ReapFinished();  // under the shared lock

    const SharedPtr m_pShared;
    bool m_bRunning = false;
    std::map<uint32_t, LanePtr> m_lanes;
    std::vector<LanePtr> m_ended;  // dropped lanes whose threads are not yet joined
};

// The trace lines of runs whose client has gone, under one line budget:
// what goes over it is counted and the count logged once a second.
class CLineBudget
{
public:
    explicit CLineBudget(unsigned int nPerSecond = SNoticeLimits().nTraceLinesPerSecond)
        : m_nPerSecond(nPerSecond)
    {
    }
    // Logs the line (at DEBUG); a trace's only within the budget.
    void Log(const std::string& strLine, bool bTrace);

private:
    boost::mutex m_mtx;
    const unsigned int m_nPerSecond;
    boost::chrono::steady_clock::time_point m_tWindow;
    unsigned int m_nInWindow = 0;
    unsigned long m_nUnlogged = 0;
};

}  // namespace RVServer

#endif
