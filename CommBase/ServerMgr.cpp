#include "ServerMgr.h"
#include "CheckedIo.h"

#include "IpcOwner.h"
#include "Logger.h"
#include "MessageQueue.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace Common {

namespace bip = boost::interprocess;

namespace {

const std::size_t RECORD_SIZE = sizeof(CServerMgr::SServerData);
const unsigned int KEY_BITS_MIN = 508;
const unsigned int KEY_BITS_MAX = 1024;

std::string UserName(uid_t nUid)
{
    long nPwSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> pwBuf(nPwSize > 0 ? static_cast<std::size_t>(nPwSize) : 16384);
    struct passwd pw;
    struct passwd* pResult = nullptr;
    if (getpwuid_r(nUid, &pw, pwBuf.data(), pwBuf.size(), &pResult) == 0 && pResult &&
        pResult->pw_name && pResult->pw_name[0] != '\0')
        return std::string(pResult->pw_name);
    return "uid" + std::to_string(static_cast<unsigned long>(nUid));
}

std::string ShmPath(const std::string& strName)
{
    return "/" + strName;
}

// Reads the record under the reader's rules; false when absent, foreign,
// of the wrong size or damaged.
bool ReadRecord(unsigned int nHostID, CServerMgr::SServerData& out)
{
    std::string strName = CServerMgr::GetSegmentName(nHostID);
    SIpcObjectId id = StatIpcObject(strName);
    if (!id.bFound)
        return false;
    if (id.nUid != geteuid()) {
        RVLOG_WARN("engine record %s belongs to another user: %s", strName.c_str(), UserName(id.nUid).c_str());
        return false;
    }
    try {
        bip::shared_memory_object shm(bip::open_only, strName.c_str(), bip::read_only);
        int fd = shm.get_mapping_handle().handle;
        if (!IsOwnFd(fd)) {
            RVLOG_WARN("engine record %s belongs to another user: %s", strName.c_str(),
                       UserName(id.nUid).c_str());
            return false;
        }
        bip::offset_t nSize = 0;
        if (!shm.get_size(nSize) || nSize != static_cast<bip::offset_t>(RECORD_SIZE))
            return false;
        bip::mapped_region region(shm, bip::read_only, 0, RECORD_SIZE);
        const char* pBase = static_cast<const char*>(region.get_address());
        const int64_t* pPid = reinterpret_cast<const int64_t*>(pBase);
        // The writer stores the process id last; a record read while it is
        // being rewritten shows two different ids, or 0.
        CServerMgr::SServerData data;
        int64_t nPid1 = __atomic_load_n(pPid, __ATOMIC_ACQUIRE);
        std::memcpy(reinterpret_cast<char*>(&data) + sizeof(int64_t), pBase + sizeof(int64_t),
                    RECORD_SIZE - sizeof(int64_t));
        __atomic_thread_fence(__ATOMIC_ACQUIRE);
        int64_t nPid2 = __atomic_load_n(pPid, __ATOMIC_ACQUIRE);
        if (nPid1 != nPid2)
            return false;
        data.process_id = nPid1;
        if (!CServerMgr::IsValidRecord(data))
            return false;
        out = data;
        return true;
    } catch (const bip::interprocess_exception& e) {
        RVLOG_ERROR("interprocess_exception: %s", e.what());
        return false;
    }
}

}  // namespace

std::string CServerMgr::GetLoginName()
{
    // The effective user, not the login: an engine started through su or
    // sudo must be found by the clients of the user it runs as.
    return UserName(geteuid());
}

std::string CServerMgr::GetSegmentName(unsigned int nHostID)
{
    // Formed without a fixed buffer, so long login names cannot overrun it.
    char szHost[16];
    VoveDer::FormatInto(szHost, sizeof(szHost), "%X", nHostID);
    return IpcNamePrefix() + "RVSrvNameAddr_" + GetLoginName() + "_" + szHost;
}

std::string CServerMgr::GetLockName(unsigned int nHostID)
{
    return GetSegmentName(nHostID) + ".lock";
}

std::string CServerMgr::ForeignOwner(unsigned int nHostID)
{
    for (const std::string& strName : {GetSegmentName(nHostID), GetLockName(nHostID)}) {
        SIpcObjectId id = StatIpcObject(strName);
        if (id.bFound && id.nUid != geteuid())
            return UserName(id.nUid);
    }
    return std::string();
}

bool CServerMgr::IsEngineLocked(unsigned int nHostID)
{
    int fd = shm_open(ShmPath(GetLockName(nHostID)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bHeld = IsOwnFd(fd) && IsLockedByOther(fd);
    close(fd);
    return bHeld;
}

bool CServerMgr::RemoveStale(unsigned int nHostID)
{
    const std::string strName = GetSegmentName(nHostID);
    if (!IsOwnIpcObject(strName))
        return true;
    SServerData data;
    const bool bRecord = ReadRecord(nHostID, data);
    // An engine whose lock object was removed under it still lives by its
    // queue: its record is not stale.
    if (bRecord && CMessageQueue::IsHeld(data.msg_name))
        return false;
    if (bRecord && IsOwnIpcObject(data.msg_name)) {
        RVLOG_INFO("removing the queue %s of a dead engine", data.msg_name);
        CMessageQueue::Remove(data.msg_name);
    }
    RVLOG_INFO("removing the record %s of a dead engine", strName.c_str());
    bip::shared_memory_object::remove(strName.c_str());
    return true;
}

void CServerMgr::RemoveOwnRecord(unsigned int nHostID, const std::string& strQueueName)
{
    SServerData data;
    if (!ReadRecord(nHostID, data))
        return;
    if (data.process_id != static_cast<int64_t>(getpid()) || strQueueName != data.msg_name) {
        RVLOG_WARN("engine record %s is another engine's (process %lld): left in place",
                   GetSegmentName(nHostID).c_str(), static_cast<long long>(data.process_id));
        return;
    }
    bip::shared_memory_object::remove(GetSegmentName(nHostID).c_str());
}

CEngineLock::~CEngineLock()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CEngineLock::Acquire(unsigned int nHostID, std::string& strError)
{
    m_bBusy = false;
    if (m_fd >= 0)
        return true;
    m_strName = CServerMgr::GetLockName(nHostID);
    const std::string strPath = ShmPath(m_strName);
    // A holder removes the object before it lets go: a lock won on an object
    // that is no longer the one under the name is worth nothing, so try again.
    for (int nTry = 0; nTry < 100; ++nTry) {
        int fd = shm_open(strPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            SIpcObjectId id = StatIpcObject(m_strName);
            if (id.bFound && id.nUid != geteuid())
                strError = "engine lock " + m_strName + " belongs to another user: " + UserName(id.nUid);
            else
                strError = "engine lock " + m_strName + ": " + std::strerror(errno);
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
            strError = "engine lock " + m_strName + " belongs to another user: " + UserName(st.st_uid);
            close(fd);
            return false;
        }
        if (!LockExclusive(fd)) {
            m_bBusy = errno == EAGAIN || errno == EACCES;
            strError = m_bBusy ? "engine lock " + m_strName + " is held by a running engine"
                               : "engine lock " + m_strName + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        SIpcObjectId now = StatIpcObject(m_strName);
        if (now.bFound && now.nDev == st.st_dev && now.nIno == st.st_ino) {
            m_fd = fd;
            m_nDev = st.st_dev;
            m_nIno = st.st_ino;
            return true;
        }
        close(fd);
    }
    strError = "engine lock " + m_strName + " keeps changing";
    return false;
}

bool CEngineLock::AcquireWithin(unsigned int nHostID, unsigned int nWaitMs, std::string& strError)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        if (Acquire(nHostID, strError))
            return true;
        // The holder may be an engine that is ending: its record is gone
        // (or stale) while it lets go of its input; wait for it then.
        if (!m_bBusy || CServerMgr::CheckServer(nHostID) || std::chrono::steady_clock::now() >= tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(ENGINE_LOCK_RETRY_MS));
    }
}

void CEngineLock::Release()
{
    if (m_fd < 0)
        return;
    // Only the object this engine holds: under a name that was emptied by
    // hand another engine may hold a lock object of its own.
    SIpcObjectId now = StatIpcObject(m_strName);
    if (now.bFound && now.nDev == m_nDev && now.nIno == m_nIno)
        shm_unlink(ShmPath(m_strName).c_str());
    close(m_fd);
    m_fd = -1;
}

bool CServerMgr::IsValidRecord(const SServerData& data)
{
    if (data.process_id <= 0 || data.process_id > INT32_MAX)
        return false;
    const void* pZero = std::memchr(data.msg_name, '\0', sizeof(data.msg_name));
    if (pZero == nullptr || data.msg_name[0] == '\0')
        return false;
    uint16_t nBits = 0;
    std::memcpy(&nBits, data.public_key, sizeof(nBits));
    return nBits >= KEY_BITS_MIN && nBits <= KEY_BITS_MAX;
}

bool CServerMgr::CheckServer(unsigned int nHostID)
{
    SServerData data;
    if (!ReadRecord(nHostID, data))
        return false;
    // The recorded queue's lock, not the process id, tells whether the
    // engine lives: it goes with the engine however that ends, so a dead
    // engine's record is stale at once. The test takes no lock: a probe
    // never stands in the way of an engine that is starting.
    if (!CMessageQueue::IsHeld(data.msg_name) || kill(static_cast<pid_t>(data.process_id), 0) != 0)
        return false;
    try {
        CMessageQueueSend probe(data.msg_name, "");
    } catch (const bip::interprocess_exception&) {
        return false;
    }
    return true;
}

bool CServerMgr::GetSrvData(unsigned int nHostID, SServerData& data)
{
    return ReadRecord(nHostID, data);
}

bool CServerMgr::SetSrvData(unsigned int nHostID, SServerData data)
{
    std::string strName = GetSegmentName(nHostID);
    try {
        bip::permissions perm(0600);
        bip::shared_memory_object shm(bip::open_or_create, strName.c_str(), bip::read_write, perm);
        if (!IsOwnFd(shm.get_mapping_handle().handle)) {
            RVLOG_ERROR("engine record %s belongs to another user: %s", strName.c_str(),
                        UserName(StatIpcObject(strName).nUid).c_str());
            return false;
        }
        shm.truncate(static_cast<bip::offset_t>(RECORD_SIZE));
        bip::mapped_region region(shm, bip::read_write, 0, RECORD_SIZE);
        char* pBase = static_cast<char*>(region.get_address());
        int64_t* pPid = reinterpret_cast<int64_t*>(pBase);
        // Invalidate an older record first, then fill it, the process id last.
        __atomic_store_n(pPid, static_cast<int64_t>(0), __ATOMIC_RELEASE);
        __atomic_thread_fence(__ATOMIC_RELEASE);
        std::memcpy(pBase + sizeof(int64_t), reinterpret_cast<const char*>(&data) + sizeof(int64_t),
                    RECORD_SIZE - sizeof(int64_t));
        __atomic_thread_fence(__ATOMIC_RELEASE);
        __atomic_store_n(pPid, data.process_id, __ATOMIC_RELEASE);
        region.flush();
        return true;
    } catch (const bip::interprocess_exception& e) {
        SIpcObjectId id = StatIpcObject(strName);
        if (id.bFound && id.nUid != geteuid()) {
            RVLOG_ERROR("engine record %s belongs to another user: %s", strName.c_str(),
                        UserName(id.nUid).c_str());
            return false;
        }
        RVLOG_ERROR("interprocess_exception: %s", e.what());
        return false;
    }
}

}  // namespace Common
