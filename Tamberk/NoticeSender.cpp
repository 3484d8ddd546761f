/*
 * Delivers notices to clients through one lane per client. Push queues under a single shared
 * mutex, and each lane's own thread, RunLane, pops the front item and calls the send function
 * outside that lock. LaneOf makes lanes on demand and keeps them in m_lanes. DropClient moves a
 * lane to m_ended, where ReapFinished joins those whose thread has set bDone. Drops and unlogged
 * trace lines are counted per lane as a burst, which the lane thread reports as one warning once
 * the burst goes quiet or has lasted long enough. CLineBudget applies the same one-second line
 * budget to traces that have no client.
 */
#include "NoticeSender.h"

#include "CheckedIo.h"
#include "Logger.h"
#include "MsgDefine.h"

#include <algorithm>

namespace RVServer {

// SShared is owned jointly with every lane thread, so a thread detached in End can keep using it
// after the sender is destroyed.
CNoticeSender::CNoticeSender()
    : m_pShared(std::make_shared<SShared>())
{
}

CNoticeSender::~CNoticeSender()
{
    // A second End finds no lanes and, with m_bRunning already false, logs nothing.
    End();
}

void CNoticeSender::SetLimits(const SNoticeLimits& limits)
{
    boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
    m_pShared->limits = limits;
}

void CNoticeSender::Start(SendFun fnSend)
{
    {
        boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
        m_pShared->fnSend = fnSend;
        // m_bRunning is guarded by the shared mutex because Push, DropsTrace and End read it under
        // that lock.
        m_bRunning = true;
    }
    RVLOG_DEBUG("MainLoop Begin");
}

CNoticeSender::LanePtr CNoticeSender::LaneOf(uint32_t dwSourceID)
{
    // Called with the shared mutex held by Push.
    auto it = m_lanes.find(dwSourceID);
    if (it != m_lanes.end())
        return it->second;
    // Reaping here keeps m_ended small: each new lane first joins the dropped lanes whose threads
    // have finished.
    ReapFinished();
    LanePtr pLane = std::make_shared<SLane>(dwSourceID);
    // The line window opens now, so the first second's budget counts from the lane's first notice.
    pLane->tLineWindow = Clock::now();
    // The thread gets its own copies of the shared-state and lane pointers rather than this, so it
    // never reaches back into the sender.
    pLane->thread = boost::thread(&CNoticeSender::RunLane, m_pShared, pLane);
    m_lanes[dwSourceID] = pLane;
    return pLane;
}

bool CNoticeSender::HasRoom(const SNoticeLimits& limits, const SLane& lane, std::size_t nBytes)
{
    // An empty lane always takes one notice, so even a notice larger than nMaxBytes is never
    // dropped for its size alone.
    if (lane.items.empty())
        return true;
    // E.g. with the defaults, 255 waiting notices totalling 1,000,000 bytes take a 48,576-byte
    // notice (exactly 1,048,576 in all) but not a 48,577-byte one.
    return lane.items.size() < limits.nMaxCount && lane.nBytes + nBytes <= limits.nMaxBytes;
}

void CNoticeSender::NoteDrop(SLane& lane, unsigned long nCount)
{
    const Clock::time_point tNow = Clock::now();
    // The first drop of a burst starts its report clock, so a burst that goes on is reported
    // nBurstReportMs after it began.
    if (lane.nDropped == 0 && lane.nUnlogged == 0)
        lane.tLastReport = tNow;
    lane.nDropped += nCount;
    lane.tLastDrop = tNow;
    // Wakes the lane thread so it recomputes its timed wait for the burst report.
    lane.cond.notify_one();
}

bool CNoticeSender::Push(uint32_t dwSourceID, const PackPtr& pPack, bool bTrace, const std::string& strLogLine)
{
    bool bLog = false;
    {
        boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
        // A null pack is refused before any lane is made for it.
        if (!m_bRunning || !pPack)
            return false;
        LanePtr pLane = LaneOf(dwSourceID);
        // The header's total_len is charged to the lane on queueing, and the same value is
        // subtracted when the item leaves.
        const std::size_t nBytes = pPack->GetHead().total_len;
        // Traces never evict anything: a full lane drops the new trace itself.
        if (bTrace && !HasRoom(m_pShared->limits, *pLane, nBytes)) {
            NoteDrop(*pLane, 1);
            return false;
        }
        // A notice that is never dropped makes room by dropping the oldest
        // waiting traces.
        while (!bTrace && !HasRoom(m_pShared->limits, *pLane, nBytes)) {
            auto itTrace = std::find_if(pLane->items.begin(), pLane->items.end(),
                                        [](const SItem& item) { return item.bTrace; });
            // With no trace left to evict, the notice is queued anyway and the lane goes over its
            // bounds.
            if (itTrace == pLane->items.end())
                break;
            pLane->nBytes -= itTrace->nBytes;
            pLane->items.erase(itTrace);
            NoteDrop(*pLane, 1);
        }
        pLane->items.push_back(SItem{pPack, bTrace, nBytes});
        pLane->nBytes += nBytes;
        // Wakes the lane thread if it is waiting in RunLane.
        pLane->cond.notify_one();

        if (!strLogLine.empty()) {
            bLog = true;
            if (bTrace) {
                const Clock::time_point tNow = Clock::now();
                // Fixed one-second windows: e.g. with 200 lines a second, the 201st trace line
                // within one window goes into nUnlogged instead of the log.
                if (tNow - pLane->tLineWindow >= boost::chrono::seconds(1)) {
                    pLane->tLineWindow = tNow;
                    pLane->nLinesInWindow = 0;
                }
                if (pLane->nLinesInWindow < m_pShared->limits.nTraceLinesPerSecond) {
                    ++pLane->nLinesInWindow;
                } else {
                    bLog = false;
                    // Starts the burst clock as NoteDrop does; the notify already sent above lets
                    // the thread see the new count.
                    if (pLane->nDropped == 0 && pLane->nUnlogged == 0)
                        pLane->tLastReport = tNow;
                    ++pLane->nUnlogged;
                    pLane->tLastDrop = tNow;
                }
            }
        }
    }
    // Outside the lock: a log that cannot be written at once holds up no lane.
    if (bLog)
        RVLOG_DEBUG("%s", strLogLine.c_str());
    return true;
}

bool CNoticeSender::DropsTrace(uint32_t dwSourceID)
{
    boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
    // When the sender is not running, every trace is reported as dropped without being counted.
    if (!m_bRunning)
        return true;
    auto it = m_lanes.find(dwSourceID);
    // A client with no lane yet has room. The 0-byte check only asks whether the lane is at its
    // count or byte bound, and an empty lane always has room.
    if (it == m_lanes.end() || HasRoom(m_pShared->limits, *it->second, 0))
        return false;
    NoteDrop(*it->second, 1);
    return true;
}

void CNoticeSender::DropClient(uint32_t dwSourceID)
{
    boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
    auto it = m_lanes.find(dwSourceID);
    if (it == m_lanes.end())
        return;
    LanePtr pLane = it->second;
    m_lanes.erase(it);
    // bClosed makes RunLane report the burst and leave, and clearing the items means nothing more
    // is sent from this lane.
    pLane->bClosed = true;
    pLane->items.clear();
    pLane->nBytes = 0;
    pLane->cond.notify_all();
    // Joined later: its thread may still be inside a send.
    m_ended.push_back(pLane);
}

void CNoticeSender::End()
{
    std::vector<LanePtr> lanes;
    bool bWasRunning = false;
    {
        boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
        bWasRunning = m_bRunning;
        // From here on Push returns false, so no new lanes are made.
        m_bRunning = false;
        for (auto& entry : m_lanes) {
            entry.second->bClosed = true;
            entry.second->items.clear();
            entry.second->nBytes = 0;
            entry.second->cond.notify_all();
            lanes.push_back(entry.second);
        }
        m_lanes.clear();
        // Dropped lanes not yet joined are joined together with the live ones, under the same
        // deadline.
        lanes.insert(lanes.end(), m_ended.begin(), m_ended.end());
        m_ended.clear();
    }
    for (auto& pLane : lanes)
        pLane->thread.interrupt();
    // One deadline for all lanes: e.g. if the first join takes 4 s, the others share the 1 s that
    // is left.
    const Clock::time_point tEnd = Clock::now() + boost::chrono::milliseconds(END_WAIT_MS);
    for (auto& pLane : lanes) {
        if (pLane->thread.joinable() && !pLane->thread.try_join_until(tEnd)) {
            RVLOG_WARN("notice sender of client %u did not end: left to the process end", pLane->dwSourceID);
            // A detached thread keeps its SShared and SLane alive through its own shared pointers.
            pLane->thread.detach();
        }
    }
    if (bWasRunning)
        RVLOG_DEBUG("MainLoop End");
}

std::size_t CNoticeSender::QueuedCount(uint32_t dwSourceID)
{
    boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
    auto it = m_lanes.find(dwSourceID);
    return it == m_lanes.end() ? 0 : it->second->items.size();
}

std::size_t CNoticeSender::QueuedBytes(uint32_t dwSourceID)
{
    boost::lock_guard<boost::mutex> lock(m_pShared->mtx);
    auto it = m_lanes.find(dwSourceID);
    return it == m_lanes.end() ? 0 : it->second->nBytes;
}

std::string CNoticeSender::TakeBurst(SLane& lane)
{
    // When nothing was counted the result is an empty string, which RunLane does not log.
    if (lane.nDropped == 0 && lane.nUnlogged == 0)
        return std::string();
    char szText[160];
    VoveDer::FormatInto(szText, sizeof(szText),
                        "notices to client %u: %lu traces dropped (taken slower than made), "
                        "%lu trace lines not logged",
                        lane.dwSourceID, lane.nDropped, lane.nUnlogged);
    lane.nDropped = 0;
    lane.nUnlogged = 0;
    lane.tLastReport = Clock::now();
    return szText;
}

void CNoticeSender::ReapFinished()
{
    for (auto it = m_ended.begin(); it != m_ended.end();) {
        // Only lanes whose thread has set bDone are joined, so this join does not block while the
        // shared lock is held.
        if ((*it)->bDone) {
            if ((*it)->thread.joinable())
                (*it)->thread.join();
            it = m_ended.erase(it);
        } else {
            ++it;
        }
    }
}

void CNoticeSender::RunLane(SharedPtr pShared, LanePtr pLane)
{
    try {
        for (;;) {
            SItem item;
            bool bItem = false;
            bool bClosed = false;
            std::string strReport;
            {
                boost::unique_lock<boost::mutex> lock(pShared->mtx);
                for (;;) {
                    // Closing wins over waiting items and bursts: the last burst is reported and
                    // the thread ends.
                    if (pLane->bClosed) {
                        strReport = TakeBurst(*pLane);
                        bClosed = true;
                        break;
                    }
                    const bool bBurst = pLane->nDropped != 0 || pLane->nUnlogged != 0;
                    const Clock::time_point tQuiet =
                        pLane->tLastDrop + boost::chrono::milliseconds(pShared->limits.nBurstQuietMs);
                    const Clock::time_point tReport =
                        pLane->tLastReport + boost::chrono::milliseconds(pShared->limits.nBurstReportMs);
                    // A burst is reported at the earlier of its quiet end and its report time.
                    // E.g. with the defaults, drops at 0 s and then every 500 ms keep pushing the
                    // quiet end forward, so the report comes at 10 s.
                    if (bBurst && Clock::now() >= std::min(tQuiet, tReport)) {
                        strReport = TakeBurst(*pLane);
                        break;
                    }
                    // A due report comes before the next item, so it is logged even while items
                    // keep arriving.
                    if (!pLane->items.empty()) {
                        item = pLane->items.front();
                        pLane->items.pop_front();
                        pLane->nBytes -= item.nBytes;
                        bItem = true;
                        break;
                    }
                    // A timed wait only while a burst is pending; otherwise the thread sleeps
                    // until a push, a drop or a close.
                    if (bBurst)
                        pLane->cond.wait_until(lock, std::min(tQuiet, tReport));
                    else
                        pLane->cond.wait(lock);
                }
            }
            // Logged outside the lock, like the send below.
            if (!strReport.empty())
                RVLOG_WARN("%s", strReport.c_str());
            if (bClosed)
                break;
            if (!bItem)
                continue;
            // Copied under the lock, so a Start that assigns a new function meanwhile leaves this
            // call's copy intact.
            SendFun fnSend;
            {
                boost::lock_guard<boost::mutex> lock(pShared->mtx);
                fnSend = pShared->fnSend;
            }
            // The send can block for up to the acknowledgement time, and only this lane waits for
            // it.
            const int nResult = fnSend(pLane->dwSourceID, item.pPack);
            if (nResult == Common::ERROR_CODE_SYNC_TIMEOUT || nResult == Common::ERROR_CODE_SEND_FAILED) {
                // A client that did not take this one will not take the
                // traces behind it soon either: they go, the rest waits.
                boost::lock_guard<boost::mutex> lock(pShared->mtx);
                // E.g. after a timeout with 3 traces and 2 status notices waiting, the 3 traces
                // go, their bytes are subtracted and 3 drops are counted.
                const std::size_t nBefore = pLane->items.size();
                pLane->items.erase(std::remove_if(pLane->items.begin(), pLane->items.end(),
                                                  [&](const SItem& waiting) {
                                                      if (waiting.bTrace)
                                                          pLane->nBytes -= waiting.nBytes;
                                                      return waiting.bTrace;
                                                  }),
                                   pLane->items.end());
                if (nBefore != pLane->items.size())
                    NoteDrop(*pLane, nBefore - pLane->items.size());
            }
        }
    } catch (const boost::thread_interrupted&) {
        // End: what waited is abandoned.
    }
    // bDone is set under the lock that ReapFinished reads it under, so only finished threads are
    // joined there.
    boost::lock_guard<boost::mutex> lock(pShared->mtx);
    pLane->bDone = true;
}

void CLineBudget::Log(const std::string& strLine, bool bTrace)
{
    // An empty line is neither logged nor counted.
    if (strLine.empty())
        return;
    bool bLog = true;
    unsigned long nReport = 0;
    // Lines that are not traces skip the budget and are always logged.
    if (bTrace) {
        boost::lock_guard<boost::mutex> lock(m_mtx);
        const boost::chrono::steady_clock::time_point tNow = boost::chrono::steady_clock::now();
        // m_tWindow starts at the clock's epoch, so the first trace always opens a window. The
        // previous window's unlogged count is reported only when a trace arrives after that window
        // has ended.
        if (tNow - m_tWindow >= boost::chrono::seconds(1)) {
            m_tWindow = tNow;
            m_nInWindow = 0;
            nReport = m_nUnlogged;
            m_nUnlogged = 0;
        }
        if (m_nInWindow < m_nPerSecond) {
            ++m_nInWindow;
        } else {
            bLog = false;
            ++m_nUnlogged;
        }
    }
    // The count of unlogged lines is logged before the current line.
    if (nReport != 0)
        RVLOG_WARN("%lu trace lines of runs without a client not logged", nReport);
    if (bLog)
        RVLOG_DEBUG("%s", strLine.c_str());
}

}  // namespace RVServer
