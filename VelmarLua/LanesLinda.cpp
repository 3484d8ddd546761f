// Lindas: named slots of values that any number of states share. Each slot
// is a queue; its values live in a keeper state of the linda's own, copied
// in on send and set and copied out on receive and get.

#include "LanesInternal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

extern "C" {
#include "lauxlib.h"
}

namespace VelmarLua {
namespace Lanes {

struct SLindaData
{
    std::mutex m_mtx;
    std::condition_variable m_cv; // a slot changed
    // Index 1 of its stack holds the slots: key -> queue. A queue keeps its
    // values at [head..tail], head at index -1 and tail at index 0.
    lua_State* m_pKeeper = nullptr;
    std::string m_strName;

    ~SLindaData()
    {
        if (m_pKeeper)
            lua_close(m_pKeeper);
    }
};

namespace {

char LINDA_MT_KEY;
const int SLOTS = 1;

typedef std::shared_ptr<SLindaData> LindaPtr;

int LindaGc(lua_State* L);
int LindaToString(lua_State* L);
int LindaSend(lua_State* L);
int LindaReceive(lua_State* L);
int LindaSet(lua_State* L);
int LindaGet(lua_State* L);

const luaL_Reg LINDA_METHODS[] = {
    {"send", &LindaSend},
    {"receive", &LindaReceive},
    {"set", &LindaSet},
    {"get", &LindaGet},
    {nullptr, nullptr},
};

void PushLindaMetatable(lua_State* L)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LINDA_MT_KEY);
    if (!lua_isnil(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 4);
    lua_pushcfunction(L, &LindaGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, &LindaToString);
    lua_setfield(L, -2, "__tostring");
    lua_createtable(L, 0, 4);
    luaL_setfuncs(L, LINDA_METHODS, 0);
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, "Linda");
    lua_setfield(L, -2, "__metatable");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &LINDA_MT_KEY);
}

int LindaGc(lua_State* L)
{
    LindaPtr* p = ToLinda(L, 1);
    if (p)
    {
        // Dropping the last reference closes the keeper; a second __gc
        // finds an empty pointer.
        p->~LindaPtr();
        new (p) LindaPtr();
    }
    return 0;
}

int LindaToString(lua_State* L)
{
    LindaPtr* p = ToLinda(L, 1);
    if (p && *p && !(*p)->m_strName.empty())
        lua_pushfstring(L, "Linda: %s", (*p)->m_strName.c_str());
    else
        lua_pushfstring(L, "Linda: %p", p ? static_cast<void*>(p->get()) : nullptr);
    return 1;
}

SLindaData& CheckLinda(lua_State* L)
{
    LindaPtr* p = ToLinda(L, 1);
    if (!p || !*p)
        luaL_argerror(L, 1, "linda expected");
    return **p;
}

bool IsKeyType(int t)
{
    return t == LUA_TSTRING || t == LUA_TNUMBER || t == LUA_TBOOLEAN || t == LUA_TLIGHTUSERDATA;
}

void CheckKey(lua_State* L, int i)
{
    if (!IsKeyType(lua_type(L, i)))
        luaL_argerror(L, i, "key must be a string, number, boolean or light userdata");
}

// [timeout,] key...: a number or an explicit nil first is the time-out.
// Returns the index of the first key; dSeconds < 0 waits without end.
int ReadTimeout(lua_State* L, double& dSeconds)
{
    dSeconds = -1.0;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        dSeconds = lua_tonumber(L, 2);
        if (!(dSeconds >= 0.0))
            dSeconds = 0.0;
        return 3;
    }
    if (lua_gettop(L) >= 2 && lua_isnil(L, 2))
        return 3;
    return 2;
}

// In the keeper, run under a protected call: the slots at 1, then the key
// and the values at 2... With bReplace the queue is replaced by the values
// (none: the slot is cleared); otherwise they are appended.
int KeeperStore(lua_State* K)
{
    bool bReplace = lua_toboolean(K, 1) != 0;
    lua_remove(K, 1);
    int nValues = lua_gettop(K) - 2;
    lua_pushvalue(K, 2);
    lua_rawget(K, 1);
    if (bReplace || lua_isnil(K, -1))
    {
        lua_pop(K, 1);
        if (bReplace && nValues == 0)
        {
            lua_pushvalue(K, 2);
            lua_pushnil(K);
            lua_rawset(K, 1);
            return 0;
        }
        lua_newtable(K);
        lua_pushinteger(K, 1);
        lua_rawseti(K, -2, -1);
        lua_pushinteger(K, 0);
        lua_rawseti(K, -2, 0);
        lua_pushvalue(K, 2);
        lua_pushvalue(K, -2);
        lua_rawset(K, 1);
    }
    int q = lua_gettop(K);
    lua_rawgeti(K, q, 0);
    lua_Integer nTail = lua_tointeger(K, -1);
    lua_pop(K, 1);
    for (int i = 0; i < nValues; ++i)
    {
        lua_pushvalue(K, 3 + i);
        lua_rawseti(K, q, static_cast<int>(++nTail));
    }
    lua_pushinteger(K, nTail);
    lua_rawseti(K, q, 0);
    return 0;
}

// Copies key and values of L into the keeper and stores them there; the
// keeper's stack is back to the slots afterwards.
bool Store(SLindaData& d, lua_State* L, int nKey, int nValues, bool bReplace, std::string& strError)
{
    lua_State* K = d.m_pKeeper;
    lua_pushcfunction(K, &KeeperStore);
    lua_pushboolean(K, bReplace);
    lua_pushvalue(K, SLOTS);
    if (!TransferValues(L, nKey, 1 + nValues, K, true, strError))
    {
        lua_settop(K, SLOTS);
        return false;
    }
    if (lua_pcall(K, 3 + nValues, 0, 0) != LUA_OK)
    {
        const char* psz = lua_tostring(K, -1);
        strError = psz ? psz : "linda: cannot store the values";
        lua_settop(K, SLOTS);
        return false;
    }
    lua_settop(K, SLOTS);
    return true;
}

// Finds the queue of the key of L at nKey and pushes it on the keeper's
// stack when it holds a value; returns false (keeper stack unchanged) else.
bool FindFilledQueue(SLindaData& d, lua_State* L, int nKey)
{
    lua_State* K = d.m_pKeeper;
    std::string strError;
    if (!TransferValues(L, nKey, 1, K, true, strError))
        return false;
    lua_rawget(K, SLOTS);
    if (lua_istable(K, -1))
    {
        lua_rawgeti(K, -1, -1);
        lua_Integer nHead = lua_tointeger(K, -1);
        lua_rawgeti(K, -2, 0);
        lua_Integer nTail = lua_tointeger(K, -1);
        lua_pop(K, 2);
        if (nHead <= nTail)
            return true;
    }
    lua_pop(K, 1);
    return false;
}

// The queue on top of the keeper's stack: copies its first value onto L
// and, with bRemove, takes it out of the queue. Pops the queue.
void TakeFirst(SLindaData& d, lua_State* L, bool bRemove)
{
    lua_State* K = d.m_pKeeper;
    int q = lua_gettop(K);
    lua_rawgeti(K, q, -1);
    lua_Integer nHead = lua_tointeger(K, -1);
    lua_pop(K, 1);
    lua_rawgeti(K, q, static_cast<int>(nHead));
    std::string strError;
    TransferValues(K, -1, 1, L, false, strError);
    lua_pop(K, 1);
    if (bRemove)
    {
        lua_pushnil(K);
        lua_rawseti(K, q, static_cast<int>(nHead));
        lua_pushinteger(K, nHead + 1);
        lua_rawseti(K, q, -1);
    }
    lua_settop(K, q - 1);
}

int Raise(lua_State* L, int n)
{
    return n < 0 ? lua_error(L) : n;
}

// Each Lua-facing function checks its arguments first, then does its work in
// a body whose C++ objects are gone before an error is raised.

int LindaSendBody(lua_State* L, SLindaData& d, int nKey)
{
    std::string strError;
    bool bOk;
    {
        std::lock_guard<std::mutex> lock(d.m_mtx);
        bOk = Store(d, L, nKey, lua_gettop(L) - nKey, false, strError);
    }
    if (!bOk)
    {
        lua_pushstring(L, strError.c_str());
        return -1;
    }
    d.m_cv.notify_all();
    lua_pushboolean(L, 1);
    return 1;
}

int LindaSend(lua_State* L)
{
    SLindaData& d = CheckLinda(L);
    double dSeconds;
    int nKey = ReadTimeout(L, dSeconds);
    CheckKey(L, nKey);
    if (lua_gettop(L) == nKey)
        return luaL_error(L, "no data to send");
    // No slot has a limit, so a send never waits and its time-out is moot.
    return Raise(L, LindaSendBody(L, d, nKey));
}

// Returns key and value, nothing on time-out, -1 (cancel error pushed) when
// the calling lane is cancelled.
int LindaReceiveBody(lua_State* L, SLindaData& d, const LindaPtr& self, int nFirstKey, double dSeconds)
{
    SLane* pLane = CurrentLane(L);
    int nLast = lua_gettop(L);
    auto deadline = std::chrono::steady_clock::now();
    if (dSeconds > 0)
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(dSeconds, 1e9)));
    if (pLane)
    {
        std::lock_guard<std::mutex> laneLock(pLane->m_mtx);
        pLane->m_pWaitingOn = self;
    }
    int nResult = 0;
    bool bWaited = false;
    {
        std::unique_lock<std::mutex> lock(d.m_mtx);
        for (;;)
        {
            int nFound = 0;
            for (int k = nFirstKey; k <= nLast && !nFound; ++k)
                if (FindFilledQueue(d, L, k))
                    nFound = k;
            if (nFound)
            {
                lua_pushvalue(L, nFound);
                TakeFirst(d, L, true);
                nResult = 2;
                break;
            }
            if (pLane && pLane->m_bCancel.load())
            {
                nResult = -1;
                break;
            }
            if (dSeconds == 0.0)
                break;
            if (pLane && !bWaited)
            {
                int eRunning = LANE_RUNNING;
                pLane->m_eStatus.compare_exchange_strong(eRunning, LANE_WAITING);
            }
            bWaited = true;
            if (dSeconds < 0)
                d.m_cv.wait(lock);
            else if (d.m_cv.wait_until(lock, deadline) == std::cv_status::timeout)
                dSeconds = 0.0; // one last look
        }
    }
    if (pLane)
    {
        int eWaiting = LANE_WAITING;
        pLane->m_eStatus.compare_exchange_strong(eWaiting, LANE_RUNNING);
        std::lock_guard<std::mutex> laneLock(pLane->m_mtx);
        pLane->m_pWaitingOn.reset();
    }
    if (nResult < 0)
        lua_pushlightuserdata(L, CancelErrorKey());
    return nResult;
}

int LindaReceive(lua_State* L)
{
    CheckLinda(L);
    double dSeconds;
    int nFirstKey = ReadTimeout(L, dSeconds);
    int nTop = lua_gettop(L);
    if (nTop < nFirstKey)
        return luaL_error(L, "receive: no key given");
    for (int k = nFirstKey; k <= nTop; ++k)
        CheckKey(L, k);
    LindaPtr* p = ToLinda(L, 1);
    return Raise(L, LindaReceiveBody(L, **p, *p, nFirstKey, dSeconds));
}

int LindaSetBody(lua_State* L, SLindaData& d, int nValues)
{
    std::string strError;
    bool bOk;
    {
        std::lock_guard<std::mutex> lock(d.m_mtx);
        bOk = Store(d, L, 2, nValues, true, strError);
    }
    if (!bOk)
    {
        lua_pushstring(L, strError.c_str());
        return -1;
    }
    d.m_cv.notify_all();
    return 0;
}

int LindaSet(lua_State* L)
{
    SLindaData& d = CheckLinda(L);
    CheckKey(L, 2);
    // One value at most: set(key) or set(key, nil) clears the slot,
    // set(key, v) holds v alone.
    int nValues = lua_gettop(L) >= 3 && !lua_isnil(L, 3) ? 1 : 0;
    lua_settop(L, 2 + nValues);
    return Raise(L, LindaSetBody(L, d, nValues));
}

int LindaGetBody(lua_State* L, SLindaData& d)
{
    std::lock_guard<std::mutex> lock(d.m_mtx);
    if (FindFilledQueue(d, L, 2))
        TakeFirst(d, L, false);
    else
        lua_pushnil(L);
    return 1;
}

int LindaGet(lua_State* L)
{
    SLindaData& d = CheckLinda(L);
    CheckKey(L, 2);
    lua_settop(L, 2);
    return LindaGetBody(L, d);
}

int NewLindaBody(lua_State* L)
{
    LindaPtr pLinda;
    try
    {
        pLinda = std::make_shared<SLindaData>();
    }
    catch (const std::bad_alloc&)
    {
        lua_pushliteral(L, "not enough memory for a linda");
        return -1;
    }
    pLinda->m_pKeeper = luaL_newstate();
    if (!pLinda->m_pKeeper)
    {
        lua_pushliteral(L, "cannot create the keeper of a linda");
        return -1;
    }
    lua_newtable(pLinda->m_pKeeper);
    if (lua_type(L, 1) == LUA_TSTRING)
        pLinda->m_strName = lua_tostring(L, 1);
    PushLinda(L, pLinda);
    return 1;
}

} // namespace

void PushLinda(lua_State* L, const std::shared_ptr<SLindaData>& pLinda)
{
    void* pMem = lua_newuserdata(L, sizeof(LindaPtr));
    new (pMem) LindaPtr(pLinda);
    PushLindaMetatable(L);
    lua_setmetatable(L, -2);
}

std::shared_ptr<SLindaData>* ToLinda(lua_State* L, int idx)
{
    void* p = lua_touserdata(L, idx);
    if (!p || lua_islightuserdata(L, idx) || !lua_getmetatable(L, idx))
        return nullptr;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LINDA_MT_KEY);
    bool bLinda = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return bLinda ? static_cast<LindaPtr*>(p) : nullptr;
}

void WakeLindaWaiters(const std::shared_ptr<SLindaData>& pLinda)
{
    if (!pLinda)
        return;
    {
        std::lock_guard<std::mutex> lock(pLinda->m_mtx);
    }
    pLinda->m_cv.notify_all();
}

int NewLinda(lua_State* L)
{
    if (!lua_isnoneornil(L, 1))
        luaL_checktype(L, 1, LUA_TSTRING);
    lua_settop(L, 1);
    return Raise(L, NewLindaBody(L));
}

} // namespace Lanes
} // namespace VelmarLua
