#include "EngineSpawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace RVClient {

namespace {

// Only async-signal-safe calls between fork and exec.
void CloseFromThree() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    const long nMax = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (nMax > 0 && nMax < 65536 ? nMax : 65536); ++fd)
        close(static_cast<int>(fd));
}

}  // namespace

bool SpawnDetached(const std::string& strPath, const std::vector<std::string>& args) {
    if (strPath.empty() || access(strPath.c_str(), X_OK) != 0)
        return false;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(strPath.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The intermediate child starts the program and leaves at once, so the
    // program is adopted by the system and is never our child.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            CloseFromThree();
            execv(argv[0], argv.data());
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace RVClient
