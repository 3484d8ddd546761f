#pragma once

// What the compiler takes from the script model: the text it compiles, the
// compiled script it makes, and the engine folder.

#include <string>

#include "Macro.h"

namespace VelmarLua {

inline std::string EngineFolder()
{
    return g_strLocalPath;
}

} // namespace VelmarLua
