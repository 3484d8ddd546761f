// Ownership checks on named inter-process objects (queues, segments).
#ifndef COMMON_IPCOWNER_H
#define COMMON_IPCOWNER_H

#include <sys/types.h>

#include <string>

namespace Common {

// Identity of a named object as the system sees it; valid only when bFound.
struct SIpcObjectId
{
    bool bFound = false;
    dev_t nDev = 0;
    ino_t nIno = 0;
    uid_t nUid = 0;
    off_t nSize = 0;
};

// Looks the named object up (read-only open, never creates). bFound is false
// when it does not exist or cannot be opened; another user's object that
// cannot be opened is still found, with its owner.
SIpcObjectId StatIpcObject(const std::string& strName);

// True when the named object exists and belongs to the effective user.
bool IsOwnIpcObject(const std::string& strName);

// True when the file descriptor's object belongs to the effective user.
bool IsOwnFd(int fd);

// The liveness locks of engines and units are open-file-description locks
// over the whole object: they go with the last descriptor of the holder
// however it ends, and a probe never takes them.

// Takes the exclusive lock on the descriptor's object (opened for writing)
// without waiting; false when another holds it (errno EAGAIN) or on an error.
bool LockExclusive(int fd);

// True when a lock on the descriptor's object is held through another open
// of it (another process, or another open in this one). Takes no lock.
bool IsLockedByOther(int fd);

// The text every named object of the system (engine records, locks, queues)
// begins with: empty for the product. Tests set RV_TEST_IPC_PREFIX so that
// their engines and clients never meet those of another run; a value that
// is longer than 16 characters or holds other than letters, digits, "_",
// "-" and "." is ignored.
const std::string& IpcNamePrefix();

}  // namespace Common

#endif
