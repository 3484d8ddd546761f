// Round trip of a synchronous request with a DES payload between two
// processes, beside a raw Boost message-queue ping-pong of the same queue
// message size; then the same call made after both sides have been quiet
// for a while (their receive threads idle), beside the back-to-back call.
// Usage: msg_bench [round trips per size]
#include "CheckedIo.h"
#include "DOVivoze.pb.h"
#include "MessageQueue.h"
#include "MessageUnitClient.h"
#include "ServerMgr.h"
#include "mini_engine.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The process environment, handed unchanged to every spawned copy of this program.
extern char** environ;
namespace bip = boost::interprocess;
typedef std::chrono::steady_clock Clock;

namespace {

// Quiet spell before an idle call: longer than the receive threads' look
// after a message and their longest pause.
const unsigned int IDLE_GAP_MS = 30;

// Starts another copy of this executable through /proc/self/exe with args after argv[0]; returns
// the child's pid, or -1 when posix_spawn fails. The strings only need to live for the call, since
// posix_spawn copies argv.
pid_t SpawnSelf(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    static std::string self = "/proc/self/exe";
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Child mode of the engine: publishes the record of nHostID and returns once every client has
// left; exit code 3 when keys are not ready or publishing fails. alarm(600) ends a hung child with
// SIGALRM after ten minutes.
int RunEngine(unsigned int nHostID)
{
    alarm(600);
    msgtest::CMiniEngine engine;
    if (!engine.KeysReady() || !engine.Publish(nHostID))
        return 3;
    engine.WaitUntilAllLeft();
    return 0;
}

// Child mode of the raw ping-pong: opens the two queues the parent created and sends each of
// nCount messages straight back, at priority 0 and with its received length.
int RunPong(const char* pszIn, const char* pszOut, unsigned int nCount)
{
    alarm(600);
    bip::message_queue in(bip::open_only, pszIn);
    bip::message_queue out(bip::open_only, pszOut);
    std::vector<char> buf(4096);
    for (unsigned int i = 0; i < nCount; ++i) {
        bip::message_queue::size_type n = 0;
        unsigned int prio = 0;
        in.receive(buf.data(), buf.size(), n, prio);
        out.send(buf.data(), n, 0);
    }
    return 0;
}

struct SStats
{
    double dMeanUs, dMedianUs, dP99Us;
};

// Takes the samples by value so it can sort them; expects at least one sample. The median is
// v[n/2] and the p99 index is min(n-1, n*99/100): 300 samples give index 297, 6,000 give 5,940.
SStats Summarise(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    double dSum = 0;
    for (double d : v)
        dSum += d;
    return {dSum / v.size(), v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

// Queue message size of a DES echo request carrying n record bytes.
unsigned int DesMessageSize(const std::string& strKey, unsigned int n)
{
    // Builds the same request an echo of n bytes sends and returns its body length plus header,
    // i.e. the bytes of one queue message; the raw ping-pong sends exactly this many bytes so both
    // columns move equal sizes.
    RVProto::_CompileMacro_R req;
    req.set_file_macro(std::string(n, 'a'));
    Common::CMsgPack pack;
    pack.SetDataDES(req, strKey.c_str());
    return pack.GetHead().total_len + Common::MSG_HEAD_SIZE;
}

// In-process time of the cipher work one echo call does (request and answer,
// each sealed once and opened once), median of nRounds.
double CipherWorkUs(const std::string& strKey, unsigned int n, unsigned int nRounds)
{
    RVProto::_CompileMacro_R req;
    req.set_file_macro(std::string(n, 'p'));
    std::vector<double> us;
    for (unsigned int i = 0; i < nRounds; ++i) {
        auto t0 = Clock::now();
        Common::CMsgPack a;
        a.SetDataDES(req, strKey.c_str());
        RVProto::_CompileMacro_R got;
        a.GetDataDES(got, strKey.c_str());
        RVProto::_CompileMacro_A ans;
        // The answer carries the request's record back, so both directions seal and open the same
        // length.
        ans.set_file_cache(got.file_macro());
        Common::CMsgPack b;
        b.SetDataDES(ans, strKey.c_str());
        RVProto::_CompileMacro_A back;
        b.GetDataDES(back, strKey.c_str());
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

// One echo call of s, its time added to us; false (and a line) when it failed.
bool TimedEcho(Common::CMessageUnitClient& client, const std::string& strKey, const std::string& s,
               std::vector<double>& us)
{
    std::string out;
    auto t0 = Clock::now();
    int r = msgtest::CallEcho(client, strKey, s, out);
    // The time is recorded even for a failed call, before the result is checked.
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (r != 0 || out != s) {
        VoveDer::PrintTo(stderr, "echo failed: %d\n", r);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[1] picks the mode: "--engine <host id>" and "--pong <in> <out> <count>" are the child
    // roles of this same binary; otherwise this is the parent, with an optional round count.
    if (argc >= 3 && std::strcmp(argv[1], "--engine") == 0)
        return RunEngine(static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 0)));
    if (argc >= 5 && std::strcmp(argv[1], "--pong") == 0)
        return RunPong(argv[2], argv[3], static_cast<unsigned int>(std::strtoul(argv[4], nullptr, 0)));

    const unsigned int nRounds = argc >= 2 ? static_cast<unsigned int>(std::atoi(argv[1])) : 300;
    // Raw rounds are twenty times as many because each one is far cheaper than a unit call.
    const unsigned int nRawRounds = nRounds * 20;
    const unsigned int sizes[] = {16, 256, 2000, 4000};
    // A host id of this run alone: top bit set, the pid's low 22 bits shifted left by 9, low 9
    // bits all ones; pid 0x1234 gives 0x80000000 | 0x246800 | 0x1FF = 0x802469FF.
    const unsigned int nHostID = 0x80000000u | ((static_cast<unsigned int>(getpid()) & 0x3FFFFFu) << 9) | 0x1FFu;
    const std::string strSeg = Common::CServerMgr::GetSegmentName(nHostID);

    pid_t nEngine = SpawnSelf({"--engine", std::to_string(nHostID)});
    auto tLimit = Clock::now() + std::chrono::seconds(30);
    // Polls every millisecond for up to 30 s; the GetSrvData below then decides whether the engine
    // came up.
    while (!Common::CServerMgr::CheckServer(nHostID) && Clock::now() < tLimit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Common::CServerMgr::SServerData rec;
    if (!Common::CServerMgr::GetSrvData(nHostID, rec)) {
        VoveDer::PrintTo(stderr, "engine did not come up\n");
        kill(nEngine, SIGKILL);
        return 1;
    }
    std::vector<SStats> unitStats;
    std::vector<unsigned int> msgSizes;
    std::vector<double> cipherUs;
    SStats idleStats{};
    // At least ten idle calls; the default 300 rounds gives 60.
    const unsigned int nIdleRounds = std::max(10u, nRounds / 5);
    {
        // The client lives in this block so it is gone before waitpid; the engine returns only
        // once every client has left.
        Common::CMessageUnitClient client(nullptr);
        std::string strKey;
        if (msgtest::RegisterClient(client, rec, strKey) != 0) {
            VoveDer::PrintTo(stderr, "registration failed\n");
            kill(nEngine, SIGKILL);
            return 1;
        }
        for (unsigned int n : sizes) {
            std::string s(n, 'p'), out;
            // An untimed call per size, so the first timed round does not pay for cold caches.
            msgtest::CallEcho(client, strKey, s, out);  // warm-up
            std::vector<double> us;
            for (unsigned int i = 0; i < nRounds; ++i) {
                if (!TimedEcho(client, strKey, s, us))
                    return 1;
            }
            unitStats.push_back(Summarise(us));
            msgSizes.push_back(DesMessageSize(strKey, n));
            cipherUs.push_back(CipherWorkUs(strKey, n, nRounds));
        }
        // The first call after a quiet spell: the receive threads on both
        // sides have gone from looking to their idle pause.
        std::string s(sizes[0], 'p');
        std::vector<double> us;
        for (unsigned int i = 0; i < nIdleRounds; ++i) {
            // Each idle call follows a 30 ms pause, so every sample starts from the receive
            // threads' idle pause rather than back to back.
            std::this_thread::sleep_for(std::chrono::milliseconds(IDLE_GAP_MS));
            if (!TimedEcho(client, strKey, s, us))
                return 1;
        }
        idleStats = Summarise(us);
        msgtest::LeaveServer(client);
    }
    waitpid(nEngine, nullptr, 0);
    // The segment is removed by the name kept before the engine started.
    bip::shared_memory_object::remove(strSeg.c_str());

    std::printf("round trip of one request and its reply between two processes (%u unit / %u raw rounds)\n",
                nRounds, nRawRounds);
    std::printf("(cipher: the DES work of one call measured in-process; ratios of medians: the whole\n"
                " call, and the call without its cipher work, i.e. what the messaging layer adds)\n");
    std::printf("%8s %8s | %26s | %26s | %8s | %17s\n", "record", "message", "unit sync DES call (us)",
                "raw mq ping-pong (us)", "cipher", "ratio to raw");
    std::printf("%8s %8s | %8s %8s %8s | %8s %8s %8s | %8s | %8s %8s\n", "bytes", "bytes", "mean", "median",
                "p99", "mean", "median", "p99", "median", "call", "no DES");
    for (size_t k = 0; k < msgSizes.size(); ++k) {
        // Queue names carry the pid so concurrent runs do not collide; any left over are removed
        // first because create_only throws when the queue exists.
        const std::string strIn = "rvt_bench_in_" + std::to_string(getpid());
        const std::string strOut = "rvt_bench_out_" + std::to_string(getpid());
        Common::CMessageQueue::Remove(strIn);
        Common::CMessageQueue::Remove(strOut);
        SStats raw{};
        {
            // 64 slots of up to 4096 bytes each, readable and writable by the owner alone; the
            // child's buffer is sized to match.
            bip::message_queue qIn(bip::create_only, strIn.c_str(), 64, 4096, bip::permissions(0600));
            bip::message_queue qOut(bip::create_only, strOut.c_str(), 64, 4096, bip::permissions(0600));
            // One more message than timed rounds, because round 0 is the warm-up.
            pid_t nPong = SpawnSelf({"--pong", strIn, strOut, std::to_string(nRawRounds + 1)});
            std::vector<char> buf(4096, 'r'), back(4096);
            std::vector<double> us;
            for (unsigned int i = 0; i <= nRawRounds; ++i) {
                auto t0 = Clock::now();
                qIn.send(buf.data(), msgSizes[k], 0);
                bip::message_queue::size_type n = 0;
                unsigned int prio = 0;
                qOut.receive(back.data(), back.size(), n, prio);
                if (i > 0)  // the first one is the warm-up
                    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            waitpid(nPong, nullptr, 0);
            raw = Summarise(us);
        }
        Common::CMessageQueue::Remove(strIn);
        Common::CMessageQueue::Remove(strOut);
        const SStats& u = unitStats[k];
        // The last two columns are call median / raw median and (call median - cipher time,
        // floored at 0) / raw median; a 80 us call with 20 us of cipher work against a 10 us raw
        // trip prints 8.00 and 6.00.
        std::printf("%8u %8u | %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f | %8.1f | %8.2f %8.2f\n", sizes[k],
                    msgSizes[k], u.dMeanUs, u.dMedianUs, u.dP99Us, raw.dMeanUs, raw.dMedianUs, raw.dP99Us,
                    cipherUs[k], u.dMedianUs / raw.dMedianUs,
                    std::max(0.0, u.dMedianUs - cipherUs[k]) / raw.dMedianUs);
    }
    std::printf("\nunit sync DES call of a %u-byte record after %u ms quiet (%u rounds): mean %.1f, median %.1f, "
                "p99 %.1f us; median %.2fx the back-to-back call\n",
                sizes[0], IDLE_GAP_MS, nIdleRounds, idleStats.dMeanUs, idleStats.dMedianUs, idleStats.dP99Us,
                idleStats.dMedianUs / unitStats[0].dMedianUs);
    return 0;
}
