// Compiled-code records made from Lua text, scrambled the way the compiler
// scrambles its output. Used by rvrun --lua, the runtime's tests and benches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Macro.h"

namespace RvRunTools {

// Dumps the chunk of a Lua text and scrambles it with nCodeKey. False, with
// the parser's message, when the text does not load.
bool ScrambleLuaText(const std::string& strLua, uint64_t nCodeKey, std::string& strCode, std::string& strError);

// A compiled script whose code is strLua; generated line n is script line n.
std::shared_ptr<VelmarLua::CMacroCode> MakeMacroCode(const std::string& strLua, uint64_t nCodeKey,
                                                     uint32_t nRepeatType, uint32_t nRepeatTime,
                                                     std::string& strError);

} // namespace RvRunTools
