/*
 * Runs the built engine as a child process for the black-box tests, and keeps each test process's
 * shared-memory names apart from every other run. A static object picks a prefix before main and
 * puts it in the environment, so every process started later inherits it. EndWhatIsLeft finds
 * those processes through /proc by that entry, kills them, and then unlinks every /dev/shm name
 * under the prefix. CEngineProcess forks and execs the engine with its output in a log file, and
 * polls for its record or its exit; the other helpers read logs, records and sizes that tests
 * check.
 */
#include "EngineProcess.h"

#include "CheckedIo.h"
#include "MD5.h"
#include "MessageQueue.h"
#include "ServerMgr.h"
#include "TestScripts.h"
#include "XvfbProcess.h"

#include <boost/interprocess/shared_memory_object.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace tktest {

namespace {

const char IPC_PREFIX_VAR[] = "RV_TEST_IPC_PREFIX";

// Names are collected first and unlinked only after closedir, so the directory is not changed
// while it is read. An empty prefix would match every entry, which is why both callers skip it.
void RemoveNamesUnder(const std::string& strPrefix)
{
    DIR* pDir = opendir("/dev/shm");
    if (pDir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir)) {
        if (std::strncmp(pEntry->d_name, strPrefix.c_str(), strPrefix.size()) == 0)
            names.push_back(pEntry->d_name);
    }
    closedir(pDir);
    for (const std::string& strName : names)
        unlink(("/dev/shm/" + strName).c_str());
}

// The processes but this one whose environment holds the entry. A process
// that has ended and not been reaped reads an empty environment: it is not
// among them.
std::vector<pid_t> ProcessesWithEnv(const std::string& strEntry)
{
    std::vector<pid_t> pids;
    DIR* pDir = opendir("/proc");
    if (pDir == nullptr)
        return pids;
    // A NUL on both sides of the entry, and one put before the environment text, make only a whole
    // entry match. "RV_TEST_IPC_PREFIX=rvt12_" does not match inside "RV_TEST_IPC_PREFIX=rvt12_x",
    // and the first entry still matches.
    const std::string strMark = std::string(1, '\0') + strEntry + std::string(1, '\0');
    while (const dirent* pEntry = readdir(pDir)) {
        char* pEnd = nullptr;
        const long n = std::strtol(pEntry->d_name, &pEnd, 10);
        // Only all-digit names are process folders. The end-pointer check skips "self" and the
        // like, and the own pid is skipped so that the caller never kills itself.
        if (n <= 0 || *pEnd != '\0' || n == getpid())
            continue;
        // A process whose environ cannot be read gives no text here and is left out.
        const std::string strEnv = '\0' + ReadAll(std::string("/proc/") + pEntry->d_name + "/environ");
        if (strEnv.find(strMark) != std::string::npos)
            pids.push_back(static_cast<pid_t>(n));
    }
    closedir(pDir);
    return pids;
}

// Every engine, client and queue of this test process lives under a name
// prefix of its own, so that no other run on the machine sees them (nor
// removes them); whatever is left under it goes when the process ends.
class CPrivateIpcNames
{
public:
    CPrivateIpcNames()
    {
        // A prefix that is already set, such as one inherited from a parent test process, is kept
        // as it is and not owned.
        if (std::getenv(IPC_PREFIX_VAR) != nullptr)
            return;
        // For pid 4242, the prefix is "rvt4242_".
        m_strPrefix = "rvt" + std::to_string(getpid()) + "_";
        setenv(IPC_PREFIX_VAR, m_strPrefix.c_str(), 1);
    }
    ~CPrivateIpcNames()
    {
        // This runs at static destruction, after main has returned.
        if (!m_strPrefix.empty())
            RemoveNamesUnder(m_strPrefix);
    }
    // Empty when the prefix came from the environment: then it may be
    // shared, and what is under it is not only this process's.
    const std::string& Own() const { return m_strPrefix; }

private:
    std::string m_strPrefix;
};

// It is set up during static initialisation, so the prefix is in the environment before any test
// starts a process.
CPrivateIpcNames g_privateIpcNames;

}  // namespace

void EndWhatIsLeft()
{
    const std::string& strPrefix = g_privateIpcNames.Own();
    if (strPrefix.empty())
        return;
    // What this process started inherited the prefix; an engine a client
    // started detached is not a child of this process, but has it too.
    const std::string strEntry = std::string(IPC_PREFIX_VAR) + "=" + strPrefix;
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The scan is repeated because a process may start another one between two scans. The loop
    // ends once no process carries the entry, since killed and reaped processes drop out of the
    // scan.
    for (std::vector<pid_t> pids = ProcessesWithEnv(strEntry); !pids.empty(); pids = ProcessesWithEnv(strEntry)) {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        // After ten seconds the loop stops waiting, but the names are still removed.
        if (std::chrono::steady_clock::now() >= tEnd)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This runs last, so that no process still alive can create a name again.
    RemoveNamesUnder(strPrefix);
}

std::string IpcPrefix()
{
    const char* psz = std::getenv(IPC_PREFIX_VAR);
    return psz != nullptr ? psz : "";
}

void ReportOrRemove(const std::string& strDir, bool bFailed)
{
    // The removal goes through RemoveTree, which only acts on "tamberk_" paths. strDir must end in
    // "/", because names are appended to it directly.
    if (!bFailed) {
        RemoveTree(strDir);
        return;
    }
    DIR* pDir = opendir(strDir.c_str());
    if (pDir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir)) {
        const std::string strName = pEntry->d_name;
        const std::string::size_type nDot = strName.rfind('.');
        // The extension is taken from the last dot: "engine.out" is printed, "engine.log.1" is
        // not.
        if (nDot != std::string::npos && (strName.substr(nDot) == ".log" || strName.substr(nDot) == ".out"))
            names.push_back(strName);
    }
    closedir(pDir);
    // Sorted so that the logs print in the same order on every run.
    std::sort(names.begin(), names.end());
    for (const std::string& strName : names)
        VoveDer::PrintTo(stdout, "---- %s%s ----\n%s\n---- end of %s ----\n", strDir.c_str(), strName.c_str(),
                         ReadAll(strDir + strName).c_str(), strName.c_str());
    VoveDer::PrintTo(stdout, "the test's folder %s is kept\n", strDir.c_str());
    VoveDer::FlushStream(stdout);
}

CEngineProcess::~CEngineProcess()
{
    if (m_pid > 0) {
        // The child is killed and then reaped, so no engine or zombie outlives the object.
        Kill(SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool CEngineProcess::Start(const std::string& strProgram, const std::vector<std::string>& vecArgs,
                           const std::string& strLogPath, const std::vector<std::string>& vecEnv)
{
    // The caller's entries come first, so they win over the defaults.
    std::vector<std::string> env(vecEnv.begin(), vecEnv.end());
    for (char** p = environ; *p; ++p) {
        // The engine's input goes to its recorder, never to a desktop.
        if (std::strncmp(*p, "DISPLAY=", 8) == 0 || std::strncmp(*p, "RV_INPUT_BACKEND=", 17) == 0 ||
            std::strncmp(*p, "TAMBERK_", 8) == 0)
            continue;
        env.push_back(*p);
    }
    env.push_back("RV_INPUT_BACKEND=recorder");

    // argv and envp are built before the fork, so the child does nothing but prctl, dup2, execve
    // and _exit. In a threaded parent, only such calls are allowed after a fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strProgram.c_str()));
    for (const std::string& s : vecArgs)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& s : env)
        envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);

    // With O_CLOEXEC only the copies on 1 and 2 reach the program, because dup2's copies do not
    // keep the flag.
    int fd = ::open(strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fd);
        return false;
    }
    if (pid == 0) {
        // Nothing of the test outlives it, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come, so the child
        // leaves at once.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execve(strProgram.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fd);
    // m_pid is set only on success, and Kill, the destructor and WaitExit act only when it is
    // positive.
    m_pid = pid;
    return true;
}

bool CEngineProcess::WaitForRecord(unsigned int nHostID, unsigned int nTimeoutMs)
{
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // The record is checked at least once, even with a time-out of 0.
    while (!Common::CServerMgr::CheckServer(nHostID)) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool CEngineProcess::WaitExit(unsigned int nTimeoutMs, int& nExitCode)
{
    if (m_pid <= 0)
        return false;
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        int nStatus = 0;
        pid_t r = ::waitpid(m_pid, &nStatus, WNOHANG);
        // Reaping sets m_pid to -1, so the destructor never signals a pid that may have been
        // reused.
        if (r == m_pid) {
            m_pid = -1;
            // A death by SIGKILL (9) gives 137, the same 128-plus-signal form that the engine's
            // own forced end uses.
            nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
            return true;
        }
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void CEngineProcess::Kill(int nSignal)
{
    if (m_pid > 0)
        ::kill(m_pid, nSignal);
}

void RemoveRecord(unsigned int nHostID)
{
    boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetSegmentName(nHostID).c_str());
    boost::interprocess::shared_memory_object::remove(Common::CServerMgr::GetLockName(nHostID).c_str());
}

bool ShmObjectExists(const std::string& strName)
{
    // An empty name is refused, because "/dev/shm/" itself would exist.
    return !strName.empty() && access(("/dev/shm/" + strName).c_str(), F_OK) == 0;
}

void RemoveQueue(const std::string& strName)
{
    if (!strName.empty())
        Common::CMessageQueue::Remove(strName);
}

// Only lines that follow a newline are found, so a registration on the log's very first line is
// not. "...\nMsgName: q1\n" gives "q1", and a last line without a newline runs to the end of the
// text.
std::vector<std::string> RegisteredQueues(const std::string& strLog)
{
    std::vector<std::string> names;
    const std::string strMark = "\nMsgName: ";
    for (std::string::size_type n = strLog.find(strMark); n != std::string::npos;
         n = strLog.find(strMark, n + 1)) {
        std::string::size_type b = n + strMark.size();
        std::string::size_type e = strLog.find('\n', b);
        names.push_back(strLog.substr(b, e == std::string::npos ? std::string::npos : e - b));
    }
    return names;
}

std::string FolderOf(const std::string& strProgram)
{
    std::string::size_type n = strProgram.rfind('/');
    // "/opt/e/engine" gives "/opt/e/", and "engine" gives "./".
    return n == std::string::npos ? std::string("./") : strProgram.substr(0, n + 1);
}

std::string CacheFileOf(const std::string& strProgram, const std::string& strScriptPath)
{
    MD5 md5;
    std::string strCopy = strScriptPath;
    // The hash is taken over a copy, because GenerateMD5 takes a non-const pointer. An empty path
    // hashes zero bytes.
    md5.GenerateMD5(reinterpret_cast<unsigned char*>(&strCopy[0]), static_cast<int>(strCopy.size()));
    // "rvc\\" is a literal backslash, so on Linux this is a single file name in the program's
    // folder, not a subfolder.
    return FolderOf(strProgram) + "rvc\\" + md5.ToString();
}

CXvfb::CXvfb()
    : m_pServer(new CXvfbServer)
{
}

// It is defined here, where CXvfbServer is complete, as unique_ptr's deleter needs; the header
// only declares that type.
CXvfb::~CXvfb() {}

bool CXvfb::Start() { return m_pServer->Start(); }

const std::string& CXvfb::Name() const { return m_pServer->Display(); }

const std::string& CXvfb::Why() const { return m_pServer->Why(); }

pid_t CXvfb::Pid() const { return m_pServer->Pid(); }

long RssKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.compare(0, 6, "VmRSS:") == 0)
            return std::atol(strLine.c_str() + 6);
    return 0;
}

long FileSize(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

}  // namespace tktest
