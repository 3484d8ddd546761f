// The core of the lanes module: lane generators, lanes on threads of their
// own, their handles and finalizers.

#include "Lanes.h"
#include "LanesInternal.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

// The module's Lua side, scrambled at build time.
extern const unsigned char LANES_TEXT_KEY;
// Returns the stored bytes and sets nLength to their count.
const unsigned char* LanesScrambledText(size_t& nLength);

namespace VelmarLua {
namespace Lanes {

// Each stored byte is XORed with the one-byte LANES_TEXT_KEY; the result has exactly nLength
// bytes, zero bytes included.
std::string ModuleText()
{
    size_t nLength = 0;
    const unsigned char* pData = LanesScrambledText(nLength);
    std::string strText(nLength, '\0');
    for (size_t i = 0; i < nLength; ++i)
        strText[i] = static_cast<char>(pData[i] ^ LANES_TEXT_KEY);
    return strText;
}

namespace {

// Only the addresses of these variables are used, as unique light-userdata keys and values; their
// contents are never read.
char LANE_KEY;            // lane state registry: the SLane
char FINALIZERS_KEY;      // lane state registry: table of finalizers
char ON_STATE_CREATE_KEY; // configuring state registry: the opener of lane states
char HANDLE_MT_KEY;       // registry: metatable of lane handles
char CANCEL_ERROR;

// Instructions between cancel checks when the cancelstep option is true.
const int DEFAULT_CANCEL_STEP = 100;

typedef std::shared_ptr<SLane> LanePtr;

// Never destroyed: a lane thread may end while the process ends.
std::atomic<size_t>& LiveLanes()
{
    // Incremented before a lane thread starts and decremented as that thread's last act.
    static std::atomic<size_t>* s_pCount = new std::atomic<size_t>(0);
    return *s_pCount;
}

// Indexed directly by the status value, so this order must match the numbering of the LANE_ status
// values.
const char* const STATUS_NAMES[] = {"pending", "running", "waiting", "done", "error", "cancelled"};

// Done, error and cancelled are final; join and cancel wait for one of them.
bool IsEnded(int eStatus)
{
    return eStatus == LANE_DONE || eStatus == LANE_ERROR || eStatus == LANE_CANCELLED;
}

// A negative result from a body function becomes a Lua error carrying the message it left on top;
// a count passes through unchanged.
int Raise(lua_State* L, int n)
{
    return n < 0 ? lua_error(L) : n;
}

// ---- libraries of a lane state ------------------------------------------

struct SLibrary
{
    const char* m_pszName;
    lua_CFunction m_pfnOpen;
};

const SLibrary LIBRARIES[] = {
    {"base", &luaopen_base},
    {"package", &luaopen_package},
    {"coroutine", &luaopen_coroutine},
    {"table", &luaopen_table},
    {"io", &luaopen_io},
    {"os", &luaopen_os},
    {"string", &luaopen_string},
    {"bit32", &luaopen_bit32},
    {"math", &luaopen_math},
    {"debug", &luaopen_debug},
};
// One bit per LIBRARIES row, bit k for row k: ten rows give 1023.
const unsigned ALL_LIBRARIES = (1u << (sizeof(LIBRARIES) / sizeof(LIBRARIES[0]))) - 1;

// "*" is every library, otherwise names separated by commas or blanks.
// Returns false with the bad name in strBad.
bool ParseLibraries(const char* psz, unsigned& nMask, std::string& strBad)
{
    // A null list means no libraries (mask 0). Empty pieces from doubled separators are skipped.
    // Example: "base, string" sets bits 0 and 6, mask 65; "base,bogus" stops with "bogus" in
    // strBad.
    nMask = 0;
    if (!psz)
        return true;
    if (std::strcmp(psz, "*") == 0)
    {
        nMask = ALL_LIBRARIES;
        return true;
    }
    std::string strList(psz);
    size_t i = 0;
    while (i < strList.size())
    {
        size_t j = strList.find_first_of(", \t", i);
        if (j == std::string::npos)
            j = strList.size();
        if (j > i)
        {
            std::string strName = strList.substr(i, j - i);
            bool bFound = false;
            for (size_t k = 0; k < sizeof(LIBRARIES) / sizeof(LIBRARIES[0]); ++k)
                if (strName == LIBRARIES[k].m_pszName)
                {
                    nMask |= 1u << k;
                    bFound = true;
                }
            if (!bFound)
            {
                strBad = strName;
                return false;
            }
        }
        // At the last piece j equals the size, so i moves past the end and the loop ends.
        i = j + 1;
    }
    return true;
}

// Pushes the message and returns false for a bad name.
bool CheckLibraries(lua_State* L, const char* psz, unsigned& nMask)
{
    std::string strBad;
    if (ParseLibraries(psz, nMask, strBad))
        return true;
    lua_pushfstring(L, "bad library name '%s'", strBad.c_str());
    return false;
}

int SetFinalizer(lua_State* L);

// In the new state, protected: the libraries of the mask, then the lane's
// own globals.
int OpenLaneState(lua_State* S)
{
    // The mask is the one argument passed by CallIn; clearing the stack keeps opener results from
    // piling up.
    unsigned nMask = static_cast<unsigned>(lua_tointeger(S, 1));
    lua_settop(S, 0);
    // The full mask uses luaL_openlibs instead of opening the rows one by one.
    if (nMask == ALL_LIBRARIES)
        luaL_openlibs(S);
    else
        for (size_t k = 0; k < sizeof(LIBRARIES) / sizeof(LIBRARIES[0]); ++k)
            if (nMask & (1u << k))
            {
                // A glb of 1 also sets a global named after the library; the copy left on the
                // stack is popped.
                luaL_requiref(S, LIBRARIES[k].m_pszName, LIBRARIES[k].m_pfnOpen, 1);
                lua_pop(S, 1);
            }
    // set_finalizer is a global in every lane state, whatever libraries were asked for.
    lua_pushcfunction(S, &SetFinalizer);
    lua_setglobal(S, "set_finalizer");
    return 0;
}

// Protected: require(name) in the lane state.
int RequireInLane(lua_State* S)
{
    // require exists only when the package library was opened, so a 'required' option needs
    // package in the library list.
    lua_getglobal(S, "require");
    if (!lua_isfunction(S, -1))
        return luaL_error(S, "cannot require '%s' in a lane without the package library", lua_tostring(S, 1));
    lua_pushvalue(S, 1);
    lua_call(S, 1, 0);
    return 0;
}

// Protected: the pairs of the table at 1 become globals.
int SetLaneGlobals(lua_State* S)
{
    // A nil globals option arrives here as nil and sets nothing.
    if (!lua_istable(S, 1))
        return 0;
    lua_pushglobaltable(S);
    lua_pushnil(S);
    while (lua_next(S, 1) != 0)
    {
        // The key is copied and moved below the value so rawset receives key then value, while the
        // original key stays for lua_next; rawset skips any __newindex of the global table.
        lua_pushvalue(S, -2);
        lua_insert(S, -2);
        lua_rawset(S, 2);
    }
    return 0;
}

void CancelHook(lua_State* S, lua_Debug*)
{
    // Called every cancelstep instructions; it raises the CANCEL_ERROR address as the error value,
    // which LaneMain tells apart from other errors.
    SLane* pLane = CurrentLane(S);
    if (pLane && pLane->m_bCancel.load(std::memory_order_relaxed))
    {
        lua_pushlightuserdata(S, &CANCEL_ERROR);
        lua_error(S);
    }
}

int SetFinalizer(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    // Only a state whose registry holds LANE_KEY counts as a lane.
    if (!CurrentLane(L))
        return luaL_error(L, "set_finalizer: not inside a lane");
    lua_settop(L, 1);
    // The finalizer table lives in the lane state's registry and is made on first use; each call
    // appends, and RunFinalizers walks it from the end.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &FINALIZERS_KEY);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &FINALIZERS_KEY);
    }
    lua_pushvalue(L, 1);
    lua_rawseti(L, -2, static_cast<int>(lua_rawlen(L, -2)) + 1);
    return 0;
}

// ---- the lane's thread ---------------------------------------------------

// After the body: the finalizers, last set first, each with the error value
// when there is one. A failing finalizer's error becomes what the lane
// leaves.
void RunFinalizers(lua_State* S, int& eEnd)
{
    lua_rawgetp(S, LUA_REGISTRYINDEX, &FINALIZERS_KEY);
    if (!lua_istable(S, -1))
    {
        lua_pop(S, 1);
        return;
    }
    lua_insert(S, 1); // the finalizers at 1, what the lane leaves from 2
    for (int n = static_cast<int>(lua_rawlen(S, 1)); n > 0; --n)
    {
        lua_rawgeti(S, 1, n);
        int nArgs = 0;
        // After an error or cancel, the value at 2 is the error (for a cancel, the cancel_error
        // light userdata); a done lane's finalizers get no argument.
        if (eEnd != LANE_DONE)
        {
            lua_pushvalue(S, 2);
            nArgs = 1;
        }
        if (lua_pcall(S, nArgs, 0, 0) != LUA_OK)
        {
            // The finalizer's error replaces everything the lane left: it moves to 2 and the rest
            // is dropped, and any later finalizer receives this error.
            lua_insert(S, 2);
            lua_settop(S, 2);
            eEnd = LANE_ERROR;
        }
    }
    // Removing the table leaves only what the lane hands over.
    lua_remove(S, 1);
}

void LaneMain(LanePtr pLane)
{
    lua_State* S = pLane->m_pState;
    int ePending = LANE_PENDING;
    // The status moves to running only if it is still pending.
    pLane->m_eStatus.compare_exchange_strong(ePending, LANE_RUNNING);

    // LaneNewBody left the body at 1 with its arguments after it.
    int nArgs = lua_gettop(S) - 1;
    int rc = lua_pcall(S, nArgs, LUA_MULTRET, 0);
    int eEnd = LANE_DONE;
    if (rc != LUA_OK)
    {
        // On failure only the error value is kept, at position 1.
        eEnd = lua_touserdata(S, -1) == &CANCEL_ERROR ? LANE_CANCELLED : LANE_ERROR;
        lua_insert(S, 1);
        lua_settop(S, 1);
    }
    // Finalizers are not cancelled.
    lua_sethook(S, nullptr, 0, 0);
    RunFinalizers(S, eEnd);

    lua_State* R = nullptr;
    // The values are copied into a fresh state because S is closed below; join reads them later
    // from m_pResults, and the SLane destructor closes R.
    int nKeep = lua_gettop(S);
    if (nKeep > 0)
    {
        R = luaL_newstate();
        std::string strError;
        if (R && !TransferValues(S, 1, nKeep, R, true, strError))
        {
            lua_pushstring(R, ("cannot hand over what the lane left: " + strError).c_str());
            nKeep = 1;
            eEnd = LANE_ERROR;
        }
        // With no state to hold them, the values are dropped and join gets nothing.
        if (!R)
            nKeep = 0;
    }
    // The lane closes its own state, after its finalizers.
    lua_close(S);
    {
        // Status and results are published under the mutex that join and cancel wait on; waiters
        // are woken after it is released.
        std::lock_guard<std::mutex> lock(pLane->m_mtx);
        pLane->m_pState = nullptr;
        pLane->m_pResults = R;
        pLane->m_nResults = nKeep;
        pLane->m_eStatus.store(eEnd);
    }
    pLane->m_cv.notify_all();
}

// The thread of a lane: the lane, then its last hold on the lane (which may
// close the state of what it left), and only then it stops counting.
void LaneThread(LanePtr pLane)
{
    LaneMain(pLane);
    pLane.reset();
    LiveLanes().fetch_sub(1);
}

// ---- handles -------------------------------------------------------------

LanePtr* ToHandle(lua_State* L, int idx)
{
    // Only a full userdata whose metatable is the one stored under HANDLE_MT_KEY counts; any other
    // value gives null.
    void* p = lua_touserdata(L, idx);
    if (!p || lua_islightuserdata(L, idx) || !lua_getmetatable(L, idx))
        return nullptr;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &HANDLE_MT_KEY);
    bool bHandle = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return bHandle ? static_cast<LanePtr*>(p) : nullptr;
}

SLane& CheckHandle(lua_State* L)
{
    LanePtr* p = ToHandle(L, 1);
    if (!p || !*p)
        luaL_argerror(L, 1, "lane handle expected");
    return **p;
}

// Never waits: a running lane keeps its own reference and goes on.
int HandleGc(lua_State* L)
{
    LanePtr* p = ToHandle(L, 1);
    if (p)
    {
        // The shared pointer is destroyed in place and an empty one is built there, so a handle
        // touched after collection reads as empty and CheckHandle rejects it.
        p->~LanePtr();
        new (p) LanePtr();
    }
    return 0;
}

template <class Pred>
bool WaitFor(SLane& lane, std::unique_lock<std::mutex>& lock, double dSeconds, Pred pred)
{
    // Negative seconds wait without end; other waits are capped at 1e9 seconds so the conversion
    // to steady_clock ticks stays in range. Example: 0.25 waits at most 250 ms. The predicate form
    // absorbs spurious wakeups.
    if (dSeconds < 0)
    {
        lane.m_cv.wait(lock, pred);
        return true;
    }
    auto d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(dSeconds > 1e9 ? 1e9 : dSeconds));
    return lane.m_cv.wait_for(lock, d, pred);
}

int JoinBody(lua_State* L, SLane& lane, double dSeconds)
{
    std::unique_lock<std::mutex> lock(lane.m_mtx);
    // On timeout, join returns nil and "timeout".
    if (!WaitFor(lane, lock, dSeconds, [&lane] { return IsEnded(lane.m_eStatus.load()); }))
    {
        lua_pushnil(L);
        lua_pushliteral(L, "timeout");
        return 2;
    }
    std::string strError;
    switch (lane.m_eStatus.load())
    {
    // Done: every value the lane left, copied from m_pResults into L while the lane mutex is held.
    case LANE_DONE:
        if (lane.m_pResults && lane.m_nResults > 0)
        {
            TransferValues(lane.m_pResults, 1, lane.m_nResults, L, false, strError);
            return lane.m_nResults;
        }
        return 0;
    // Error: nil and the error value, or nil, nil when nothing was kept.
    case LANE_ERROR:
        lua_pushnil(L);
        if (lane.m_pResults && lane.m_nResults > 0)
            TransferValues(lane.m_pResults, 1, 1, L, false, strError);
        else
            lua_pushnil(L);
        return 2;
    default:
        return 0; // cancelled
    }
}

double ReadSeconds(lua_State* L, int idx)
{
    // No value means wait forever (-1); a negative number becomes 0, which means a single check.
    if (lua_isnoneornil(L, idx))
        return -1.0;
    double d = luaL_checknumber(L, idx);
    return d >= 0 ? d : 0.0;
}

int HandleJoin(lua_State* L)
{
    SLane& lane = CheckHandle(L);
    double dSeconds = ReadSeconds(L, 2);
    // Extra arguments are dropped, so only the values JoinBody pushes are returned.
    lua_settop(L, 1);
    return JoinBody(L, lane, dSeconds);
}

int CancelBody(lua_State* L, SLane& lane, double dSeconds)
{
    // CancelHook reads this flag; the linda the lane waits on is copied under the mutex and woken
    // outside it.
    lane.m_bCancel.store(true);
    std::shared_ptr<SLindaData> pWaitingOn;
    {
        std::lock_guard<std::mutex> lock(lane.m_mtx);
        pWaitingOn = lane.m_pWaitingOn;
    }
    WakeLindaWaiters(pWaitingOn);
    bool bEnded;
    {
        std::unique_lock<std::mutex> lock(lane.m_mtx);
        // Reports whether the lane reached a final status in time; nothing forces the lane to
        // stop.
        bEnded = WaitFor(lane, lock, dSeconds, [&lane] { return IsEnded(lane.m_eStatus.load()); });
    }
    lua_pushboolean(L, bEnded);
    return 1;
}

int HandleCancel(lua_State* L)
{
    SLane& lane = CheckHandle(L);
    // Without a timeout cancel signals and checks once (0 seconds); ReadSeconds returns no
    // negative for a given number, so cancel never waits without end.
    double dSeconds = lua_isnoneornil(L, 2) ? 0.0 : ReadSeconds(L, 2);
    return CancelBody(L, lane, dSeconds);
}

int HandleIndex(lua_State* L)
{
    SLane& lane = CheckHandle(L);
    // Keys other than status, join and cancel, and any non-string key, give nil.
    const char* pszKey = lua_tostring(L, 2);
    if (!pszKey || lua_type(L, 2) != LUA_TSTRING)
        return 0;
    if (std::strcmp(pszKey, "status") == 0)
    {
        lua_pushstring(L, STATUS_NAMES[lane.m_eStatus.load()]);
        return 1;
    }
    if (std::strcmp(pszKey, "join") == 0)
    {
        lua_pushcfunction(L, &HandleJoin);
        return 1;
    }
    if (std::strcmp(pszKey, "cancel") == 0)
    {
        lua_pushcfunction(L, &HandleCancel);
        return 1;
    }
    return 0;
}

int HandleToString(lua_State* L)
{
    LanePtr* p = ToHandle(L, 1);
    // Shows the address of the shared SLane, so all handles of one lane print alike; a collected
    // handle prints a null pointer.
    lua_pushfstring(L, "Lane: %p", p ? static_cast<void*>(p->get()) : nullptr);
    return 1;
}

void PushHandle(lua_State* L, const LanePtr& pLane)
{
    // The userdata holds its own copy of the shared pointer, so the lane lives at least as long as
    // the handle; HandleGc releases it.
    void* pMem = lua_newuserdata(L, sizeof(LanePtr));
    new (pMem) LanePtr(pLane);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &HANDLE_MT_KEY);
    // The metatable is built once per Lua state and kept in its registry; __metatable makes
    // getmetatable return "Lane" and blocks setmetatable.
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 4);
        lua_pushcfunction(L, &HandleGc);
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, &HandleIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &HandleToString);
        lua_setfield(L, -2, "__tostring");
        lua_pushliteral(L, "Lane");
        lua_setfield(L, -2, "__metatable");
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &HANDLE_MT_KEY);
    }
    lua_setmetatable(L, -2);
}

// ---- making a lane -------------------------------------------------------

// Upvalues of a generator.
enum
{
    // Upvalue positions of the closure Gen builds; Gen pushes the values in this order.
    UP_LIBS = 1,
    UP_GLOBALS,
    UP_REQUIRED,
    UP_CANCELSTEP,
    UP_BODY,
    UP_ON_STATE_CREATE,
};

// Runs f in S, protected, with the values on top of S as its arguments.
bool CallIn(lua_State* S, lua_CFunction f, int nArgs, std::string& strError)
{
    // f is inserted below its nArgs arguments, which the call consumes; on failure the message, or
    // a fixed text for a non-string error, is copied into strError and popped.
    lua_pushcfunction(S, f);
    lua_insert(S, -nArgs - 1);
    if (lua_pcall(S, nArgs, 0, 0) == LUA_OK)
        return true;
    const char* psz = lua_tostring(S, -1);
    strError = psz ? psz : "error in a new lane state";
    lua_pop(S, 1);
    return false;
}

// The lane's state is made in this order: new state, libraries,
// on_state_create, the required modules, the globals, the body and its
// arguments; then the lane runs. Returns the handle, or -1 with the
// message pushed.
int LaneNewBody(lua_State* L)
{
    // nArgs counts the arguments given to the generator, which become the body's arguments.
    int nArgs = lua_gettop(L);
    unsigned nLibs = 0;
    // Gen has already checked the list; it is parsed again here to get the mask.
    if (!CheckLibraries(L, lua_tostring(L, lua_upvalueindex(UP_LIBS)), nLibs))
        return -1;
    lua_State* S = luaL_newstate();
    if (!S)
    {
        lua_pushliteral(L, "cannot create a Lua state for a lane");
        return -1;
    }
    LanePtr pLane;
    try
    {
        pLane = std::make_shared<SLane>();
    }
    catch (const std::bad_alloc&)
    {
        lua_close(S);
        lua_pushliteral(L, "not enough memory for a lane");
        return -1;
    }
    pLane->m_pState = S;
    // The lane registry gets a raw pointer to its SLane for CurrentLane; the lane thread closes S
    // before it drops its own reference.
    lua_pushlightuserdata(S, pLane.get());
    lua_rawsetp(S, LUA_REGISTRYINDEX, &LANE_KEY);

    std::string strError;
    bool bOk;
    lua_pushinteger(S, static_cast<lua_Integer>(nLibs));
    bOk = CallIn(S, &OpenLaneState, 1, strError);

    // on_state_create is copied into the lane state and run there with no arguments, before any
    // required module is loaded.
    if (bOk && lua_isfunction(L, lua_upvalueindex(UP_ON_STATE_CREATE)))
    {
        bOk = TransferValues(L, lua_upvalueindex(UP_ON_STATE_CREATE), 1, S, true, strError);
        if (bOk && lua_pcall(S, 0, 0, 0) != LUA_OK)
        {
            const char* psz = lua_tostring(S, -1);
            strError = std::string("on_state_create failed: ") + (psz ? psz : "?");
            bOk = false;
        }
    }

    if (bOk && lua_istable(L, lua_upvalueindex(UP_REQUIRED)))
    {
        int nRequired = static_cast<int>(lua_rawlen(L, lua_upvalueindex(UP_REQUIRED)));
        for (int i = 1; bOk && i <= nRequired; ++i)
        {
            lua_rawgeti(L, lua_upvalueindex(UP_REQUIRED), i);
            // Gen checked that each entry is a string.
            lua_pushstring(S, lua_tostring(L, -1));
            lua_pop(L, 1);
            bOk = CallIn(S, &RequireInLane, 1, strError);
        }
    }

    if (bOk)
    {
        // Globals, body and arguments in one transfer, so that what they
        // share stays shared.
        lua_pushvalue(L, lua_upvalueindex(UP_GLOBALS));
        // Example with arguments a, b: L holds a, b, G, B; the two inserts give G, B, a, b; all
        // four go to S in one transfer, then the two removes restore L.
        lua_pushvalue(L, lua_upvalueindex(UP_BODY));
        lua_insert(L, 1);
        lua_insert(L, 1);
        bOk = TransferValues(L, 1, nArgs + 2, S, true, strError);
        lua_remove(L, 1);
        lua_remove(L, 1);
        if (bOk)
        {
            // G moves from 1 to the top and SetLaneGlobals consumes it, leaving the body at 1 and
            // its arguments after it, the layout LaneMain expects.
            lua_pushvalue(S, 1);
            lua_remove(S, 1);
            bOk = CallIn(S, &SetLaneGlobals, 1, strError);
        }
    }

    if (!bOk)
    {
        // m_pState is cleared before closing so the SLane destructor does not close S again.
        pLane->m_pState = nullptr;
        lua_close(S);
        lua_pushstring(L, strError.c_str());
        return -1;
    }

    // The hook is set only after setup, so the preparation cannot be cancelled; a cancelstep of 0
    // sets none.
    int nCancelStep = static_cast<int>(lua_tointeger(L, lua_upvalueindex(UP_CANCELSTEP)));
    if (nCancelStep > 0)
        lua_sethook(S, &CancelHook, LUA_MASKCOUNT, nCancelStep);

    // Counted before the thread exists and uncounted if it cannot start, so LiveLaneCount never
    // misses a starting lane.
    LiveLanes().fetch_add(1);
    try
    {
        // The thread takes its own copy of pLane; std::thread throws when it cannot start, which
        // the handler below catches.
        std::thread(&LaneThread, pLane).detach();
    }
    catch (...)
    {
        LiveLanes().fetch_sub(1);
        pLane->m_pState = nullptr;
        lua_close(S);
        lua_pushliteral(L, "cannot start a thread for a lane");
        return -1;
    }
    PushHandle(L, pLane);
    return 1;
}

int LaneNew(lua_State* L)
{
    return Raise(L, LaneNewBody(L));
}

// gen([libs,] [options,] body): checks everything a lane will need and
// returns the generator that starts lanes.
int Gen(lua_State* L)
{
    // The body is always last. The layouts are (body), (libs, body), (options, body) and (libs,
    // options, body); with two arguments a table in first place means options.
    int n = lua_gettop(L);
    luaL_checktype(L, n, LUA_TFUNCTION);
    int nLibs = 0, nOpts = 0;
    if (n == 2)
    {
        if (lua_type(L, 1) == LUA_TTABLE)
            nOpts = 1;
        else
            nLibs = 1;
    }
    else if (n == 3)
    {
        nLibs = 1;
        nOpts = 2;
    }
    else if (n > 3)
        return luaL_error(L, "gen: too many arguments");
    if (nLibs && !lua_isnil(L, nLibs))
        luaL_checktype(L, nLibs, LUA_TSTRING);
    if (nOpts && !lua_isnil(L, nOpts))
        luaL_checktype(L, nOpts, LUA_TTABLE);

    // Three slots hold the defaults: globals nil, required nil, cancelstep 0. Options overwrite
    // them with lua_replace, and they become upvalues 2 to 4.
    lua_pushnil(L); // globals
    lua_pushnil(L); // required
    lua_pushinteger(L, 0);
    int nBase = lua_gettop(L) - 2;
    if (nOpts && lua_istable(L, nOpts))
    {
        lua_pushnil(L);
        while (lua_next(L, nOpts) != 0)
        {
            const char* pszKey = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : nullptr;
            if (pszKey && std::strcmp(pszKey, "globals") == 0)
            {
                if (!lua_isnil(L, -1) && !lua_istable(L, -1))
                    return luaL_error(L, "gen: option 'globals' must be a table");
                lua_pushvalue(L, -1);
                lua_replace(L, nBase);
            }
            else if (pszKey && std::strcmp(pszKey, "required") == 0)
            {
                if (!lua_isnil(L, -1) && !lua_istable(L, -1))
                    return luaL_error(L, "gen: option 'required' must be a table");
                // Every entry must be a string: {"socket", 1} fails at its second entry.
                if (lua_istable(L, -1))
                    for (int i = 1; i <= static_cast<int>(lua_rawlen(L, -1)); ++i)
                    {
                        lua_rawgeti(L, -1, i);
                        if (lua_type(L, -1) != LUA_TSTRING)
                            return luaL_error(L, "gen: option 'required' must list module names");
                        lua_pop(L, 1);
                    }
                lua_pushvalue(L, -1);
                lua_replace(L, nBase + 1);
            }
            else if (pszKey && std::strcmp(pszKey, "cancelstep") == 0)
            {
                int nStep = 0;
                // true gives DEFAULT_CANCEL_STEP and false gives 0; a number from 1 to 1e9 is
                // truncated, so 2.9 gives 2; nil keeps 0.
                if (lua_type(L, -1) == LUA_TBOOLEAN)
                    nStep = lua_toboolean(L, -1) ? DEFAULT_CANCEL_STEP : 0;
                else if (lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) >= 1 &&
                         lua_tonumber(L, -1) <= 1e9)
                    nStep = static_cast<int>(lua_tonumber(L, -1));
                else if (!lua_isnil(L, -1))
                    return luaL_error(L, "gen: option 'cancelstep' must be a positive number or a boolean");
                lua_pushinteger(L, nStep);
                lua_replace(L, nBase + 2);
            }
            else
            {
                // The key is pushed so luaL_tolstring can name it, whatever its type.
                lua_pushvalue(L, -2);
                return luaL_error(L, "gen: unknown option '%s'", luaL_tolstring(L, -1, nullptr));
            }
            lua_pop(L, 1);
        }
    }
    // Bad library names are refused now, not at the first lane.
    const char* pszLibs = nLibs ? lua_tostring(L, nLibs) : nullptr;
    unsigned nMask = 0;
    if (!CheckLibraries(L, pszLibs, nMask))
        return lua_error(L);
    if (pszLibs)
        lua_pushvalue(L, nLibs);
    else
        lua_pushnil(L);
    lua_pushvalue(L, nBase);
    lua_pushvalue(L, nBase + 1);
    lua_pushvalue(L, nBase + 2);
    lua_pushvalue(L, n);
    // on_state_create is read now, so a later configure only affects generators made after it.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &ON_STATE_CREATE_KEY);
    lua_pushcclosure(L, &LaneNew, 6);
    return 1;
}

// configure(on_state_create): the Lua side has checked the settings.
int Configure(lua_State* L)
{
    // nil clears the setting; settop(1) stores nil when no argument is given.
    if (!lua_isnoneornil(L, 1))
        luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &ON_STATE_CREATE_KEY);
    return 0;
}

const luaL_Reg CORE_FUNCTIONS[] = {
    {"configure", &Configure},
    {"gen", &Gen},
    {"linda", &NewLinda},
    {nullptr, nullptr},
};

int OpenCore(lua_State* L)
{
    luaL_checkversion(L);
    lua_createtable(L, 0, 4);
    luaL_setfuncs(L, CORE_FUNCTIONS, 0);
    // This is the light userdata the cancel hook raises, so Lua code can tell a cancel from other
    // errors by comparing with it.
    lua_pushlightuserdata(L, &CANCEL_ERROR);
    lua_setfield(L, -2, "cancel_error");
    return 1;
}

// The module's own Lua side, for an embedder without a loader of its own.
int LoadModuleText(lua_State* L)
{
    std::string strText = ModuleText();
    // The chunk name "=lanes" makes error messages show "lanes" as the source.
    return luaL_loadbuffer(L, strText.data(), strText.size(), "=lanes");
}

int DefaultLoader(lua_State* L)
{
    // On success the chunk runs and its one result becomes the module value.
    if (LoadModuleText(L) == LUA_OK)
        lua_call(L, 0, 1);
    return 1;
}

} // namespace

size_t LiveLaneCount()
{
    return LiveLanes().load();
}

SLane::~SLane()
{
    // Closes the states the lane still owns: the lane state only if the lane thread never closed
    // it, and the results state once the last holder goes.
    if (m_pState)
        lua_close(m_pState);
    if (m_pResults)
        lua_close(m_pResults);
}

SLane* CurrentLane(lua_State* L)
{
    // Outside a lane the registry slot is nil and lua_touserdata gives null.
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LANE_KEY);
    SLane* p = static_cast<SLane*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return p;
}

void* CancelErrorKey()
{
    return &CANCEL_ERROR;
}

} // namespace Lanes
} // namespace VelmarLua

void luaopen_lanes_embedded(lua_State* L, lua_CFunction loader)
{
    // With glb 0, lanes.core is only entered in package.loaded, not made a global; its copy on the
    // stack is popped.
    luaL_requiref(L, "lanes.core", &VelmarLua::Lanes::OpenCore, 0);
    lua_pop(L, 1);
    // A null loader falls back to the module's own text through DefaultLoader.
    luaL_requiref(L, "lanes", loader ? loader : &VelmarLua::Lanes::DefaultLoader, 0);
}
