#pragma once

// What the parts of the lanes module share: value transfer between states,
// the linda's shared object and the lane object.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include "lua.h"
}

namespace VelmarLua {
namespace Lanes {

// ---- value transfer --------------------------------------------------------

// Deepest nesting of tables and upvalues that a transfer follows.
const int MAX_TRANSFER_DEPTH = 1000;

// Copies count values of `from`, starting at index first, onto the top of
// `to`, in order, with one cache so that shared tables and functions stay
// shared. Values: nil, booleans, numbers and strings by value; light userdata
// as is; tables deep, with cycles and metatables; the source's global table
// as the target's global table; Lua functions by dump and load with every
// upvalue; C functions without upvalues by pointer; lindas by reference.
// Anything else is refused.
//
// With bProtected the work on `to` runs in a protected call there (for a
// state that runs nothing now: a new lane state, a keeper, a result store);
// on failure nothing is left on `to` and strError says why. Without it (for
// the calling thread's own state, when every value is known to pass) errors
// are raised in `to`. `from` is only read.
bool TransferValues(lua_State* from, int first, int count, lua_State* to, bool bProtected, std::string& strError);

// ---- lindas ----------------------------------------------------------------

struct SLindaData;

// Pushes a new linda userdata in L for the shared object.
void PushLinda(lua_State* L, const std::shared_ptr<SLindaData>& pLinda);
// The shared object of the linda userdata at idx, or null when it is none.
std::shared_ptr<SLindaData>* ToLinda(lua_State* L, int idx);
// Wakes every waiter of the linda, so that a cancelled lane sees its request.
void WakeLindaWaiters(const std::shared_ptr<SLindaData>& pLinda);
int NewLinda(lua_State* L);

// ---- lanes -----------------------------------------------------------------

enum LANE_STATUS
{
    LANE_PENDING,
    LANE_RUNNING,
    LANE_WAITING,
    LANE_DONE,
    LANE_ERROR,
    LANE_CANCELLED,
};

// One lane, shared by its handle and its thread.
struct SLane
{
    std::mutex m_mtx;
    std::condition_variable m_cv; // the lane ended
    std::atomic<int> m_eStatus{LANE_PENDING};
    std::atomic<bool> m_bCancel{false};
    // The lane's own state: its thread's alone until it closes it.
    lua_State* m_pState = nullptr;
    // What the lane left (results or its error value), under m_mtx.
    lua_State* m_pResults = nullptr;
    int m_nResults = 0;
    // The linda that the lane waits on, under m_mtx.
    std::shared_ptr<SLindaData> m_pWaitingOn;

    ~SLane();
};

// The lane that runs L, or null in a state that is not a lane's.
SLane* CurrentLane(lua_State* L);
// The value raised in a cancelled lane (light userdata).
void* CancelErrorKey();

} // namespace Lanes
} // namespace VelmarLua
