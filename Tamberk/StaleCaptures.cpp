/*
 * Finds the compile-message captures that ended engines left behind and deletes them. The
 * no-argument RemoveDeadCaptures builds the folder list and passes it to the list form. That list
 * holds the engine folder when it exists, then TMPDIR when it names a folder, or else "/tmp/". The
 * list form walks each folder, keeps entries whose names have the capture shape, and unlinks those
 * IsDeadCapture accepts. A capture is removed only when it is a regular file owned by the
 * effective user, at least five seconds old, and Common::IsLockedByOther reports no other holder.
 */
#include "StaleCaptures.h"

#include "IpcOwner.h"
#include "Logger.h"
#include "Macro.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace RVServer {

namespace {

const char CAPTURE_PREFIX[] = "mrv_err_file";
// The random tail mkostemp gives a capture's name.
const std::size_t CAPTURE_TAIL = 6;
// A compile locks its capture right after making it: a younger unlocked one
// may be in that step.
const time_t CAPTURE_MIN_AGE_S = 5;

bool IsFolder(const std::string& strPath)
{
    struct stat st;
    return !strPath.empty() && stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithSlash(std::string strFolder)
{
    if (!strFolder.empty() && strFolder.back() != '/')
        strFolder += "/";
    return strFolder;
}

bool IsCaptureName(const char* pszName)
{
    const std::size_t nPrefix = sizeof(CAPTURE_PREFIX) - 1;
    // A match needs the prefix followed by exactly six characters. "mrv_err_file" is 12
    // characters, so only 18-character names pass, and longer names with the same prefix are
    // skipped.
    return std::strncmp(pszName, CAPTURE_PREFIX, nPrefix) == 0 && std::strlen(pszName) == nPrefix + CAPTURE_TAIL;
}

// True when the file is this user's, old enough, and no compile holds it.
bool IsDeadCapture(const std::string& strPath, time_t tNow)
{
    // O_NOFOLLOW makes opening a symlink fail, so links are skipped. O_NONBLOCK keeps the open
    // from hanging on a FIFO. The later checks use fstat on this descriptor, so they look at the
    // same file the lock test sees.
    int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    const bool bDead = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       tNow - st.st_mtime >= CAPTURE_MIN_AGE_S && !Common::IsLockedByOther(fd);
    close(fd);
    return bDead;
}

}  // namespace

unsigned int RemoveDeadCaptures()
{
    std::vector<std::string> vecFolders;
    if (IsFolder(g_strLocalPath))
        vecFolders.push_back(WithSlash(g_strLocalPath));
    const char* pszTmp = std::getenv("TMPDIR");
    const std::string strTmp = pszTmp != nullptr && IsFolder(pszTmp) ? WithSlash(pszTmp) : std::string("/tmp/");
    // When the engine folder is also the temporary folder, it is listed only once and never
    // scanned twice.
    if (vecFolders.empty() || vecFolders[0] != strTmp)
        vecFolders.push_back(strTmp);
    return RemoveDeadCaptures(vecFolders);
}

unsigned int RemoveDeadCaptures(const std::vector<std::string>& vecFolders)
{
    unsigned int nRemoved = 0;
    const time_t tNow = std::time(nullptr);
    for (const std::string& strFolder : vecFolders) {
        DIR* pDir = opendir(strFolder.c_str());
        if (pDir == nullptr)
            continue;
        // readdir also returns "." and "..". The name filter drops them.
        while (const dirent* pEntry = readdir(pDir)) {
            if (!IsCaptureName(pEntry->d_name))
                continue;
            const std::string strPath = strFolder + pEntry->d_name;
            // A failed unlink is not counted, and the file is left for a later call.
            if (IsDeadCapture(strPath, tNow) && unlink(strPath.c_str()) == 0)
                ++nRemoved;
        }
        closedir(pDir);
    }
    if (nRemoved > 0)
        RVLOG_INFO("removed %u compile-message captures of ended engines", nRemoved);
    return nRemoved;
}

}  // namespace RVServer
