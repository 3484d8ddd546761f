/*
 * Runs the built editor as a child process on a pseudo-terminal, in a fresh temporary home, and
 * collects its output and exit code. The constructor makes the home and marks this process a child
 * subreaper. Start forks and execs the editor with a rebuilt environment; WaitFor reads the
 * terminal into m_strOutput, which grows across calls. Quit sends SIGTERM and reaps, and the
 * destructor kills whatever is still running and removes the home. A file-level object gives the
 * shared-memory names of this test process a private prefix, passed on through an environment
 * variable, and unlinks what is left under it at exit.
 */
#include "EditorProcess.h"

#include <dirent.h>
#include <pty.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

const char kIpcPrefixVar[] = "RV_TEST_IPC_PREFIX";

// The editors and engines of this test process live under a name prefix of
// their own, so that no other run on the machine sees them (nor removes
// them); whatever is left under it goes when the process ends.
class CPrivateIpcNames {
public:
    // When the variable is already set, this process inherited it, so m_strPrefix stays empty and
    // the destructor removes nothing that belongs to that prefix's owner.
    CPrivateIpcNames() {
        if (std::getenv(kIpcPrefixVar) != nullptr)
            return;
        // For pid 4242 the prefix is rvt4242_.
        m_strPrefix = "rvt" + std::to_string(getpid()) + "_";
        setenv(kIpcPrefixVar, m_strPrefix.c_str(), 1);
    }
    ~CPrivateIpcNames() {
        if (m_strPrefix.empty())
            return;
        DIR* dir = opendir("/dev/shm");
        if (dir == nullptr)
            return;
        // All matching names are collected before any is unlinked, so the directory is not changed
        // while readdir walks it.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir))
            if (std::strncmp(entry->d_name, m_strPrefix.c_str(), m_strPrefix.size()) == 0)
                names.push_back(entry->d_name);
        closedir(dir);
        for (const std::string& name : names)
            unlink(("/dev/shm/" + name).c_str());
    }

private:
    std::string m_strPrefix;
};

// As a namespace-scope object it is built before main, so the variable is set before any editor is
// started, and it is destroyed on a normal exit.
CPrivateIpcNames g_privateIpcNames;

}  // namespace

std::string QueueNameAfter(const std::string& output, const std::string& mark) {
    const size_t at = output.find(mark);
    if (at == std::string::npos)
        return std::string();
    // Only the first occurrence counts: output "MsgName: q1\r\n" with mark "MsgName: " gives q1;
    // with no line end the rest of the output is taken.
    const size_t begin = at + mark.size();
    const size_t end = output.find_first_of("\r\n", begin);
    return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

CEditorProcess::CEditorProcess() {
    // Orphaned descendants such as the engine are reparented to this process, so Reap can wait for
    // them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char pattern[] = "/tmp/ravlin-e2e-XXXXXX";
    if (mkdtemp(pattern)) {
        m_strHome = pattern;
        // Parents come before children because mkdir creates one level only.
        for (const char* sub : {"/Documents", "/Documents/Ravlin", "/Documents/Ravlin/Script", "/config", "/runtime"})
            mkdir((m_strHome + sub).c_str(), 0700);
    }
}

CEditorProcess::~CEditorProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Waiting after the kill collects the child so no zombie is left.
        waitpid(m_pid, nullptr, 0);
    }
    if (m_nMaster >= 0)
        close(m_nMaster);
    if (!m_strHome.empty())
        std::system(("rm -rf '" + m_strHome + "'").c_str());
}

bool CEditorProcess::Start(const std::string& strEditor, const std::string& strPlatform,
                           const std::vector<std::string>& env) {
    int slave = -1;
    if (openpty(&m_nMaster, &slave, nullptr, nullptr, nullptr) != 0)
        return false;
    // The environment is built from scratch; only these entries, the forwarded ones below and env
    // reach the editor.
    std::vector<std::string> vars = {"HOME=" + m_strHome,
                                     "XDG_CONFIG_HOME=" + m_strHome + "/config",
                                     "XDG_RUNTIME_DIR=" + m_strHome + "/runtime",
                                     "QT_QPA_PLATFORM=" + strPlatform,
                                     "LOG_LEVEL=3",
                                     "TZ=UTC",
                                     "PATH=/usr/bin:/bin"};
    // The display, the sanitizers' settings of a sanitized build, and the
    // name prefix of this test process's engines.
    for (const char* name : {"DISPLAY", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", kIpcPrefixVar}) {
        if (const char* value = std::getenv(name))
            vars.push_back(std::string(name) + "=" + value);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    // A relative path is resolved here because the child changes into the home before execve.
    char* resolved = realpath(strEditor.c_str(), nullptr);
    std::string path = resolved ? resolved : strEditor;
    std::free(resolved);
    char* argv[] = {&path[0], nullptr};

    m_pid = fork();
    if (m_pid == 0) {
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        close(slave);
        close(m_nMaster);
        chdir(m_strHome.c_str());
        execve(argv[0], argv, envp.data());
        // _exit skips exit handlers and static destructors, so a child whose execve failed does
        // not unlink this process's shared-memory names.
        _exit(127);
    }
    // The parent keeps only the master; closing its own copy of the slave lets a read report the
    // end once the editor's side closes.
    close(slave);
    return m_pid > 0;
}

bool CEditorProcess::WaitFor(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    size_t scanned = 0;
    while (true) {
        // Each call starts at offset 0, so text already read by an earlier call matches at once.
        // Later passes restart text.size() bytes before the last end, so a match split across
        // reads is still found; with 100 bytes scanned and a 10-byte text the search starts at 90.
        if (m_strOutput.find(text, scanned > text.size() ? scanned - text.size() : 0) != std::string::npos)
            return true;
        scanned = m_strOutput.size();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd = {m_nMaster, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(m_nMaster, buf, sizeof(buf));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            // End or error on the terminal: one last search over everything read.
            return m_strOutput.find(text) != std::string::npos;
        }
        m_strOutput.append(buf, static_cast<size_t>(n));
    }
}

int CEditorProcess::Quit(std::chrono::milliseconds bound) {
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    const int code = Reap(m_pid, bound);
    if (code != -1)
        m_pid = -1;
    // Collect what is still on the terminal.
    WaitFor("\x01never\x01", std::chrono::milliseconds(200));
    return code;
}

int CEditorProcess::Reap(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Any waitpid error but EINTR, such as pid not being a child, gives -1 at once.
        if (got < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}
