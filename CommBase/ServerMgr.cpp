#include "ServerMgr.h"
#include "CheckedIo.h"

#include "IpcOwner.h"
#include "Logger.h"
#include "MessageQueue.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Common {

namespace bip = boost::interprocess;

namespace {

const std::size_t RECORD_SIZE = sizeof(CServerMgr::SServerData);
const unsigned int KEY_BITS_MIN = 508;
const unsigned int KEY_BITS_MAX = 1024;

// Reads the record under the reader's rules; false when absent, foreign,
// of the wrong size or damaged.
bool ReadRecord(unsigned int nHostID, CServerMgr::SServerData& out)
{
    std::string strName = CServerMgr::GetSegmentName(nHostID);
    SIpcObjectId id = StatIpcObject(strName);
    if (!id.bFound)
        return false;
    try {
        bip::shared_memory_object shm(bip::open_only, strName.c_str(), bip::read_only);
        int fd = shm.get_mapping_handle().handle;
        if (!IsOwnFd(fd)) {
            RVLOG_WARN("engine record %s belongs to another user", strName.c_str());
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
    std::vector<char> buf(LOGIN_NAME_MAX + 1, '\0');
    if (getlogin_r(buf.data(), buf.size() - 1) == 0 && buf[0] != '\0')
        return std::string(buf.data());
    // No login session (no controlling terminal, as in a container): the
    // effective user's name, which the engine and the editor share.
    long nPwSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> pwBuf(nPwSize > 0 ? static_cast<std::size_t>(nPwSize) : 16384);
    struct passwd pw;
    struct passwd* pResult = nullptr;
    if (getpwuid_r(geteuid(), &pw, pwBuf.data(), pwBuf.size(), &pResult) == 0 && pResult &&
        pResult->pw_name && pResult->pw_name[0] != '\0')
        return std::string(pResult->pw_name);
    return "uid" + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string CServerMgr::GetSegmentName(unsigned int nHostID)
{
    // Formed without a fixed buffer, so long login names cannot overrun it.
    char szHost[16];
    VoveDer::FormatInto(szHost, sizeof(szHost), "%X", nHostID);
    return "RVSrvNameAddr_" + GetLoginName() + "_" + szHost;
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
    pid_t nPid = static_cast<pid_t>(static_cast<uint32_t>(data.process_id));
    if (kill(nPid, 0) != 0)
        return false;
    // A process id reused by another process leaves a queue name that leads
    // nowhere: such a record is stale too.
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
            RVLOG_ERROR("engine record %s belongs to another user", strName.c_str());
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
        RVLOG_ERROR("interprocess_exception: %s", e.what());
        return false;
    }
}

}  // namespace Common
