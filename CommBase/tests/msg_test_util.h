// Helpers shared by the messaging tests: unique names and clean-up.
#ifndef COMMBASE_TESTS_MSG_TEST_UTIL_H
#define COMMBASE_TESTS_MSG_TEST_UTIL_H

#include <boost/interprocess/ipc/message_queue.hpp>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace msgtest {

// A queue or segment name that no other test run uses.
std::string UniqueName(const char* pszTag);
// A host id whose engine record no other test run uses.
unsigned int UniqueHostID();

// Removes the named shared-memory objects when it goes out of scope.
class CShmCleaner
{
public:
    CShmCleaner() {}
    explicit CShmCleaner(const std::string& strName) { Add(strName); }
    ~CShmCleaner();
    void Add(const std::string& strName) { m_names.push_back(strName); }

private:
    std::vector<std::string> m_names;
};

bool ShmExists(const std::string& strName);
// Mode bits (0777 part) of a shared-memory object; -1 when absent.
int ShmMode(const std::string& strName);
// Gives the object to another user (needs root); false when that fails.
bool ShmGiveAway(const std::string& strName);

// Forks a child that opens the named queue, runs fnReady on it, tells the
// parent and then runs fnThen on it. Returns the child's pid, -1 when none
// started; bReady is whether it told. The caller ends it with KillChild.
using QueueStep = std::function<void(boost::interprocess::message_queue&)>;
pid_t StartQueueChild(const std::string& strName, const QueueStep& fnReady, const QueueStep& fnThen, bool& bReady);
// Kills the child and reaps it.
void KillChild(pid_t pid);

// Kills child processes that spin sending into the named queue until one
// dies holding the queue's lock (at most nMaxKills); true when the lock is
// lost. Each look at the lock costs the lock's time-out once it is lost.
bool PoisonQueue(const std::string& strName, int nMaxKills = 200);

}  // namespace msgtest

#endif
