// The built engine as a separate process for the black-box tests and the
// bench: started with its own host id and a log file, stopped, cleaned up.
#ifndef TAMBERK_ENGINEPROCESS_H
#define TAMBERK_ENGINEPROCESS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CXvfbServer;

namespace tktest {

class CEngineProcess
{
public:
    CEngineProcess() {}
    ~CEngineProcess();

    CEngineProcess(const CEngineProcess&) = delete;
    CEngineProcess& operator=(const CEngineProcess&) = delete;

    // Starts the program with the arguments, its standard output and error
    // going to strLogPath; extra environment entries are "NAME=value".
    bool Start(const std::string& strProgram, const std::vector<std::string>& vecArgs,
               const std::string& strLogPath, const std::vector<std::string>& vecEnv = {});
    // Until the engine record of the host id names a live engine.
    static bool WaitForRecord(unsigned int nHostID, unsigned int nTimeoutMs);
    // Waits for the exit; true with the exit code, false on time-out.
    bool WaitExit(unsigned int nTimeoutMs, int& nExitCode);
    void Kill(int nSignal);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// An Xvfb of the caller's own on a free display, stopped when destroyed: the
// one every X test starts (Emulate/tests/XvfbProcess.h).
class CXvfb
{
public:
    CXvfb();
    ~CXvfb();
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;

    // False, with Why(), when the server did not come up.
    bool Start();
    const std::string& Name() const;
    const std::string& Why() const;
    pid_t Pid() const;

private:
    std::unique_ptr<CXvfbServer> m_pServer;
};

// Removes the engine record of the host id and its lock (what a killed
// engine leaves).
void RemoveRecord(unsigned int nHostID);
// Whether a named queue or segment exists.
bool ShmObjectExists(const std::string& strName);
// Removes a message queue left by a killed process.
void RemoveQueue(const std::string& strName);
// The queue names of the registrations in an engine log.
std::vector<std::string> RegisteredQueues(const std::string& strLog);
// On a failed test: prints every log in the test's folder (the engines'
// and the clients' output) and keeps the folder; otherwise removes it.
void ReportOrRemove(const std::string& strDir, bool bFailed);
// The name prefix under which this test process's engines, clients and
// queues live (set before main when the environment had none).
std::string IpcPrefix();
// Ends every process still running under this process's own prefix (its
// engines, also those a client started detached, and its clients) and
// removes every name under it; nothing when the prefix came from the
// environment.
void EndWhatIsLeft();
// The folder of the engine program, with a trailing "/".
std::string FolderOf(const std::string& strProgram);
// Where the engine writes the compile cache of a script path.
std::string CacheFileOf(const std::string& strProgram, const std::string& strScriptPath);
// The resident size of a process in kB, 0 when unknown.
long RssKb(pid_t pid);
// The size of a file in bytes, 0 when it is missing.
long FileSize(const std::string& strPath);

}  // namespace tktest

#endif
