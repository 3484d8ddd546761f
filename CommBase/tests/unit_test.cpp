// Message units in one process: fragmentation, reassembly, synchronous
// calls, the source rules and malformed input.
#include "MessageUnitClient.h"
#include "MessageUnitServer.h"
#include "msg_test_util.h"

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

using Common::CMessageUnitClient;
using Common::CMessageUnitServer;
using Common::CMsgHead;
using Common::CMsgPack;
typedef boost::shared_ptr<CMsgPack> PackPtr;

namespace {

const unsigned char TYPE_REQ = 3;
const unsigned char TYPE_NOTICE = 16;

std::string Pattern(unsigned int nLen, unsigned int nSeed)
{
    std::string s(nLen, '\0');
    for (unsigned int i = 0; i < nLen; ++i)
        s[i] = static_cast<char>((i * 131 + nSeed * 7 + (i >> 8)) & 0xFF);
    return s;
}

PackPtr MakePack(unsigned char nType, const std::string& strData)
{
    PackPtr p(new CMsgPack);
    p->GetHead().msg_type = nType;
    p->SetData(strData.data(), static_cast<unsigned int>(strData.size()));
    return p;
}

std::string Payload(const PackPtr& p)
{
    const unsigned int n = p->GetHead().total_len;
    return n == 0 ? std::string() : std::string(p->GetData().get(), n);
}

bool WaitFor(const std::function<bool()>& pred, int nMs = 20000)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Packets a handler received, in arrival order.
struct SInbox
{
    std::mutex mtx;
    std::vector<PackPtr> packs;

    void Put(PackPtr p)
    {
        std::lock_guard<std::mutex> lk(mtx);
        packs.push_back(p);
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lk(mtx);
        return packs.size();
    }
};

// One queue message as a conforming sender writes it.
std::string Fragment(uint8_t nType, uint32_t nSrc, uint32_t nSession, uint32_t nTotal,
                     const std::string& strData, uint8_t nFlags = 0x20)
{
    CMsgHead h;
    h.flags = nFlags;
    h.msg_type = nType;
    h.source_id = nSrc;
    h.session_id = nSession;
    h.total_len = nTotal;
    h.data_len = static_cast<uint32_t>(strData.size());
    std::string s(reinterpret_cast<const char*>(&h), Common::MSG_HEAD_SIZE);
    return s + strData;
}

boost::shared_ptr<char> Buffer(const std::string& s)
{
    boost::shared_ptr<char> p(new char[Common::MSG_QUEUE_MAX_SIZE], boost::checked_array_deleter<char>());
    std::memset(p.get(), 0, Common::MSG_QUEUE_MAX_SIZE);
    std::memcpy(p.get(), s.data(), std::min<size_t>(s.size(), Common::MSG_QUEUE_MAX_SIZE));
    return p;
}

void Inject(Common::CMessageUnit& unit, const std::string& strMsg)
{
    unit.OnMsgRecv(Buffer(strMsg), static_cast<unsigned int>(strMsg.size()));
}

// A server and a client joined as after registration: the client's source
// id is its connection id in the server.
class UnitPair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_strSrv = msgtest::UniqueName("srv");
        m_strCli = msgtest::UniqueName("cli");
        m_clean.Add(m_strSrv);
        m_clean.Add(m_strCli);
        m_pSrv.reset(new CMessageUnitServer(m_strSrv.c_str()));
        m_pCli.reset(new CMessageUnitClient(m_strCli.c_str()));
        ASSERT_TRUE(m_pCli->AddSrvName(m_strSrv.c_str()));
        m_nCliID = m_pSrv->AddConSrc(m_strCli.c_str(), "key12345");
        ASSERT_NE(0u, m_nCliID);
        m_pCli->SetSelfSrcID(m_nCliID);
    }
    void TearDown() override
    {
        m_pCli.reset();
        m_pSrv.reset();
    }

    // The server answers TYPE_REQ with the request's payload, reversed.
    void ServeEcho(uint8_t nResult = 0)
    {
        CMessageUnitServer* pSrv = m_pSrv.get();
        m_pSrv->RegFunMsgProc(TYPE_REQ, [pSrv, nResult](PackPtr p) {
            std::string s = Payload(p);
            std::string r(s.rbegin(), s.rend());
            PackPtr pReply(new CMsgPack);
            pReply->SetHead(&p->GetHead());
            pReply->SetData(r.data(), static_cast<unsigned int>(r.size()));
            pReply->GetHead().result = nResult;
            pSrv->SendAck(p->GetHead().source_id, pReply);
        });
    }

    msgtest::CShmCleaner m_clean;
    std::string m_strSrv, m_strCli;
    std::unique_ptr<CMessageUnitServer> m_pSrv;
    std::unique_ptr<CMessageUnitClient> m_pCli;
    unsigned int m_nCliID = 0;
};

}  // namespace

TEST_F(UnitPair, PacketsOfEverySizeCrossBothWaysAtOnce)
{
    const unsigned int sizes[] = {0, 1, 4075, 4076, 4077, 8152, 8153, 10000, 1u << 20};
    SInbox atSrv, atCli;
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr p) { atSrv.Put(p); });
    m_pCli->RegFunMsgProc(TYPE_NOTICE, [&](PackPtr p) { atCli.Put(p); });

    std::thread up([&] {
        for (unsigned int i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
            EXPECT_EQ(0, m_pCli->SendAsyn(MakePack(TYPE_REQ, Pattern(sizes[i], i))));
    });
    std::thread down([&] {
        for (unsigned int i = 0; i < sizeof(sizes) / sizeof(sizes[0]); ++i)
            EXPECT_EQ(0, m_pSrv->SendAsyn(m_nCliID, MakePack(TYPE_NOTICE, Pattern(sizes[i], i + 100))));
    });
    up.join();
    down.join();
    const size_t nCount = sizeof(sizes) / sizeof(sizes[0]);
    ASSERT_TRUE(WaitFor([&] { return atSrv.Size() == nCount && atCli.Size() == nCount; }));

    auto check = [&](SInbox& box, unsigned int nSeedBase, uint32_t nSrc) {
        std::map<unsigned int, PackPtr> bySize;
        for (const PackPtr& p : box.packs)
            bySize[p->GetHead().total_len] = p;
        for (unsigned int i = 0; i < nCount; ++i) {
            ASSERT_EQ(1u, bySize.count(sizes[i])) << sizes[i];
            const PackPtr& p = bySize[sizes[i]];
            EXPECT_TRUE(Pattern(sizes[i], i + nSeedBase) == Payload(p)) << "size " << sizes[i];
            EXPECT_EQ(nSrc, p->GetHead().source_id);
            // Delivered with the header of its last fragment.
            unsigned int nLast = sizes[i] == 0 ? 0 : (sizes[i] - 1) % Common::MSG_FRAGMENT_SIZE + 1;
            EXPECT_EQ(nLast, p->GetHead().data_len) << sizes[i];
        }
    };
    check(atSrv, 0, m_nCliID);
    check(atCli, 100, 0);
    EXPECT_EQ(0u, m_pSrv->GetRecvCacheCount());
    EXPECT_EQ(0u, m_pCli->GetRecvCacheCount());
}

TEST(MessageUnit, PacketIsCutIntoQueueMessagesOfAtMost4096Bytes)
{
    namespace bip = boost::interprocess;
    const std::string raw = msgtest::UniqueName("raw");
    const std::string own = msgtest::UniqueName("cli");
    msgtest::CShmCleaner clean(raw);
    clean.Add(own);
    bip::message_queue mq(bip::create_only, raw.c_str(), 64, 4096, bip::permissions(0600));
    CMessageUnitClient cli(own.c_str());
    ASSERT_TRUE(cli.AddSrvName(raw.c_str()));

    const std::pair<unsigned int, std::vector<unsigned int>> cases[] = {
        {0, {20}},
        {4076, {4096}},
        {4077, {4096, 21}},
        {8152, {4096, 4096}},
        {10000, {4096, 4096, 1868}},
    };
    for (const auto& c : cases) {
        PackPtr p = MakePack(TYPE_REQ, Pattern(c.first, 1));
        ASSERT_EQ(0, cli.SendAsyn(p));
        std::vector<unsigned int> got;
        std::string joined;
        char buf[4096];
        bip::message_queue::size_type n = 0;
        unsigned int prio = 0;
        while (mq.try_receive(buf, sizeof(buf), n, prio)) {
            got.push_back(static_cast<unsigned int>(n));
            joined.append(buf + 20, n - 20);
        }
        EXPECT_EQ(c.second, got) << c.first;
        EXPECT_TRUE(Pattern(c.first, 1) == joined) << c.first;
    }
}

TEST_F(UnitPair, ConcurrentSynchronousCallsGetTheirOwnReplies)
{
    ServeEcho();
    std::atomic<int> nBad{0};
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned int i = 0; i < 15; ++i) {
                std::string s = Pattern(i % 3 == 0 ? 5000 + t : 10 + i, t * 100 + i);
                PackPtr pReply(new CMsgPack);
                if (m_pCli->SendSync(MakePack(TYPE_REQ, s), pReply) != 0 ||
                    Payload(pReply) != std::string(s.rbegin(), s.rend()))
                    ++nBad;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(0, nBad.load());
    EXPECT_EQ(0u, m_pCli->GetWaiterCount());
    EXPECT_EQ(0, m_pCli->GetLastError());
}

TEST_F(UnitPair, ReplyResultIsKeptAsLastError)
{
    ServeEcho(Common::ERROR_CODE_RUN_MACRO_FAILED);
    PackPtr pReply(new CMsgPack);
    EXPECT_EQ(0, m_pCli->SendSync(MakePack(TYPE_REQ, "abc"), pReply));
    EXPECT_EQ(Common::ERROR_CODE_RUN_MACRO_FAILED, pReply->GetHead().result);
    EXPECT_EQ("cba", Payload(pReply));
    EXPECT_EQ(Common::ERROR_CODE_RUN_MACRO_FAILED, m_pCli->GetLastError());
}

TEST_F(UnitPair, SilentPeerGivesTheTimeOutCodeWithinItsBound)
{
    std::atomic<int> nSeen{0};
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr) { ++nSeen; });
    m_pCli->SetSyncTimeout(TYPE_REQ, 300);
    PackPtr pReply(new CMsgPack);
    const uint32_t nOldSession = pReply->GetHead().session_id;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Common::ERROR_CODE_SYNC_TIMEOUT, m_pCli->SendSync(MakePack(TYPE_REQ, "x"), pReply));
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    EXPECT_EQ(Common::ERROR_CODE_SYNC_TIMEOUT, m_pCli->GetLastError());
    EXPECT_EQ(0u, m_pCli->GetWaiterCount());
    EXPECT_EQ(1, nSeen.load());
    EXPECT_EQ(nOldSession, pReply->GetHead().session_id);  // left as it was
    EXPECT_EQ(0u, pReply->GetHead().total_len);
}

TEST_F(UnitPair, LateReplyIsDroppedAndLeavesTheReplyPacketAlone)
{
    CMessageUnitServer* pSrv = m_pSrv.get();
    m_pSrv->RegFunMsgProc(TYPE_REQ, [pSrv](PackPtr p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        PackPtr pReply(new CMsgPack);
        pReply->SetHead(&p->GetHead());
        pReply->SetData("late", 4);
        pSrv->SendAck(p->GetHead().source_id, pReply);
    });
    m_pCli->SetSyncTimeout(TYPE_REQ, 100);
    PackPtr pReply(new CMsgPack);
    EXPECT_EQ(Common::ERROR_CODE_SYNC_TIMEOUT, m_pCli->SendSync(MakePack(TYPE_REQ, "x"), pReply));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(0u, pReply->GetHead().total_len);
    EXPECT_EQ(0u, m_pCli->GetWaiterCount());
}

TEST_F(UnitPair, InterruptedCallRemovesItsWaiter)
{
    m_pSrv->RegFunMsgProc(TYPE_REQ, [](PackPtr) {});
    std::atomic<bool> bInterrupted{false};
    boost::thread caller([&] {
        try {
            PackPtr pReply(new CMsgPack);
            m_pCli->SendSync(MakePack(TYPE_REQ, "x"), pReply);
        } catch (const boost::thread_interrupted&) {
            bInterrupted = true;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return m_pCli->GetWaiterCount() == 1; }));
    caller.interrupt();
    caller.join();
    EXPECT_TRUE(bInterrupted.load());
    EXPECT_EQ(0u, m_pCli->GetWaiterCount());
}

TEST_F(UnitPair, ReplyFromAnotherSourceIsNotTaken)
{
    // A second registered client tries to answer the server's notice to the first.
    const std::string strOther = msgtest::UniqueName("oth");
    m_clean.Add(strOther);
    CMessageUnitClient other(strOther.c_str());
    ASSERT_TRUE(other.AddSrvName(m_strSrv.c_str()));
    unsigned int nOtherID = m_pSrv->AddConSrc(strOther.c_str(), "otherkey");
    ASSERT_NE(0u, nOtherID);
    other.SetSelfSrcID(nOtherID);

    CMessageUnitClient* pCli = m_pCli.get();
    CMessageUnitServer* pSrv = m_pSrv.get();
    m_pCli->RegFunMsgProc(TYPE_NOTICE, [&other, pCli](PackPtr p) {
        PackPtr pFake(new CMsgPack);
        pFake->SetHead(&p->GetHead());
        pFake->SetData("fake", 4);
        other.SendAck(pFake);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        PackPtr pAck(new CMsgPack);
        pAck->SetHead(&p->GetHead());
        pAck->SetData("real", 4);
        pCli->SendAck(pAck);
    });
    PackPtr pReply(new CMsgPack);
    ASSERT_EQ(0, m_pSrv->SendSync(m_nCliID, MakePack(TYPE_NOTICE, "status"), pReply));
    EXPECT_EQ("real", Payload(pReply));
    EXPECT_EQ(m_nCliID, pReply->GetHead().source_id);

    // The client takes its server's replies only: source 0.
    m_pSrv->RegFunMsgProc(TYPE_REQ, [pCli, pSrv, nOtherID](PackPtr p) {
        PackPtr pFake(new CMsgPack);
        pFake->SetHead(&p->GetHead());
        pFake->SetData("fake", 4);
        pFake->GetHead().SetAck();
        pFake->GetHead().source_id = nOtherID;
        std::string strMsg(Common::MSG_QUEUE_MAX_SIZE, '\0');
        pFake->GetHead().data_len = 4;
        pFake->Pack(&strMsg[0], 0);
        strMsg.resize(24);
        Inject(*pCli, strMsg);
        PackPtr pAck(new CMsgPack);
        pAck->SetHead(&p->GetHead());
        pAck->SetData("real", 4);
        pSrv->SendAck(p->GetHead().source_id, pAck);
    });
    PackPtr pReply2(new CMsgPack);
    ASSERT_EQ(0, m_pCli->SendSync(MakePack(TYPE_REQ, "q"), pReply2));
    EXPECT_EQ("real", Payload(pReply2));
}

TEST_F(UnitPair, ServerDropsUnknownSourcesButAdmitsRegistration)
{
    SInbox inbox;
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr p) { inbox.Put(p); });
    m_pSrv->RegFunMsgProc(Common::MSG_TYPE_REGISTER, [&](PackPtr p) { inbox.Put(p); });

    testing::internal::CaptureStdout();
    Inject(*m_pSrv, Fragment(TYPE_REQ, 0, 77, 3, "abc"));
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID + 1, 78, 3, "abc"));
    std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, strLog.find("illegal data: 0\n"));
    EXPECT_EQ(0u, inbox.Size());

    Inject(*m_pSrv, Fragment(Common::MSG_TYPE_REGISTER, 12345, 79, 3, "abc"));
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 80, 3, "abc"));
    EXPECT_EQ(2u, inbox.Size());

    // A client removed between two fragments: the rest is dropped and the
    // entry stays incomplete.
    const std::string big = Pattern(5000, 3);
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 81, 5000, big.substr(0, 4076)));
    EXPECT_EQ(1u, m_pSrv->GetRecvCacheCount());
    m_pSrv->DelConSrc(m_nCliID);
    testing::internal::CaptureStdout();
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 81, 5000, big.substr(4076)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(2u, inbox.Size());
    EXPECT_EQ(1u, m_pSrv->GetRecvCacheCount());
}

TEST_F(UnitPair, SyncAckPacketsNeverReachHandlersAndUnknownTypesAreLogged)
{
    SInbox inbox;
    m_pCli->RegFunMsgProc(TYPE_NOTICE, [&](PackPtr p) { inbox.Put(p); });
    Inject(*m_pCli, Fragment(TYPE_NOTICE, 0, 5, 2, "hi", 0x20 | 0x08 | 0x10));
    EXPECT_EQ(0u, inbox.Size());
    Inject(*m_pCli, Fragment(TYPE_NOTICE, 0, 6, 2, "hi", 0x20 | 0x10));  // ack alone is a packet
    EXPECT_EQ(1u, inbox.Size());

    testing::internal::CaptureStdout();
    Inject(*m_pCli, Fragment(99, 0, 7, 0, ""));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("nnregistered process the message: 99"));
}

TEST_F(UnitPair, ThrowingHandlerIsLoggedAndTheThreadsGoOn)
{
    std::atomic<int> nCalls{0};
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr) {
        ++nCalls;
        throw std::runtime_error("boom");
    });
    testing::internal::CaptureStdout();
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(0, m_pCli->SendAsyn(MakePack(TYPE_REQ, "x")));
    bool bAll = WaitFor([&] { return nCalls == 12; });
    std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bAll);
    EXPECT_NE(std::string::npos, strLog.find("[ERROR]"));
    EXPECT_NE(std::string::npos, strLog.find("boom"));
}

TEST_F(UnitPair, MalformedQueueMessagesAreDroppedSafely)
{
    SInbox inbox;
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr p) { inbox.Put(p); });
    m_pSrv->SetMaxPacketLen(1u << 20);
    const uint32_t id = m_nCliID;
    const std::string f = Pattern(4076, 9);

    struct SCase
    {
        const char* pszWhat;
        std::vector<std::string> msgs;
        size_t nCacheAfter;
    };
    const SCase cases[] = {
        {"shorter than a header", {std::string(19, '\x01')}, 0},
        {"data beyond the message", {Fragment(TYPE_REQ, id, 1, 10, "abcdef").substr(0, 22)}, 0},
        {"data_len over total_len", {Fragment(TYPE_REQ, id, 2, 2, "abc")}, 0},
        {"total over the limit", {Fragment(TYPE_REQ, id, 3, (1u << 20) + 1, f)}, 0},
        {"empty fragment of a large packet", {Fragment(TYPE_REQ, id, 4, 9000, "")}, 0},
        {"fragment beyond the room left",
         {Fragment(TYPE_REQ, id, 5, 5000, f), Fragment(TYPE_REQ, id, 5, 5000, f)},
         0},
        {"total changes between fragments",
         {Fragment(TYPE_REQ, id, 6, 5000, f), Fragment(TYPE_REQ, id, 6, 6000, "abc")},
         0},
        {"first fragment only", {Fragment(TYPE_REQ, id, 7, 5000, f)}, 1},
    };
    for (const SCase& c : cases) {
        testing::internal::CaptureStdout();
        for (const std::string& m : c.msgs)
            Inject(*m_pSrv, m);
        std::string strLog = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.nCacheAfter, m_pSrv->GetRecvCacheCount()) << c.pszWhat;
        EXPECT_EQ(0u, inbox.Size()) << c.pszWhat;
        if (c.nCacheAfter == 0) {
            EXPECT_NE(std::string::npos, strLog.find("[WARN]")) << c.pszWhat;
        }
    }
    // The pending entry still completes.
    Inject(*m_pSrv, Fragment(TYPE_REQ, id, 7, 5000, std::string(924, 'z')));
    ASSERT_EQ(1u, inbox.Size());
    EXPECT_EQ(f + std::string(924, 'z'), Payload(inbox.packs[0]));
}

TEST_F(UnitPair, ReassemblyIsKeptApartPerSourceAndAged)
{
    const std::string strOther = msgtest::UniqueName("oth");
    m_clean.Add(strOther);
    CMessageUnitClient other(strOther.c_str());
    unsigned int nOtherID = m_pSrv->AddConSrc(strOther.c_str(), "k");
    ASSERT_NE(0u, nOtherID);

    SInbox inbox;
    m_pSrv->RegFunMsgProc(TYPE_REQ, [&](PackPtr p) { inbox.Put(p); });
    const std::string a = Pattern(5000, 1), b = Pattern(5000, 2);
    // Same session id from two sources, fragments interleaved.
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 42, 5000, a.substr(0, 4076)));
    Inject(*m_pSrv, Fragment(TYPE_REQ, nOtherID, 42, 5000, b.substr(0, 4076)));
    Inject(*m_pSrv, Fragment(TYPE_REQ, nOtherID, 42, 5000, b.substr(4076)));
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 42, 5000, a.substr(4076)));
    ASSERT_EQ(2u, inbox.Size());
    EXPECT_EQ(b, Payload(inbox.packs[0]));
    EXPECT_EQ(a, Payload(inbox.packs[1]));

    // An entry whose rest never comes is dropped after the age limit.
    m_pSrv->SetReassemblyAgeLimit(50);
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 43, 5000, a.substr(0, 4076)));
    EXPECT_EQ(1u, m_pSrv->GetRecvCacheCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    testing::internal::CaptureStdout();
    Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 44, 5000, a.substr(0, 4076)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1u, m_pSrv->GetRecvCacheCount());  // only the new one
}

TEST(MessageUnit, ConnectionTableRules)
{
    const std::string a = msgtest::UniqueName("a"), b = msgtest::UniqueName("b");
    msgtest::CShmCleaner clean(a);
    clean.Add(b);
    CMessageUnitServer srv(a.c_str());
    CMessageUnitClient cli(b.c_str());

    // Before connecting, a client's send names no connection.
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, cli.SendAsyn(MakePack(TYPE_REQ, "x")));
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, cli.GetLastError());
    PackPtr pReply(new CMsgPack);
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, cli.SendSync(MakePack(TYPE_REQ, "x"), pReply));
    EXPECT_EQ(0u, cli.GetWaiterCount());

    // A missing server queue.
    const std::string missing = msgtest::UniqueName("none");
    EXPECT_FALSE(cli.AddSrvName(missing.c_str()));
    EXPECT_EQ(Common::ERROR_CODE_OPEN_SERVER_FAILED, cli.GetLastError());
    EXPECT_EQ(0u, srv.AddConSrc(missing.c_str(), "k"));
    EXPECT_EQ(0u, srv.AddConSrc(std::string(176, 'n').c_str(), "k"));
    EXPECT_EQ(0u, srv.GetConCnt());

    // The same name twice: two different non-zero ids; the sticky error stays.
    ASSERT_TRUE(cli.AddSrvName(a.c_str()));
    EXPECT_EQ(0, cli.SendAsyn(MakePack(TYPE_REQ, "x")));
    EXPECT_EQ(Common::ERROR_CODE_OPEN_SERVER_FAILED, cli.GetLastError());
    unsigned int n1 = srv.AddConSrc(b.c_str(), "key1");
    unsigned int n2 = srv.AddConSrc(b.c_str(), "key1");
    EXPECT_NE(0u, n1);
    EXPECT_NE(0u, n2);
    EXPECT_NE(n1, n2);
    EXPECT_EQ(2u, srv.GetConCnt());
    EXPECT_TRUE(srv.CheckSourceID(n1));

    std::string key = "untouched";
    EXPECT_TRUE(srv.GetPrivateKey(n1, key));
    EXPECT_EQ("key1", key);
    key = "untouched";
    unsigned int nUnknown = n1 ^ n2 ^ 0x5A5A5A5Au;
    EXPECT_FALSE(srv.GetPrivateKey(nUnknown, key));
    EXPECT_EQ("untouched", key);
    srv.DelConSrc(nUnknown);
    EXPECT_EQ(2u, srv.GetConCnt());
    srv.DelConSrc(n1);
    EXPECT_FALSE(srv.CheckSourceID(n1));
    EXPECT_EQ(1u, srv.GetConCnt());

    // No packet at all is a failed send, not a crash.
    EXPECT_EQ(Common::ERROR_CODE_SEND_FAILED, cli.SendAsyn(PackPtr()));
    EXPECT_EQ(Common::ERROR_CODE_SEND_FAILED, cli.SendSync(MakePack(TYPE_REQ, "x"), PackPtr()));

    cli.DelSrvName();
    EXPECT_EQ(0u, cli.GetSrvConID());
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, cli.SendAsyn(MakePack(TYPE_REQ, "x")));
}

TEST(MessageUnit, DestroyingUnitsUnderTrafficIsClean)
{
    for (int round = 0; round < 2; ++round) {
        const std::string a = msgtest::UniqueName("a"), b = msgtest::UniqueName("b");
        msgtest::CShmCleaner clean(a);
        clean.Add(b);
        std::atomic<bool> bStop{false};
        std::unique_ptr<CMessageUnitServer> srv(new CMessageUnitServer(a.c_str()));
        CMessageUnitClient cli(b.c_str());
        ASSERT_TRUE(cli.AddSrvName(a.c_str()));
        unsigned int id = srv->AddConSrc(b.c_str(), "k");
        cli.SetSelfSrcID(id);
        CMessageUnitServer* pSrv = srv.get();
        srv->RegFunMsgProc(TYPE_REQ, [pSrv](PackPtr p) { pSrv->SendAck(p->GetHead().source_id, p); });
        std::thread sender([&] {
            while (!bStop)
                cli.SendAsyn(MakePack(TYPE_REQ, Pattern(6000, 1)));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        srv.reset();
        bStop = true;
        sender.join();
        EXPECT_FALSE(msgtest::ShmExists(a));
    }
}

// A call waiting for a peer ends at once when the peer's connection is
// removed (its unregistration or death), not after the call's bound.
TEST_F(UnitPair, RemovingTheConnectionReleasesItsWaitingCalls)
{
    m_pSrv->SetSyncTimeout(TYPE_NOTICE, 20000);
    m_pCli->RegFunMsgProc(TYPE_NOTICE, [](PackPtr) {});  // never acknowledges
    std::atomic<int> nResult{-1};
    std::thread caller([&] {
        PackPtr pReply(new CMsgPack);
        nResult = m_pSrv->SendSync(m_nCliID, MakePack(TYPE_NOTICE, "n"), pReply);
    });
    ASSERT_TRUE(WaitFor([&] { return m_pSrv->GetWaiterCount() == 1; }));
    auto t0 = std::chrono::steady_clock::now();
    m_pSrv->DelConSrc(m_nCliID);
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, nResult.load());
    EXPECT_EQ(0u, m_pSrv->GetWaiterCount());
}

// Partly received packets are bounded per sender, in count and in bytes;
// other senders are not affected, and the age limit holds without traffic.
TEST_F(UnitPair, PartialPacketsAreBoundedPerSenderAndExpire)
{
    const std::string strOther = msgtest::UniqueName("oth");
    m_clean.Add(strOther);
    CMessageUnitClient other(strOther.c_str());
    unsigned int nOtherID = m_pSrv->AddConSrc(strOther.c_str(), "k");
    ASSERT_NE(0u, nOtherID);
    const std::string f(4076, 'f');

    testing::internal::CaptureStdout();
    for (unsigned int i = 0; i < Common::MSG_MAX_PARTIAL_PER_SOURCE + 5; ++i)
        Inject(*m_pSrv, Fragment(TYPE_REQ, m_nCliID, 100 + i, 5000, f));
    EXPECT_EQ(Common::MSG_MAX_PARTIAL_PER_SOURCE, m_pSrv->GetRecvCacheCount());
    // Bytes: two packets of 16 MiB fill the sender's share.
    Inject(*m_pSrv, Fragment(TYPE_REQ, nOtherID, 1, 16u << 20, f));
    Inject(*m_pSrv, Fragment(TYPE_REQ, nOtherID, 2, 16u << 20, f));
    Inject(*m_pSrv, Fragment(TYPE_REQ, nOtherID, 3, 5000, f));
    std::string strLog = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Common::MSG_MAX_PARTIAL_PER_SOURCE + 2, m_pSrv->GetRecvCacheCount());
    EXPECT_NE(std::string::npos, strLog.find("refused")) << strLog;

    // A fragmented registration from no connection reserves nothing.
    Inject(*m_pSrv, Fragment(Common::MSG_TYPE_REGISTER, 0xABCDEFu, 1, 5000, f));
    EXPECT_EQ(Common::MSG_MAX_PARTIAL_PER_SOURCE + 2, m_pSrv->GetRecvCacheCount());

    m_pSrv->SetReassemblyAgeLimit(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    testing::internal::CaptureStdout();
    m_pSrv->SweepRecvCache();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, m_pSrv->GetRecvCacheCount());
}

// Registrations replayed within one second get distinct ids without waiting.
TEST(MessageUnit, RepeatedRegistrationsOfOneNameDoNotWait)
{
    const std::string a = msgtest::UniqueName("a"), b = msgtest::UniqueName("b");
    msgtest::CShmCleaner clean(a);
    clean.Add(b);
    CMessageUnitServer srv(a.c_str());
    CMessageUnitClient cli(b.c_str());
    std::set<unsigned int> ids;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        ids.insert(srv.AddConSrc(b.c_str(), "samekey1"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(20u, ids.size());
    EXPECT_EQ(0u, ids.count(0));
    auto cons = srv.GetConnections();
    ASSERT_EQ(20u, cons.size());
    for (const auto& c : cons)
        EXPECT_EQ(b, c.second);
}

// The client's own queue loses its lock to a killed sender while a call
// waits for its reply: the call ends at once with 12 instead of waiting out
// its bound, the unit says so once, later calls fail at once, and the unit
// is destroyed within its bound.
TEST_F(UnitPair, PoisonedOwnQueueReleasesWaitingCalls)
{
    m_pSrv->RegFunMsgProc(TYPE_REQ, [](PackPtr) {});  // never replies
    m_pCli->SetSyncTimeout(TYPE_REQ, 600000);
    std::atomic<int> nNotices{0};
    m_pCli->RegPoisonNotice([&] { ++nNotices; });
    std::atomic<int> nResult{-1};
    std::thread caller([&] {
        PackPtr pReply(new CMsgPack);
        nResult = m_pCli->SendSync(MakePack(TYPE_REQ, "x"), pReply);
    });
    ASSERT_TRUE(WaitFor([&] { return m_pCli->GetWaiterCount() == 1; }));
    ASSERT_TRUE(msgtest::PoisonQueue(m_strCli)) << "no sender died holding the lock";
    caller.join();
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, nResult.load());
    EXPECT_TRUE(m_pCli->IsPoisoned());
    // The notice may come from another thread than the one that released the call.
    EXPECT_TRUE(WaitFor([&] { return nNotices.load() > 0; }));
    EXPECT_EQ(1, nNotices.load());
    PackPtr pReply(new CMsgPack);
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, m_pCli->SendSync(MakePack(TYPE_REQ, "y"), pReply));
    // The server's sends into it give up and mark it.
    EXPECT_EQ(Common::ERROR_CODE_SEND_FAILED, m_pSrv->SendAsyn(m_nCliID, MakePack(TYPE_NOTICE, "n")));
    EXPECT_TRUE(m_pSrv->IsConPoisoned(m_nCliID));
    m_pCli.reset();
    EXPECT_FALSE(msgtest::ShmExists(m_strCli));
}
