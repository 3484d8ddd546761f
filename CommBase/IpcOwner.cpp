/*
 * Looks up named POSIX shared-memory objects by identity (device, inode, owner, size) without ever
 * creating them. It checks whether such an object, or an already open descriptor, belongs to the
 * effective user. It also takes or probes open-file-description write locks over a whole object.
 * IpcNamePrefix reads one environment variable once and caches it for the life of the process.
 */
#include "IpcOwner.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace Common {

SIpcObjectId StatIpcObject(const std::string& strName)
{
    SIpcObjectId id;
    // Boost's queues and segments are POSIX shared-memory objects under the
    // same name with one leading slash.
    std::string strShm = (!strName.empty() && strName[0] == '/') ? strName : "/" + strName;
    // O_NOFOLLOW refuses a symbolic link at the name, and without O_CREAT a missing object stays
    // not found.
    int fd = shm_open(strShm.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        // Another user's object cannot be opened; its owner is still known.
        struct stat st;
        // Only EACCES falls back to lstat on the object's /dev/shm entry to learn its owner; any
        // other open error leaves bFound false.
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

bool LockExclusive(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // l_start and l_len stay zero, so the lock spans the whole object to its end; F_OFD_SETLK
    // fails at once instead of waiting.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool IsLockedByOther(int fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_GETLK sets l_type to F_UNLCK when this write lock could be placed; any other type
    // means a conflicting lock exists through another open.
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

const std::string& IpcNamePrefix()
{
    // Initialized once, safely across threads; later changes to the variable are never seen.
    static const std::string s_strPrefix = [] {
        const char* psz = std::getenv("RV_TEST_IPC_PREFIX");
        std::string str = psz != nullptr ? psz : "";
        // "run_7.a" is kept; "a/b" or any value of 17 characters gives an empty prefix.
        const bool bValid = str.size() <= 16 && std::all_of(str.begin(), str.end(), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                                       c == '.';
                            });
        return bValid ? str : std::string();
    }();
    return s_strPrefix;
}

}  // namespace Common
