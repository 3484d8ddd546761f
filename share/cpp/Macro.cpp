/*
 * Holds the file helpers that the script classes share, plus the parts of CMacro common to text
 * and compiled scripts. Update compares the file's modification time with m_tLastWriteTime, which
 * each successful ReadFile and WriteFile refreshes. When the two differ, it reads the file again
 * through the virtual ReadFile. Building a CMacroCode from a CMacro reuses CMacro's assignment, so
 * only the settings, status and time carry over.
 */
#include "Macro.h"
#include "CheckedIo.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <new>

namespace VelmarLua {

bool GetFileModifyTime(const std::string& strPath, time_t& tTime)
{
    struct stat st;
    if (strPath.empty() || stat(strPath.c_str(), &st) != 0)
        return false;
    tTime = st.st_mtime;
    return true;
}

bool ReadWholeFile(const std::string& strPath, std::vector<char>& buf)
{
    // Only plain files: a pipe would block the open, a device never ends.
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::FILE* fp = std::fopen(strPath.c_str(), "rb");
    if (fp == nullptr)
        return false;
    // The buffer is cleared only after the open succeeds, so an early failure leaves the caller's
    // buffer untouched.
    buf.clear();
    bool bOk = true;
    try {
        char chunk[4096];
        size_t n;
        while (bOk && (n = std::fread(chunk, 1, sizeof(chunk), fp)) > 0) {
            buf.insert(buf.end(), chunk, chunk + n);
            // The size is capped at INT32_MAX because callers pass it on as an int.
            bOk = buf.size() <= static_cast<size_t>(INT32_MAX);
        }
    } catch (const std::bad_alloc&) {
        bOk = false;
    }
    // fread returns 0 both at end of file and on error, and ferror tells the two apart.
    bOk = bOk && std::ferror(fp) == 0;
    // CloseFile is called first so that it runs even after a failed read.
    return VoveDer::CloseFile(fp, strPath) && bOk;
}

CMacro::CMacro()
    : m_eRunningStatus(1)
    , m_tLastWriteTime(0)
{
}

CMacro::~CMacro() = default;

CMacro& CMacro::operator=(const CMacro& other)
{
    if (this != &other) {
        _MacroInfo::CopyFrom(other);
        m_eRunningStatus = other.m_eRunningStatus;
        m_tLastWriteTime = other.m_tLastWriteTime;
    }
    return *this;
}

void CMacro::GenerateMacroID()
{
    boost::uuids::random_generator gen;
    set_macro_id(boost::uuids::to_string(gen()));
}

bool CMacro::Update()
{
    time_t tNow = 0;
    if (!GetFileModifyTime(file_path(), tNow))
        return false;  // file gone: keep running what the object holds
    // Returns true whenever the time differs, whatever ReadFile returns; a successful read stores
    // the new time, so the next call returns false.
    if (tNow == m_tLastWriteTime)
        return false;
    ReadFile(file_path());
    return true;
}

CMacroCode::CMacroCode() = default;

CMacroCode::CMacroCode(const CMacro& macro)
    : CMacroCode()
{
    // The delegating constructor has already built an empty _CompiledCode, and this assignment
    // fills only the CMacro part.
    CMacro::operator=(macro);
}

CMacroCode::~CMacroCode() = default;

CMacroCodeDebug::CMacroCodeDebug() = default;

CMacroCodeDebug::CMacroCodeDebug(const CMacro& macro)
    : CMacroCode(macro)
{
}

CMacroCodeDebug::~CMacroCodeDebug() = default;

}  // namespace VelmarLua
