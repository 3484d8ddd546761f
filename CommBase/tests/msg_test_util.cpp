/*
 * Supports the message tests with names and host ids that carry the pid, so a later run can sweep
 * leftovers. It also removes and inspects /dev/shm entries and forks children that hold a queue
 * open. PoisonQueue kills such a child while it sends in a loop, until opening the queue times out
 * on its internal lock.
 */
#include "msg_test_util.h"

#include "MessageQueue.h"

#include <boost/interprocess/ipc/message_queue.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace msgtest {

namespace {
std::atomic<unsigned int> g_nCounter{0};

unsigned int RandomWord()
{
    static std::random_device rd;
    // The seed is drawn once per process, so every call returns the same value and only the
    // counter tells names apart.
    static unsigned int nSeed = rd();
    return nSeed;
}
}  // namespace

std::string UniqueName(const char* pszTag)
{
    // For example rvt_cli_4321_57012_3.
    return std::string("rvt_") + pszTag + "_" + std::to_string(getpid()) + "_" +
           std::to_string(RandomWord() % 100000) + "_" + std::to_string(++g_nCounter);
}

unsigned int UniqueHostID()
{
    // High ids that no real engine uses: bit 31, the pid (22 bits) and a
    // counter keep runs apart and let a later run sweep what a crashed one left.
    return 0x80000000u | ((static_cast<unsigned int>(getpid()) & 0x3FFFFFu) << 9) |
           (++g_nCounter & 0x1FFu);
}

CShmCleaner::~CShmCleaner()
{
    // A queue's bell goes with it.
    for (const std::string& strName : m_names)
        Common::CMessageQueue::Remove(strName);
}

bool ShmExists(const std::string& strName)
{
    struct stat st;
    return stat(("/dev/shm/" + strName).c_str(), &st) == 0;
}

int ShmMode(const std::string& strName)
{
    struct stat st;
    if (stat(("/dev/shm/" + strName).c_str(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

bool ShmGiveAway(const std::string& strName)
{
    // Changing ownership needs root, so other users get false with nothing changed.
    if (geteuid() != 0)
        return false;
    const std::string strPath = "/dev/shm/" + strName;
    return chown(strPath.c_str(), 65534, 65534) == 0 && chmod(strPath.c_str(), 0666) == 0;
}

namespace {

bool LockIsLost(const std::string& strName)
{
    try {
        // Reading the count takes the queue's internal lock. Only a timeout on that lock counts as
        // lost; any other error does not.
        boost::interprocess::message_queue q(boost::interprocess::open_only, strName.c_str());
        q.get_num_msg();
        return false;
    } catch (const boost::interprocess::interprocess_exception& e) {
        return e.get_error_code() == boost::interprocess::timeout_when_locking_error;
    }
}

}  // namespace

pid_t StartQueueChild(const std::string& strName, const QueueStep& fnReady, const QueueStep& fnThen, bool& bReady)
{
    bReady = false;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    // The child runs the first step, reports readiness with one byte, then runs the second.
    // Exceptions are swallowed, and _exit skips exit handlers inherited from the parent.
    if (pid == 0) {
        close(fds[0]);
        try {
            boost::interprocess::message_queue q(boost::interprocess::open_only, strName.c_str());
            fnReady(q);
            const char c = 's';
            if (write(fds[1], &c, 1) != 1)
                _exit(1);
            fnThen(q);
        } catch (...) {
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char c = 0;
    // The read returns 0 if the child exits before writing, which leaves bReady false.
    bReady = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    return pid;
}

void KillChild(pid_t pid)
{
    kill(pid, SIGKILL);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
}

bool PoisonQueue(const std::string& strName, int nMaxKills)
{
    for (int nKill = 0; nKill < nMaxKills; ++nKill) {
        bool bStarted = false;
        const pid_t pid = StartQueueChild(
            strName, [](boost::interprocess::message_queue&) {},
            [](boost::interprocess::message_queue& q) {
                for (;;)
                    q.try_send("x", 1, 0);
            },
            bStarted);
        if (pid < 0)
            return false;
        // The wait cycles from 1 to 7 ms with the attempt number, so each kill lands at a
        // different point in the send loop.
        if (bStarted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + nKill % 7));
        KillChild(pid);
        if (!bStarted)
            return false;
        if (LockIsLost(strName))
            return true;
    }
    return false;
}

}  // namespace msgtest
