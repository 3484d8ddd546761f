#include "IpcOwner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Common {

SIpcObjectId StatIpcObject(const std::string& strName)
{
    SIpcObjectId id;
    // Boost's queues and segments are POSIX shared-memory objects under the
    // same name with one leading slash.
    std::string strShm = (!strName.empty() && strName[0] == '/') ? strName : "/" + strName;
    int fd = shm_open(strShm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        // Another user's object cannot be opened; its owner is still known.
        struct stat st;
        if (errno == EACCES && lstat(("/dev/shm" + strShm).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            id.bFound = true;
            id.nDev = st.st_dev;
            id.nIno = st.st_ino;
            id.nUid = st.st_uid;
            id.nSize = st.st_size;
        }
        return id;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.bFound = true;
        id.nDev = st.st_dev;
        id.nIno = st.st_ino;
        id.nUid = st.st_uid;
        id.nSize = st.st_size;
    }
    close(fd);
    return id;
}

bool IsOwnIpcObject(const std::string& strName)
{
    SIpcObjectId id = StatIpcObject(strName);
    return id.bFound && id.nUid == geteuid();
}

bool IsOwnFd(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

bool IsLockedByOther(int fd)
{
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        (void)flock(fd, LOCK_UN);  // only a test: our shared lock goes with the descriptor anyway
        return false;
    }
    return errno == EWOULDBLOCK;
}

}  // namespace Common
