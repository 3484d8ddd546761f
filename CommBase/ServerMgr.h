// The engine record: where a running engine listens, published in a named
// shared-memory segment per effective user and host id, and the engine lock
// beside it that the running engine holds for its life.
#ifndef COMMON_SERVERMGR_H
#define COMMON_SERVERMGR_H

#include <cstdint>
#include <string>

namespace Common {

class CServerMgr
{
public:
    // 552 bytes, the whole content of the segment.
    struct SServerData
    {
        int64_t process_id;      // the engine's process id; readers use its low 32 bits
        char msg_name[32];       // the engine's receive-queue name, zero-terminated
        char public_key[512];    // the first 258 bytes: the engine's RsaPublicKey record
    };

    // True when a valid record of this user and host id exists, its engine
    // holds the engine lock and its queue can be opened.
    static bool CheckServer(unsigned int nHostID);
    // Whether some process holds the engine lock of the host id.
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
    // Removes a dead engine's record and its queue. Only for the holder of
    // the engine lock: no live engine can own them then.
    static void RemoveStale(unsigned int nHostID);
    // Removes the record (the engine's own, at its end).
    static void RemoveRecord(unsigned int nHostID);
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

    // Takes the lock without waiting; false when another process holds it or
    // on an error, with the reason in strError.
    bool Acquire(unsigned int nHostID, std::string& strError);
    // Removes the lock's object, then lets go of it.
    void Release();
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    std::string m_strName;
};

static_assert(sizeof(CServerMgr::SServerData) == 552, "engine record is 552 bytes");

}  // namespace Common

#endif
