// Helpers shared by the messaging tests: unique names and clean-up.
#ifndef COMMBASE_TESTS_MSG_TEST_UTIL_H
#define COMMBASE_TESTS_MSG_TEST_UTIL_H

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

// Kills child processes that spin sending into the named queue until one
// dies holding the queue's lock (at most nMaxKills); true when the lock is
// lost. Each look at the lock costs the lock's time-out once it is lost.
bool PoisonQueue(const std::string& strName, int nMaxKills = 200);

}  // namespace msgtest

#endif
