#pragma once

// The interpreter entry points that check and dump generated Lua text.

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}
#include "rvlua.h"

namespace VelmarLua {

// Dumps the function on top of the stack; strip 1 leaves out debug information.
inline int DumpLuaFunction(lua_State* L, lua_Writer writer, void* data, int strip)
{
    return rvlua_dump(L, writer, data, strip);
}

} // namespace VelmarLua
