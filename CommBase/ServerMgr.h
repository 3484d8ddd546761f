// The engine record: where a running engine listens, published in a named
// shared-memory segment per login name and host id.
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

    // True when a valid record of this login and host id exists, its process
    // is alive and its queue can be opened.
    static bool CheckServer(unsigned int nHostID);
    // Writes the record (process id last); true when it was written.
    static bool SetSrvData(unsigned int nHostID, SServerData data);
    // Copies a valid record into data; no liveness test.
    static bool GetSrvData(unsigned int nHostID, SServerData& data);

    // "RVSrvNameAddr_<login>_<host id in upper-case hex>".
    static std::string GetSegmentName(unsigned int nHostID);
    // The login name, or the effective user's name when the system gives none.
    static std::string GetLoginName();
    // The checks a reader applies to a copied record.
    static bool IsValidRecord(const SServerData& data);
};

static_assert(sizeof(CServerMgr::SServerData) == 552, "engine record is 552 bytes");

}  // namespace Common

#endif
