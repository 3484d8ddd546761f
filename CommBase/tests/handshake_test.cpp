// The registration handshake between two real processes: this test is the
// client, a second process (msg_peer) the engine.
#include "MessageUnitClient.h"
#include "ServerMgr.h"
#include "mini_engine.h"
#include "msg_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using Common::CMessageUnitClient;
using Common::CMsgPack;
using Common::CServerMgr;

extern char** environ;

namespace {

// Runs msg_peer for one host id with its output in a file; kills it if the
// test ends early.
class CPeerProcess
{
public:
    CPeerProcess(unsigned int nHostID, const std::string& strLog)
        : m_strLog(strLog)
    {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string strHost = std::to_string(nHostID);
        char* argv[] = {const_cast<char*>(MSG_PEER_PATH), const_cast<char*>(strHost.c_str()), nullptr};
        if (posix_spawn(&m_nPid, MSG_PEER_PATH, &fa, nullptr, argv, environ) != 0)
            m_nPid = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~CPeerProcess()
    {
        if (m_nPid > 0) {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
        unlink(m_strLog.c_str());
    }
    pid_t Pid() const { return m_nPid; }

    // Exit status, or -1 when it did not end within the time.
    int WaitExit(int nMs)
    {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
        while (std::chrono::steady_clock::now() < tEnd) {
            int st = 0;
            if (waitpid(m_nPid, &st, WNOHANG) == m_nPid) {
                m_nPid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string Log() const
    {
        std::ifstream in(m_strLog);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

private:
    pid_t m_nPid = -1;
    std::string m_strLog;
};

bool WaitForServer(unsigned int nHostID, int nMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!CServerMgr::CheckServer(nHostID)) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(Handshake, ClientRegistersTalksAndLeavesAcrossProcesses)
{
    const unsigned int nHost = msgtest::UniqueHostID();
    msgtest::CShmCleaner clean(CServerMgr::GetSegmentName(nHost));
    // The peer's engine lock stays when it ends (it is never released).
    clean.Add(CServerMgr::GetLockName(nHost));
    const std::string strCli = msgtest::UniqueName("cli");
    clean.Add(strCli);
    CPeerProcess peer(nHost, "/tmp/" + msgtest::UniqueName("peerlog"));
    ASSERT_GT(peer.Pid(), 0);
    ASSERT_TRUE(WaitForServer(nHost, 30000)) << peer.Log();

    CServerMgr::SServerData rec;
    ASSERT_TRUE(CServerMgr::GetSrvData(nHost, rec));
    EXPECT_EQ(peer.Pid(), static_cast<pid_t>(rec.process_id));
    clean.Add(rec.msg_name);

    CMessageUnitClient client(strCli.c_str());
    // Nothing is sent before the client is connected.
    boost::shared_ptr<CMsgPack> pEarly(new CMsgPack);
    pEarly->GetHead().msg_type = msgtest::MSG_TYPE_ECHO;
    EXPECT_EQ(Common::ERROR_CODE_NO_CONNECTION, client.SendAsyn(pEarly));

    // Connected but not registered: the engine drops the request and logs it.
    ASSERT_TRUE(client.AddSrvName(rec.msg_name));
    client.SetSyncTimeout(msgtest::MSG_TYPE_ECHO, 300);
    std::string strOut;
    EXPECT_EQ(Common::ERROR_CODE_SYNC_TIMEOUT, msgtest::CallEcho(client, "12345678", "hello", strOut));
    client.DelSrvName();

    std::string strKey;
    ASSERT_EQ(0, msgtest::RegisterClient(client, rec, strKey));
    EXPECT_NE(0u, client.GetSelfSrcID());
    EXPECT_EQ(8u, strKey.size());

    client.SetSyncTimeout(msgtest::MSG_TYPE_ECHO, 10000);
    for (size_t n : {size_t(1), size_t(4000), size_t(5000), size_t(200000)}) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>(i * 13 + n);
        ASSERT_EQ(0, msgtest::CallEcho(client, strKey, s, strOut)) << n;
        EXPECT_TRUE(s == strOut) << n;
    }

    msgtest::LeaveServer(client);
    EXPECT_EQ(0u, client.GetSelfSrcID());
    EXPECT_EQ(0u, client.GetSrvConID());
    EXPECT_EQ(0, peer.WaitExit(10000));

    const std::string strLog = peer.Log();
    EXPECT_NE(std::string::npos, strLog.find("illegal data: 0\n")) << strLog;
    EXPECT_NE(std::string::npos, strLog.find("engine done")) << strLog;
    // The record stays behind, stale: its process and its queue are gone.
    EXPECT_FALSE(CServerMgr::CheckServer(nHost));
    EXPECT_TRUE(CServerMgr::GetSrvData(nHost, rec));
}

TEST(Handshake, RegistrationUnderAWrongKeyGetsNoAnswer)
{
    const unsigned int nHost = msgtest::UniqueHostID();
    msgtest::CShmCleaner clean(CServerMgr::GetSegmentName(nHost));
    // The peer's engine lock stays when it ends (it is never released).
    clean.Add(CServerMgr::GetLockName(nHost));
    const std::string strCli = msgtest::UniqueName("cli");
    clean.Add(strCli);
    CPeerProcess peer(nHost, "/tmp/" + msgtest::UniqueName("peerlog"));
    ASSERT_GT(peer.Pid(), 0);
    ASSERT_TRUE(WaitForServer(nHost, 30000)) << peer.Log();
    CServerMgr::SServerData rec;
    ASSERT_TRUE(CServerMgr::GetSrvData(nHost, rec));
    clean.Add(rec.msg_name);

    // The engine's modulus altered: it cannot decrypt the request.
    CServerMgr::SServerData bad = rec;
    bad.public_key[100] ^= 0x55;
    CMessageUnitClient client(strCli.c_str());
    client.SetSyncTimeout(Common::MSG_TYPE_REGISTER, 500);
    std::string strKey;
    EXPECT_EQ(Common::ERROR_CODE_SYNC_TIMEOUT, msgtest::RegisterClient(client, bad, strKey));
    EXPECT_EQ(0u, client.GetSelfSrcID());

    // The right key still works afterwards.
    client.DelSrvName();
    ASSERT_EQ(0, msgtest::RegisterClient(client, rec, strKey));
    msgtest::LeaveServer(client);
    EXPECT_EQ(0, peer.WaitExit(10000));
}
