// The notice lanes: a client that does not take its notices holds up no
// other, what waits for it is bounded, and only traces are dropped.
#include "MsgDefine.h"
#include "NoticeSender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using RVServer::CNoticeSender;

CNoticeSender::PackPtr Notice(unsigned char nType, unsigned int nBytes)
{
    CNoticeSender::PackPtr pPack(new Common::CMsgPack);
    pPack->GetHead().msg_type = nType;
    std::vector<char> data(nBytes, 'x');
    pPack->SetData(data.data(), nBytes);
    return pPack;
}

// A sender whose clients take nothing until let go; it records what it sent.
class CHeldClients
{
public:
    int Send(uint32_t dwSourceID, const CNoticeSender::PackPtr& pPack)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        ++m_nInside;
        m_cond.notify_all();
        m_cond.wait(lock, [&] { return m_bLetGo || m_setFree.count(dwSourceID) != 0; });
        --m_nInside;
        m_sent[dwSourceID].push_back(pPack->GetHead().msg_type);
        m_cond.notify_all();
        return 0;
    }
    // Until n sends are inside, held.
    bool WaitInside(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_nInside >= n; });
    }
    void Free(uint32_t dwSourceID)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_setFree[dwSourceID] = true;
        m_cond.notify_all();
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bLetGo = true;
        m_cond.notify_all();
    }
    bool WaitSent(uint32_t dwSourceID, size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cond.wait_for(lock, std::chrono::seconds(10), [&] { return m_sent[dwSourceID].size() >= n; });
    }
    std::vector<unsigned char> Sent(uint32_t dwSourceID)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_sent[dwSourceID];
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cond;
    bool m_bLetGo = false;
    size_t m_nInside = 0;
    std::map<uint32_t, bool> m_setFree;
    std::map<uint32_t, std::vector<unsigned char>> m_sent;
};

const unsigned char TRACE = Common::MSG_TYPE_TRACE_PRINT;
const unsigned char STATUS = Common::MSG_TYPE_STATUS_UPDATE;

}  // namespace

TEST(NoticeSender, HeldClientIsBoundedAndHoldsUpNoOther)
{
    CHeldClients clients;
    CNoticeSender sender;
    RVServer::SNoticeLimits limits;
    limits.nMaxCount = 8;
    limits.nMaxBytes = 1000;
    sender.SetLimits(limits);
    sender.Start([&](uint32_t dwID, const CNoticeSender::PackPtr& p) { return clients.Send(dwID, p); });
    clients.Free(2);

    // Client 1 takes nothing: one notice is in its sender's hands, eight
    // wait; the traces beyond are dropped, a status notice never is.
    int nQueued = 0;
    for (int i = 0; i < 100; ++i)
        nQueued += sender.Push(1, Notice(TRACE, 10), true, std::string()) ? 1 : 0;
    EXPECT_LE(nQueued, 9);
    EXPECT_LE(sender.QueuedCount(1), 8u);
    EXPECT_TRUE(sender.DropsTrace(1));
    EXPECT_TRUE(sender.Push(1, Notice(STATUS, 10), false, std::string()));
    EXPECT_LE(sender.QueuedCount(1), 8u);
    // Bytes bound too: a big trace does not fit behind the others.
    EXPECT_FALSE(sender.Push(1, Notice(TRACE, 2000), true, std::string()));
    EXPECT_LE(sender.QueuedBytes(1), 1000u);

    // Client 2, which takes its notices, gets every one of them meanwhile.
    for (size_t i = 0; i < 50; ++i) {
        ASSERT_TRUE(sender.Push(2, Notice(i % 10 == 0 ? STATUS : TRACE, 10), i % 10 != 0, std::string()));
        ASSERT_TRUE(clients.WaitSent(2, i + 1)) << i;
    }
    EXPECT_EQ(STATUS, clients.Sent(2)[0]);
    EXPECT_EQ(TRACE, clients.Sent(2)[1]);

    // Once client 1 takes again, the status notice arrives last, after the
    // traces that were kept.
    clients.LetGo();
    ASSERT_TRUE(clients.WaitSent(1, static_cast<size_t>(nQueued)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<unsigned char> sent = clients.Sent(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(STATUS, sent.back());
    sender.End();
}

// Status notices alone are never dropped, however many wait.
TEST(NoticeSender, StatusNoticesAreNeverDropped)
{
    CHeldClients clients;
    CNoticeSender sender;
    RVServer::SNoticeLimits limits;
    limits.nMaxCount = 4;
    sender.SetLimits(limits);
    sender.Start([&](uint32_t dwID, const CNoticeSender::PackPtr& p) { return clients.Send(dwID, p); });
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(sender.Push(7, Notice(STATUS, 10), false, std::string())) << i;
    clients.LetGo();
    EXPECT_TRUE(clients.WaitSent(7, 20));
    sender.End();
}

// A lane whose client went ends, and what waited in it goes; End with a
// client still not taking returns.
TEST(NoticeSender, DroppedClientAndEndLeaveNothingWaiting)
{
    CHeldClients clients;
    CNoticeSender sender;
    sender.Start([&](uint32_t dwID, const CNoticeSender::PackPtr& p) { return clients.Send(dwID, p); });
    for (int i = 0; i < 10; ++i)
        sender.Push(3, Notice(TRACE, 10), true, std::string());
    sender.DropClient(3);
    EXPECT_EQ(0u, sender.QueuedCount(3));
    clients.Free(3);
    for (int i = 0; i < 10; ++i)
        sender.Push(4, Notice(STATUS, 10), false, std::string());
    // Client 4 takes nothing yet: End abandons what waits for it and
    // returns once the call in progress does.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clients.LetGo();
    });
    sender.End();
    letGo.join();
    EXPECT_FALSE(sender.Push(4, Notice(STATUS, 10), false, std::string()));
}

// Lanes stuck inside sends that no interruption ends: End leaves them behind
// after one bounded wait for them all, not one for each.
TEST(NoticeSender, EndWaitsOnceForAllStuckLanes)
{
    // Shared with the senders left behind, which return only once let go.
    auto pClients = std::make_shared<CHeldClients>();
    CNoticeSender sender;
    sender.Start([pClients](uint32_t dwID, const CNoticeSender::PackPtr& p) { return pClients->Send(dwID, p); });
    for (uint32_t dwID = 1; dwID <= 3; ++dwID)
        ASSERT_TRUE(sender.Push(dwID, Notice(STATUS, 10), false, std::string()));
    ASSERT_TRUE(pClients->WaitInside(3));
    const auto t0 = std::chrono::steady_clock::now();
    sender.End();
    const long long nEndMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    pClients->LetGo();
    EXPECT_GE(nEndMs, CNoticeSender::END_WAIT_MS);
    EXPECT_LT(nEndMs, 2 * CNoticeSender::END_WAIT_MS);
}
