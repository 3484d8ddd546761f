// One named shared-memory segment holding one block of bytes.
#ifndef VOVEDER_SHAREDATA_H
#define VOVEDER_SHAREDATA_H

#include "General.h"
#include "Logger.h"

#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/shared_memory_object.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace VoveDer {

// Wraps a boost::interprocess shared-memory object and its mapping. Open names and opens the
// segment. SetData then resizes it and copies a block in through a read-write mapping, and GetData
// maps the whole segment read-only and returns its address and size. Without a successful Open,
// both fail. Each returns 1 on success and 0 when an interprocess exception was caught and logged.
// Close removes the segment's name from the system.
class CShareData
{
public:
    CShareData() {}

    // create: open or create for reading and writing; else open read-only.
    // A null name becomes 12 random characters.
    int Open(bool create, const char* name)
    {
        namespace bip = boost::interprocess;
        // The name is set before the open is tried, so a failed Open still changes the name that
        // Close removes.
        m_strName = name ? std::string(name) : CGeneral::GetStrRand(12);
        try {
            std::shared_ptr<bip::shared_memory_object> pShm;
            if (create)
                pShm = std::make_shared<bip::shared_memory_object>(
                    bip::open_or_create, m_strName.c_str(), bip::read_write);
            else
                pShm = std::make_shared<bip::shared_memory_object>(
                    bip::open_only, m_strName.c_str(), bip::read_only);
            // m_pShm is replaced only after construction succeeds, so a failed Open keeps any
            // earlier segment.
            m_pShm = pShm;
            return 1;
        } catch (const bip::interprocess_exception& e) {
            RVLOG_ERROR("interprocess_exception: %s", e.what());
            return 0;
        }
    }

    // Maps the whole segment read-only; data stays valid until the next
    // GetData or SetData on this object.
    int GetData(char*& data, unsigned long& size)
    {
        namespace bip = boost::interprocess;
        try {
            if (!m_pShm)
                throw bip::interprocess_exception("segment not open");
            bip::offset_t nSize = 0;
            // A failed size query becomes an exception so the single catch handles it.
            if (!m_pShm->get_size(nSize))
                throw bip::interprocess_exception("cannot read the segment size");
            size = static_cast<unsigned long>(nSize);
            auto pRegion = std::make_shared<bip::mapped_region>(*m_pShm, bip::read_only, 0,
                                                                static_cast<std::size_t>(nSize));
            // Assigning drops this object's reference to the previous mapping.
            m_pRegion = pRegion;
            data = static_cast<char*>(m_pRegion->get_address());
            return 1;
        } catch (const bip::interprocess_exception& e) {
            RVLOG_ERROR("interprocess_exception: %s", e.what());
            return 0;
        }
    }

    // The segment becomes exactly size bytes holding the block.
    int SetData(const char* data, unsigned long size)
    {
        namespace bip = boost::interprocess;
        try {
            if (!m_pShm)
                throw bip::interprocess_exception("segment not open");
            // truncate grows or shrinks the segment to exactly size bytes before that many are
            // mapped.
            m_pShm->truncate(static_cast<bip::offset_t>(size));
            auto pRegion = std::make_shared<bip::mapped_region>(*m_pShm, bip::read_write, 0,
                                                                static_cast<std::size_t>(size));
            m_pRegion = pRegion;
            // data must supply at least size bytes.
            std::memcpy(m_pRegion->get_address(), data, size);
            return 1;
        } catch (const bip::interprocess_exception& e) {
            RVLOG_ERROR("interprocess_exception: %s", e.what());
            return 0;
        }
    }

    void Close() { Close(m_strName.c_str()); }

    static void Close(const char* name)
    {
        // A null or empty name is ignored, so Close on an object never opened does nothing.
        if (name != nullptr && *name != '\0')
            boost::interprocess::shared_memory_object::remove(name);
    }

private:
    // Name used by Close; Open sets it even when opening fails.
    std::string m_strName;
    std::shared_ptr<boost::interprocess::mapped_region> m_pRegion;
    std::shared_ptr<boost::interprocess::shared_memory_object> m_pShm;
};

}  // namespace VoveDer

#endif
