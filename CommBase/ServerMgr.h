// The engine record: where a running engine listens, published in a named
// shared-memory segment per effective user and host id, and the engine lock
// beside it that the running engine holds for its life.
#ifndef COMMON_SERVERMGR_H
#define COMMON_SERVERMGR_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Common {

class CServerMgr
{
public:
    // 552 bytes, the whole content of the segment.
    struct SServerData
    {
        int64_t process_id;    // the engine's process id; readers use its low 32 bits
        char msg_name[32];     // the engine's receive-queue name, zero-terminated
        char public_key[512];  // the first 258 bytes: the engine's RsaPublicKey record
    };

    // True when a valid record of this user and host id exists and the unit
    // of its queue lives (holds the queue's lock) and can be reached. Takes
    // no lock.
    static bool CheckServer(unsigned int nHostID);
    // Whether some process holds the engine lock of the host id. Takes no lock.
    static bool IsEngineLocked(unsigned int nHostID);
    // Writes the record (process id last); true when it was written.
    static bool SetSrvData(unsigned int nHostID, SServerData data);
    // Copies a valid record into data; no liveness test.
    static bool GetSrvData(unsigned int nHostID, SServerData& data);

    // "RVSrvNameAddr_<user>_<host id in upper-case hex>".
    static std::string GetSegmentName(unsigned int nHostID);
    // The engine lock beside the record: the segment name and ".lock".
    static std::string GetLockName(unsigned int nHostID);
    // The effective user's name ("uid<n>" when the system has none).
    static std::string GetLoginName();
    // The user owning the record or the lock of the host id when that is not
    // the effective user; empty otherwise.
    static std::string ForeignOwner(unsigned int nHostID);
    // Removes a dead engine's record and its queue; only for the holder of
    // the engine lock. False, leaving everything, when the record belongs to
    // an engine that lives without the lock (its lock object was removed).
    static bool RemoveStale(unsigned int nHostID);
    // Removes the record when it is this engine's own (its process id and
    // its queue name); another engine's record stays.
    static void RemoveOwnRecord(unsigned int nHostID, const std::string& strQueueName);
    // The checks a reader applies to a copied record.
    static bool IsValidRecord(const SServerData& data);
};

// The engine lock of one host id: an exclusive lock on a named object beside
// the record, held from before the record is read at start-up to after it is
// removed at the end. Of two engines started together exactly one gets it.
class CEngineLock
{
public:
    CEngineLock() = default;
    ~CEngineLock();
    CEngineLock(const CEngineLock&) = delete;
    CEngineLock& operator=(const CEngineLock&) = delete;

    // Takes the lock without waiting; false when another process holds it
    // (Busy) or on an error, with the reason in strError.
    bool Acquire(unsigned int nHostID, std::string& strError);
    // Takes the lock, waiting up to nWaitMs for a holder that is ending
    // (one without a live record); false at once when a live engine has its
    // record out, or on an error.
    bool AcquireWithin(unsigned int nHostID, unsigned int nWaitMs, std::string& strError);
    // Removes the lock's object when it is still the one held, then lets go.
    void Release();
    bool Held() const { return m_fd >= 0; }
    // The last Acquire failed because another process holds the lock.
    bool Busy() const { return m_bBusy; }

private:
    int m_fd = -1;
    dev_t m_nDev = 0;
    ino_t m_nIno = 0;
    bool m_bBusy = false;
    std::string m_strName;
};

// How often a waiting engine tries the lock again.
const unsigned int ENGINE_LOCK_RETRY_MS = 5;

static_assert(sizeof(CServerMgr::SServerData) == 552, "engine record is 552 bytes");

}  // namespace Common

#endif
