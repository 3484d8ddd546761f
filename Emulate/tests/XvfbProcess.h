// Test helper: an Xvfb of the caller's own on a free display, for every test
// that needs an X server. The set-up installs Xvfb, so a server that does not
// come up fails the test, and Why() says what happened. Without X11 headers,
// so that code whose names clash with theirs (Qt) can start one too.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

class CXvfbServer
{
public:
    // How long one start waits for the server to take connections: a slow
    // start on a loaded machine is waited for, not given up on.
    static constexpr int START_WAIT_S = 30;

    CXvfbServer() = default;
    ~CXvfbServer() { Stop(); }
    CXvfbServer(const CXvfbServer&) = delete;
    CXvfbServer& operator=(const CXvfbServer&) = delete;

    // Xvfb picks a free display number itself (-displayfd) and reports it
    // once it takes connections. A server that ran but did not come up is
    // tried once more; the first one, if it is still there, keeps its
    // display meanwhile, so the second one takes another.
    bool Start(const std::string& strScreen = "800x600x24")
    {
        Stop();
        m_strWhy.clear();
        SAttempt first = Attempt(strScreen);
        if (first.bUp)
            return Take(first);
        if (!first.bRan)
        {
            m_strWhy = first.strWhy;
            return false;
        }
        SAttempt second = Attempt(strScreen);
        End(first.pid, SIGKILL);
        if (second.bUp)
            return Take(second);
        End(second.pid, SIGKILL);
        m_strWhy = first.strWhy + "\nstarted again: " + second.strWhy;
        return false;
    }

    void Stop()
    {
        End(m_pid, SIGTERM);
        m_pid = -1;
        m_strDisplay.clear();
    }

    const std::string& Display() const { return m_strDisplay; }
    pid_t Pid() const { return m_pid; }
    // Why the last Start failed.
    const std::string& Why() const { return m_strWhy; }

private:
    struct SAttempt
    {
        bool bRan = false;
        pid_t pid = -1;  // while it is there
        bool bUp = false;
        std::string strDisplay;
        std::string strWhy;
    };

    static SAttempt Attempt(const std::string& strScreen)
    {
        SAttempt attempt;
        // Its output goes to a file of its own, read back when it fails.
        char szOut[] = "/tmp/rv-xvfb-XXXXXX";
        const int fdOut = mkostemp(szOut, O_CLOEXEC);
        if (fdOut < 0)
        {
            attempt.strWhy = std::string("no file for Xvfb's output: ") + std::strerror(errno);
            return attempt;
        }
        (void)unlink(szOut);
        int fds[2];
        if (pipe(fds) != 0)
        {
            attempt.strWhy = std::string("no pipe for Xvfb's display: ") + std::strerror(errno);
            close(fdOut);
            return attempt;
        }
        (void)fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        const std::string strFd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", strFd.c_str(), "-screen", "0", strScreen.c_str(),
                              "-nolisten", "tcp", "-noreset", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fdOut, 1);
        posix_spawn_file_actions_adddup2(&actions, fdOut, 2);
        pid_t pid = -1;
        const int nError = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (nError != 0)
        {
            attempt.strWhy = std::string("Xvfb could not be run: ") + std::strerror(nError);
            close(fds[0]);
            close(fdOut);
            return attempt;
        }
        attempt.bRan = true;
        attempt.pid = pid;

        // The display number and a newline; a server that ends first closes
        // the pipe, but other children of this process may hold it open too,
        // so its end is looked for as well.
        const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(START_WAIT_S);
        std::string strNumber;
        bool bClosed = false;
        for (;;)
        {
            pollfd p = {fds[0], POLLIN, 0};
            if (!bClosed && poll(&p, 1, 100) > 0)
            {
                char c;
                const ssize_t n = read(fds[0], &c, 1);
                if (n == 1 && c == '\n' && !strNumber.empty())
                {
                    attempt.bUp = true;
                    attempt.strDisplay = ":" + strNumber;
                    break;
                }
                if (n == 1)
                {
                    strNumber.push_back(c);
                    continue;
                }
                bClosed = n == 0;
            }
            else if (bClosed)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            int nStatus = 0;
            if (waitpid(pid, &nStatus, WNOHANG) == pid)
            {
                attempt.pid = -1;
                attempt.strWhy = (WIFEXITED(nStatus) ? "Xvfb ended with exit code " + std::to_string(WEXITSTATUS(nStatus))
                                                     : "Xvfb was ended by signal " + std::to_string(WTERMSIG(nStatus))) +
                                 " before it took connections" + OutputOf(fdOut);
                break;
            }
            if (std::chrono::steady_clock::now() >= tEnd)
            {
                attempt.strWhy = "Xvfb took no connections within " + std::to_string(START_WAIT_S) + " s" + OutputOf(fdOut);
                break;
            }
        }
        close(fds[0]);
        close(fdOut);
        return attempt;
    }

    // The end of what the server wrote, as a suffix of a reason.
    static std::string OutputOf(int fd)
    {
        const off_t nSize = lseek(fd, 0, SEEK_END);
        if (nSize <= 0)
            return std::string();
        const off_t nFrom = nSize > 2000 ? nSize - 2000 : 0;
        std::string strText(static_cast<size_t>(nSize - nFrom), '\0');
        const ssize_t n = pread(fd, &strText[0], strText.size(), nFrom);
        strText.resize(n > 0 ? static_cast<size_t>(n) : 0);
        while (!strText.empty() && strText.back() == '\n')
            strText.pop_back();
        return strText.empty() ? std::string() : "; its output:\n" + strText;
    }

    bool Take(const SAttempt& attempt)
    {
        m_pid = attempt.pid;
        m_strDisplay = attempt.strDisplay;
        return true;
    }

    // A server a test stopped (SIGSTOP) takes the signal only once it goes on.
    static void End(pid_t pid, int nSignal)
    {
        if (pid <= 0)
            return;
        kill(pid, nSignal);
        kill(pid, SIGCONT);
        waitpid(pid, nullptr, 0);
    }

    pid_t m_pid = -1;
    std::string m_strDisplay;
    std::string m_strWhy;
};
