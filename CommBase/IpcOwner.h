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

// True when some process holds an exclusive lock on the descriptor's object
// (the liveness locks of engines and units).
bool IsLockedByOther(int fd);

}  // namespace Common

#endif
