// Copying values from one Lua state into another.
//
// Nothing here may hold a C++ object with a destructor across a call that
// can raise a Lua error: an error unwinds with longjmp. Messages and the dump
// buffer therefore live in the job, outside the copying frames.

#include "LanesInternal.h"

#include <new>

extern "C" {
#include "lauxlib.h"
}

namespace VelmarLua {
namespace Lanes {

namespace {

// Holds everything one transfer needs and lives in TransferValues' own frame; m_nFromGlobals is a
// slot pushed on the source's stack, and m_nCache is valid only while RunJob has the cache table
// on the target's stack.
struct STransferJob
{
    lua_State* m_pFrom;
    int m_nFirst;
    int m_nCount;
    int m_nFromGlobals; // the source's global table, on the source's stack
    // Keys are lua_topointer values of source tables and Lua functions, so an object reached
    // twice, or through a cycle, maps to one copy.
    int m_nCache;       // source pointer -> copy, on the target's stack
    std::string m_strError;
    std::string m_strDump;
    bool m_bDumpFailed;
};

// The message is kept in the job before raising, so a protected caller can report it as given.
// lua_error never returns; the empty loop only satisfies [[noreturn]].
[[noreturn]] void Refuse(STransferJob& job, lua_State* to, const char* pszWhy)
{
    job.m_strError = pszWhy;
    lua_pushstring(to, pszWhy);
    lua_error(to);
    for (;;)
    {
    }
}

// A nonzero return makes lua_dump stop and report failure; bad_alloc is caught here so that no C++
// exception passes through lua_dump's C frames.
int DumpWriter(lua_State*, const void* p, size_t n, void* ud)
{
    STransferJob* job = static_cast<STransferJob*>(ud);
    try
    {
        job->m_strDump.append(static_cast<const char*>(p), n);
    }
    catch (const std::bad_alloc&)
    {
        job->m_bDumpFailed = true;
        return 1;
    }
    return 0;
}

void CopyValue(STransferJob& job, int i, lua_State* to, int depth);

// Pushes the copy already made of the source object at i; false when none.
bool PushCached(STransferJob& job, int i, lua_State* to)
{
    lua_rawgetp(to, job.m_nCache, lua_topointer(job.m_pFrom, i));
    if (!lua_isnil(to, -1))
        return true;
    lua_pop(to, 1);
    return false;
}

// Records the copy on top of the target as the copy of source object i, leaving the copy on the
// stack.
void Remember(STransferJob& job, int i, lua_State* to)
{
    lua_pushvalue(to, -1);
    lua_rawsetp(to, job.m_nCache, lua_topointer(job.m_pFrom, i));
}

void CopyTable(STransferJob& job, int i, lua_State* to, int depth)
{
    lua_State* from = job.m_pFrom;
    // The source's globals become the target's own globals and are never copied, so they are
    // checked before the cache.
    if (lua_rawequal(from, i, job.m_nFromGlobals))
    {
        lua_pushglobaltable(to);
        return;
    }
    if (PushCached(job, i, to))
        return;
    lua_newtable(to);
    // Remembered before its fields are copied, so a field that leads back to this table finds the
    // cache entry instead of recursing without end.
    Remember(job, i, to);
    int t = lua_gettop(to);
    lua_pushnil(from);
    while (lua_next(from, i) != 0)
    {
        // lua_next leaves the key at k and the value at k + 1; popping only the value keeps the
        // key for the next step.
        int k = lua_gettop(from) - 1;
        CopyValue(job, k, to, depth + 1);
        CopyValue(job, k + 1, to, depth + 1);
        lua_rawset(to, t);
        lua_pop(from, 1);
    }
    // A metatable goes through CopyValue too, so tables that share one metatable share one copy of
    // it.
    if (lua_getmetatable(from, i))
    {
        CopyValue(job, lua_gettop(from), to, depth + 1);
        lua_setmetatable(to, t);
        lua_pop(from, 1);
    }
}

void CopyFunction(STransferJob& job, int i, lua_State* to, int depth)
{
    lua_State* from = job.m_pFrom;
    if (lua_iscfunction(from, i))
    {
        // lua_getupvalue returns non-null for a C function that has at least one upvalue.
        if (lua_getupvalue(from, i, 1) != nullptr)
        {
            lua_pop(from, 1);
            Refuse(job, to, "cannot transfer a C function with upvalues to another Lua state");
        }
        lua_pushcfunction(to, lua_tocfunction(from, i));
        return;
    }
    if (PushCached(job, i, to))
        return;

    job.m_strDump.clear();
    job.m_bDumpFailed = false;
    lua_pushvalue(from, i);
    int rc = lua_dump(from, &DumpWriter, &job);
    lua_pop(from, 1);
    if (rc != 0 || job.m_bDumpFailed)
        Refuse(job, to, "cannot transfer a function that does not dump");
    // Only binary chunks are accepted, matching what lua_dump produced.
    if (luaL_loadbufferx(to, job.m_strDump.data(), job.m_strDump.size(), "=lane", "b") != LUA_OK)
        Refuse(job, to, "cannot load a transferred function");
    // Remembered before the upvalues are copied, so a function that reaches itself through an
    // upvalue gets this same copy.
    Remember(job, i, to);
    int f = lua_gettop(to);
    for (int n = 1; lua_getupvalue(from, i, n) != nullptr; ++n)
    {
        CopyValue(job, lua_gettop(from), to, depth + 1);
        // On failure lua_setupvalue pops nothing, so the unused copy is popped here.
        if (lua_setupvalue(to, f, n) == nullptr)
            lua_pop(to, 1);
        lua_pop(from, 1);
    }
}

void CopyValue(STransferJob& job, int i, lua_State* to, int depth)
{
    lua_State* from = job.m_pFrom;
    // Top-level values start at depth 0; the keys and values of a top-level table are at depth 1,
    // so limit 1000 allows 1000 levels of nesting.
    if (depth > MAX_TRANSFER_DEPTH)
        Refuse(job, to, "cannot transfer a value nested this deep to another Lua state");
    if (!lua_checkstack(to, 8) || !lua_checkstack(from, 8))
        Refuse(job, to, "stack overflow while transferring a value to another Lua state");
    switch (lua_type(from, i))
    {
    case LUA_TNIL:
        lua_pushnil(to);
        break;
    case LUA_TBOOLEAN:
        lua_pushboolean(to, lua_toboolean(from, i));
        break;
    case LUA_TNUMBER:
        lua_pushnumber(to, lua_tonumber(from, i));
        break;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* s = lua_tolstring(from, i, &n);
        lua_pushlstring(to, s, n);
        break;
    }
    case LUA_TLIGHTUSERDATA:
        lua_pushlightuserdata(to, lua_touserdata(from, i));
        break;
    case LUA_TTABLE:
        CopyTable(job, i, to, depth);
        break;
    case LUA_TFUNCTION:
        CopyFunction(job, i, to, depth);
        break;
    case LUA_TUSERDATA:
    {
        // The new userdata holds another shared_ptr to the same SLindaData, so both states use one
        // linda.
        std::shared_ptr<SLindaData>* pLinda = ToLinda(from, i);
        if (!pLinda)
            Refuse(job, to, "cannot transfer a userdata to another Lua state (only lindas can)");
        PushLinda(to, *pLinda);
        break;
    }
    case LUA_TTHREAD:
        Refuse(job, to, "cannot transfer a coroutine to another Lua state");
        break;
    default:
        Refuse(job, to, "cannot transfer a value of this type to another Lua state");
    }
}

void RunJob(STransferJob& job, lua_State* to)
{
    lua_newtable(to);
    job.m_nCache = lua_gettop(to);
    for (int k = 0; k < job.m_nCount; ++k)
        CopyValue(job, job.m_nFirst + k, to, 0);
    // Removing the cache leaves exactly m_nCount copies on the target.
    lua_remove(to, job.m_nCache);
}

int ProtectedJob(lua_State* to)
{
    STransferJob* job = static_cast<STransferJob*>(lua_touserdata(to, 1));
    // Drops the job pointer so that the stack holds only the cache and then the copies, which are
    // returned as the pcall's count results.
    lua_settop(to, 0);
    RunJob(*job, to);
    return job->m_nCount;
}

} // namespace

bool TransferValues(lua_State* from, int first, int count, lua_State* to, bool bProtected, std::string& strError)
{
    if (count <= 0)
        return true;
    int nFromTop = lua_gettop(from);
    if (!lua_checkstack(from, 8) || !lua_checkstack(to, count + 8))
    {
        strError = "stack overflow while transferring values to another Lua state";
        return false;
    }
    STransferJob job;
    job.m_pFrom = from;
    // Made absolute first, because pushing the globals on `from` would shift a negative index such
    // as -1.
    job.m_nFirst = lua_absindex(from, first);
    job.m_nCount = count;
    lua_rawgeti(from, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    job.m_nFromGlobals = lua_gettop(from);
    job.m_nCache = 0;
    job.m_bDumpFailed = false;

    bool bOk = true;
    if (bProtected)
    {
        int nToTop = lua_gettop(to);
        lua_pushcfunction(to, &ProtectedJob);
        lua_pushlightuserdata(to, &job);
        if (lua_pcall(to, 1, count, 0) != LUA_OK)
        {
            // Errors raised by Refuse use the job's message; others, such as memory errors from
            // the Lua API, use the error value.
            if (!job.m_strError.empty())
                strError = job.m_strError;
            else
            {
                const char* pszMsg = lua_tostring(to, -1);
                strError = pszMsg ? pszMsg : "transfer to another Lua state failed";
            }
            lua_settop(to, nToTop);
            bOk = false;
        }
    }
    else
        RunJob(job, to);
    // Pops the globals table, leaving `from` as it was.
    lua_settop(from, nFromTop);
    return bOk;
}

} // namespace Lanes
} // namespace VelmarLua
