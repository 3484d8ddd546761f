#pragma once

struct lua_State;

namespace VelmarLua {

// The script-thread library, the Lua table ThreadHelper, and the set-up of
// the lanes module in a run's state. A lane gets an executor of its own: a
// copy of the run's executor bound to the lane's state.
namespace ThreadHelper {

// Opener of the table: InitLuaState, InitThread, CreateThread, DestroyThread.
int InitLib(lua_State* L);

// on_state_create of every lane state: puts ThreadHelper into it and hands
// it the executor copy that CreateThread took for it.
int LuaFunInitLuaState(lua_State* L);
// First step of a lane's body: binds the lane's executor to the lane's state.
int LuaFunInit(lua_State* L);
// In the run's state: starts body_func on a lane with thread_func as its
// argument and the run's added globals; returns the handle or a message.
int LuaFunCreate(lua_State* L);
// The lane's finalizer: reports the lane's error, destroys its executor.
int LuaFunDestroy(lua_State* L);
// Loader of the lanes module's Lua side.
int LoadLanesCore(lua_State* L);

// Opens lanes in a run's state and, once per state, configures it and makes
// the linda Thread_SharedVariableStore. Failures are ignored.
void SetUpLanes(lua_State* L);

} // namespace ThreadHelper
} // namespace VelmarLua
