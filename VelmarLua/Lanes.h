#pragma once

#include <cstddef>
#include <string>

extern "C" {
#include "lua.h"
}

// The script-thread module "lanes": lanes (Lua functions on OS threads of
// their own, each in a Lua state of its own) and lindas (shared message
// slots). The C core registers as "lanes.core"; its Lua side is a text that
// the embedder's loader runs and that returns the module table.

// Opens "lanes.core" in L and then "lanes" through loader (called like a
// module opener: its one result becomes package.loaded.lanes). Leaves that
// one value on the stack.
void luaopen_lanes_embedded(lua_State* L, lua_CFunction loader);

namespace VelmarLua {
namespace Lanes {

// The Lua side of the module, unscrambled.
std::string ModuleText();

// Lanes of the whole process whose thread has not ended yet: counted from
// before the thread starts until after it has let go of everything.
size_t LiveLaneCount();

} // namespace Lanes
} // namespace VelmarLua
